/*
 * Compares the ids, UIDs and start time recorded in a request with what the audio system answers
 * now, and writes the outcome as lines of key=value text. The report first has to find the
 * recorded tap again; if it can't, it ends early, otherwise it goes on through source, default
 * output, target and capture device. Small helpers turn each read into text, so a failed read
 * becomes a word and a status instead of stopping the report. The asynchronous entry runs that
 * same report on one shared worker thread and posts the text back, while the log splitter works on
 * any text by itself.
 */
#include "app/sound/AudioBindingDiagnostic.h"

#include "app/sound/AudioInspection.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <mutex>

namespace quorvin::sound {

using namespace platform::audio;

namespace {

std::string boolText(bool value) { return value ? "true" : "false"; }

std::string arrayDescription(const std::vector<ObjectId>& ids) {
    std::string text = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) text += (i ? ", " : "") + std::to_string(ids[i]);
    return text + "]";
}

// The value is empty exactly when the read failed, and the status then says why; a successful read
// stores status 0.
struct ValueRead {
    std::optional<std::uint32_t> value;
    Status status = 0;
    std::string text() const { return value ? std::to_string(*value) : "unknown"; }
};

// Converts whatever the read holds to a 32-bit number, so ids and yes/no answers share one printed
// form: a true flag prints as 1.
template <typename T>
ValueRead valueRead(const Read<T>& read) {
    if (!read.ok()) return {std::nullopt, read.status};
    return {std::uint32_t(read.value), 0};
}

struct ListRead {
    std::optional<std::vector<ObjectId>> ids;
    Status status = 0;
};

// A list longer than the cap is turned into a failure with kStatusBadPropertySize, although the
// read itself succeeded: 64 ids are kept, 65 give "unknown". An empty list still counts as read
// and prints "[]".
ListRead cappedList(const Read<std::vector<ObjectId>>& read) {
    if (!read.ok()) return {std::nullopt, read.status};
    if (read.value.size() > AudioBindingDiagnostic::kMaximumListIds) return {std::nullopt, kStatusBadPropertySize};
    return {read.value, 0};
}

std::string listText(const std::string& label, const ListRead& list) {
    return label + "=" + (list.ids ? arrayDescription(*list.ids) : "unknown") + " status=" + std::to_string(list.status);
}

std::string formatText(const std::string& label, const Read<StreamFormat>& read) {
    if (!read.ok()) return label + "=unknown status=" + std::to_string(read.status);
    const auto& f = read.value;
    return label + " status=0 rate=" + decimalText(f.sampleRate) + " format=" + std::to_string(f.formatId) +
           " flags=" + std::to_string(f.formatFlags) + " channels=" + std::to_string(f.channelsPerFrame) +
           " bits=" + std::to_string(f.bitsPerChannel) + " bytesPerFrame=" + std::to_string(f.bytesPerFrame) +
           " framesPerPacket=" + std::to_string(f.framesPerPacket);
}

// Three outcomes: "true" or "false" only when the UID could be read, otherwise "unknown", so a
// failed read is not mistaken for a mismatch.
std::string uidComparison(const Read<std::string>& read, const std::string& expected) {
    return (read.ok() ? boolText(read.value == expected) : std::string("unknown")) + " status=" + std::to_string(read.status);
}

// The global list decides which streams are described; the output list only supplies each one's
// position. With global [5, 8] and output [8], stream 8 gets index=1 outputIndex=0 and stream 5
// gets index=0 outputIndex=none.
void deviceStreamLines(AudioSystem& system, ObjectId device, const std::string& label, std::vector<std::string>& lines) {
    const auto global = cappedList(system.deviceStreams(device, Scope::global));
    const auto output = cappedList(system.deviceStreams(device, Scope::output));
    lines.push_back(listText(label + ".globalStreams", global));
    lines.push_back(listText(label + ".outputStreams", output));
    if (!global.ids) return;
    for (std::size_t i = 0; i < global.ids->size(); ++i) {
        const ObjectId stream = (*global.ids)[i];
        // Stays "unknown" when the output list could not be read, while "none" means it was read
        // and the stream is not in it.
        std::string outputIndex = "unknown";
        if (output.ids) {
            const auto it = std::find(output.ids->begin(), output.ids->end(), stream);
            outputIndex = it == output.ids->end() ? "none" : std::to_string(it - output.ids->begin());
        }
        const auto direction = valueRead(system.streamDirection(stream));
        const std::string prefix = label + ".stream index=" + std::to_string(i) + " object=" + std::to_string(stream);
        lines.push_back(prefix + " outputIndex=" + outputIndex + " direction=" + direction.text() +
                        " status=" + std::to_string(direction.status));
        lines.push_back(formatText(prefix + ".virtualFormat", system.streamVirtualFormat(stream)));
    }
}

}  // namespace

std::string AudioBindingDiagnostic::report(AudioSystem& system, const AudioBindingDiagnosticRequest& request) {
    std::vector<std::string> lines;
    // The reads below happen one after another, so the system may change between two lines; the
    // header line tells the reader so.
    lines.push_back("audioBindingSnapshot atomic=false");
    lines.push_back("request sourceObject=" + std::to_string(request.sourceObject) + " sourcePID=" +
                    std::to_string(request.sourcePID) + " tapObject=" + std::to_string(request.tap) + " targetOutput=" +
                    std::to_string(request.targetOutput) + " captureDevice=" + std::to_string(request.captureDevice));
    const auto description = system.tapDescription(request.tap);
    lines.push_back("tapDescription status=" + std::to_string(description.status) + " sizeValid=" +
                    boolText(description.ok()) + " valuePresent=" + boolText(description.ok()));
    // Captures the lines by reference, so each return gets whatever has been gathered by then.
    // Newlines go between lines only, with none at the end.
    auto joined = [&] {
        std::string text;
        for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
        return text;
    };
    if (!description.ok()) {
        lines.push_back("tapUUIDMatches=unknown snapshotAborted=true");
        return joined();
    }
    const auto& tap = description.value;
    // A different identifier means the object id no longer stands for the recorded tap. Stopping
    // here keeps another tap's facts from being reported as this connection's.
    if (tap.uuid != request.tapUUID) {
        lines.push_back("tapUUIDMatches=false snapshotAborted=true");
        return joined();
    }
    lines.push_back("tapUUIDMatches=true");
    // Only the printed list is cut to the cap; the count and the comparison below use the full
    // one. A tap with 70 processes shows 64 ids and count=70.
    std::vector<ObjectId> shown(tap.processes.begin(),
                                tap.processes.begin() + std::ptrdiff_t(std::min(tap.processes.size(), kMaximumListIds)));
    // Matches only when the tap holds exactly one process and it is the requested source; an extra
    // process makes it false.
    lines.push_back("tap.processObjects=" + arrayDescription(shown) + " count=" + std::to_string(tap.processes.size()) +
                    " matchesRequestedSource=" + boolText(tap.processes == std::vector<ObjectId>{request.sourceObject}));
    lines.push_back("tap.deviceMatchesRequested=" + boolText(tap.deviceUID && *tap.deviceUID == request.targetUID) +
                    " stream=" + (tap.stream ? std::to_string(*tap.stream) : "none") +
                    " mute=" + std::to_string(int(tap.muteBehavior)) + " mixdown=" + boolText(tap.mixdown) +
                    " mono=" + boolText(tap.mono) + " private=" + boolText(tap.isPrivate) +
                    " exclusive=" + boolText(tap.exclusive));
    lines.push_back(formatText("tap.format", system.tapFormat(request.tap)));

    const auto translated = system.translatePIDToProcessObject(request.sourcePID);
    std::optional<ObjectId> resolved;
    // Object 0 counts as not found even when the call succeeds, so the report can show "unknown"
    // together with status=0.
    if (translated.ok() && translated.value != 0) resolved = translated.value;
    lines.push_back("source.resolvedObject=" + (resolved ? std::to_string(*resolved) : "unknown") +
                    " status=" + std::to_string(translated.status));
    lines.push_back("source.objectMatchesRequested=" +
                    (resolved ? boolText(*resolved == request.sourceObject) : std::string("unknown")));
    const auto birth = system.processStartTime(request.sourcePID);
    std::string birthMatches = "unknown";
    // Needs both the recorded and the current start time; if either is missing the answer stays
    // "unknown", which the identity check below treats as not verified.
    if (request.sourceStartTime && birth) birthMatches = boolText(*birth == *request.sourceStartTime);
    lines.push_back("source.birthMatchesRequested=" + birthMatches);
    // Without a resolved object the lines on its pid and its outputs are left out entirely.
    if (resolved) {
        const auto pid = system.processPID(*resolved);
        lines.push_back("source.resolvedPID=" + (pid.ok() ? std::to_string(pid.value) : std::string("unknown")) +
                        " status=" + std::to_string(pid.status));
        // A pid can be reused by a later process, so the pid alone proves nothing. The start time
        // must match and the object must lead back to the same pid before its outputs are
        // attributed to the source.
        const bool verified = birthMatches == "true" && pid.ok() && pid.value == request.sourcePID;
        if (!verified) {
            lines.push_back("source.currentOutputs=unknown sourceIdentityVerified=false");
        } else {
            const auto outputs = cappedList(system.processOutputDevices(*resolved));
            lines.push_back(listText("source.currentOutputs", outputs));
            std::string includes = "unknown";
            if (outputs.ids)
                includes = boolText(std::find(outputs.ids->begin(), outputs.ids->end(), request.targetOutput) !=
                                    outputs.ids->end());
            lines.push_back("source.includesRequestedOutput=" + includes);
        }
    }
    const auto defaultOutput = valueRead(system.defaultOutputDevice());
    lines.push_back("defaultOutput=" + defaultOutput.text() + " status=" + std::to_string(defaultOutput.status));
    lines.push_back("defaultMatchesRequested=" +
                    (defaultOutput.value ? boolText(*defaultOutput.value == request.targetOutput) : std::string("unknown")));
    lines.push_back("target.uidMatchesRequested=" + uidComparison(system.deviceUID(request.targetOutput), request.targetUID));
    // There is no default device to ask when its id could not be read, so this line is then
    // missing rather than "unknown".
    if (defaultOutput.value)
        lines.push_back("default.uidMatchesRequested=" +
                        uidComparison(system.deviceUID(*defaultOutput.value), request.targetUID));
    const auto targetAlive = valueRead(system.deviceIsAlive(request.targetOutput));
    const auto captureAlive = valueRead(system.deviceIsAlive(request.captureDevice));
    const auto captureRunning = valueRead(system.deviceIsRunning(request.captureDevice));
    lines.push_back("target.alive=" + targetAlive.text() + " status=" + std::to_string(targetAlive.status));
    lines.push_back("capture.alive=" + captureAlive.text() + " status=" + std::to_string(captureAlive.status));
    lines.push_back("capture.running=" + captureRunning.text() + " status=" + std::to_string(captureRunning.status));
    deviceStreamLines(system, request.targetOutput, "target", lines);
    deviceStreamLines(system, request.captureDevice, "capture", lines);
    return joined();
}

// The system and the callback must both be set, since they are used without a check. The shared
// pointer keeps the system alive until the queued report has run.
void AudioBindingDiagnostic::read(std::shared_ptr<AudioSystem> system, AudioBindingDiagnosticRequest request,
                                  QObject* receiver, std::function<void(std::string)> done) {
    static std::once_flag started;
    static QObject* worker = nullptr;
    // The first call creates the thread and its worker object; later calls reuse them. Neither is
    // ever deleted, so they last as long as the process.
    std::call_once(started, [] {
        auto* thread = new QThread();
        thread->setObjectName(kQueueLabel);
        worker = new QObject();
        // Calls queued to the worker run in the event loop of the thread it belongs to, so it must
        // be moved off the calling thread before anything is posted to it.
        worker->moveToThread(thread);
        thread->start();
    });
    QPointer<QObject> target(receiver);
    QMetaObject::invokeMethod(
        worker,
        [system = std::move(system), request = std::move(request), target, done = std::move(done)]() mutable {
            std::string text = report(*system, request);
            if (!target) return;
            QMetaObject::invokeMethod(
                target.data(), [target, text = std::move(text), done = std::move(done)] {
                    if (target) done(text);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

// Gathers whole characters until the next would exceed the limit. Joined together, the pieces give
// back the input byte for byte; empty text gives no pieces.
std::vector<std::string> logChunks(std::string_view text) {
    static constexpr std::size_t kChunkBytes = 768;
    std::vector<std::string> pieces;
    std::string current;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        // Reads the character's length from its first byte: 0xE4 shifted right by 4 is 0xE, so 3
        // bytes. A byte that cannot start a character counts as 1, so the loop still moves on.
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
        // A character cut off by the end of the text is taken as the bytes that are left.
        length = std::min(length, text.size() - i);
        // With 766 bytes gathered, a 3-byte character would make 769, so the piece is closed at
        // 766 and the character opens the next one. A character has at most 4 bytes, so no empty
        // piece is pushed here.
        if (current.size() + length > kChunkBytes) pieces.push_back(std::exchange(current, {}));
        current.append(text.substr(i, length));
        i += length;
    }
    if (!current.empty()) pieces.push_back(current);
    return pieces;
}

}  // namespace quorvin::sound
