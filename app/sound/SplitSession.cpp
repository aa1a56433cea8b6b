/*
 * Plays one source's sound through two separate device callbacks: a process tap inside a private
 * aggregate device feeds the capture callback, which fills a stereo ring, and a callback on the
 * output device drains the ring, processes the samples and plays them. When only observing, the
 * capture callback runs alone and the source stays audible. The callbacks leave their statistics
 * in a shared mailbox, and a repeating timer reads them together with the system's state to decide
 * whether the connection may go on. stop() undoes whatever has been built, and runs before each
 * start, after a failed one and when supervision gives up.
 */
#include "app/sound/SplitSession.h"

#include "app/language/Localize.h"
#include "app/sound/AudioInspection.h"
#include "app/sound/AudioSystemPropertySource.h"
#include "app/sound/LabError.h"
#include "app/sound/RenderMetrics.h"
#include "app/sound/RouteTiming.h"
#include "app/sound/SessionSupport.h"
#include "app/support/Uuid.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace quorvin::sound {

using namespace platform::audio;

namespace {
constexpr const char* kSourceChangedDuringConnect = "音源在接入期间变化，保留原声";
constexpr const char* kNoLowLatencyBuffer = "无法建立低延迟缓冲";
}  // namespace

// The state a playing connection was built on, held by the timer's closure and compared with the
// live system on each tick. The session is held weakly because it owns the timer, and a strong
// pointer would close a cycle.
struct SplitSession::Supervision {
    std::weak_ptr<LabAudioSession> session;
    std::shared_ptr<AudioCallbackResources> resources;
    Source source;
    std::uint64_t lastCallbacks = 0;
    // Clock time at which the callback count last changed; it starts at the connection time, so an
    // output that never runs is also timed out.
    double lastProgress = 0;
    ObjectId device = 0;
    // Empty when the connection follows the default output. Only then does a change of the default
    // device end it.
    std::optional<ObjectId> output;
    std::string uid;
    StreamFormat physicalFormat;
    StreamFormat captureFormat;
    double startedAt = 0;
};

// The counterpart of Supervision for a session that only listens: it carries the full binding,
// since the source, the output and the tap format are all verified again while waiting.
struct SplitSession::Observation {
    std::weak_ptr<LabAudioSession> session;
    std::shared_ptr<AudioCallbackResources> resources;
    AudioAdmissionBinding binding;
    StreamFormat captureFormat;
    double validationInterval = 0.25;
};

SplitSession::SplitSession(SessionEnvironment environment) : m_env(std::move(environment)) {}

// A session dropped without an explicit stop still gives back its tap, capture device and
// callbacks.
SplitSession::~SplitSession() { stop(); }

// The released test covers the stretch inside stop() where the mailbox is already marked but the
// resources are still held.
std::optional<AudioAdmissionPolicy::SignalCounters> SplitSession::rawSignalCounters() const {
    if (!m_resources || mailboxReleased(m_resources->mailbox())) return std::nullopt;
    return m_resources->admissionSample().raw;
}

// Live text while the resources exist, afterwards the text that stop() composed.
std::string SplitSession::lastMeasurement() const { return m_resources ? measurementText() : m_lastMeasurement; }

std::string SplitSession::measurementText() const {
    if (!m_resources) return m_lastMeasurement;
    CallbackMailbox* mailbox = m_resources->mailbox();
    StereoRing* ring = m_resources->ring();
    // A ring is added only for a playing connection, so without one the session just observes and
    // the fifo, dsp and replay figures are plain zeros.
    if (!ring) return language::composeText("保留原声，等待接入音效 · fifo=0 dsp=0 replay=0\n%@", {stageStatisticsText(mailbox)});
    const auto status = stereoRingStatus(ring);
    const auto render = mailboxRenderSnapshot(mailbox);
    return language::composeText("分离式低延迟链路 · 捕获回调 %lld／%lld 帧 · 输出回调 %lld／%lld 帧\n待输出 %lld 帧 · failure=%lld DSP=%@（不是完整音画延迟）\n%@",
                                 {std::to_string(status.writeCalls), std::to_string(status.writtenFrames),
                                  std::to_string(render.callbacks), std::to_string(render.frames),
                                  std::to_string(stereoRingQueuedFrames(ring)), std::to_string(status.faultCode),
                                  render.failed ? "true" : "false", stageStatisticsText(mailbox)});
}

std::optional<StreamFormat> SplitSession::readFormat(ObjectId device, Scope scope) {
    try {
        return singleStreamFormat(*m_env.system, device, scope);
    } catch (const LabError&) {
        return std::nullopt;
    }
}

// Fails in two ways: verifySourceIdentity may throw by itself, or it returns a source whose object
// id is no longer the expected one.
void SplitSession::verifyStillBound(const AudioAdmissionBinding& binding, ObjectId expected) {
    if (verifySourceIdentity(*m_env.system, binding).id != expected) throw LabError(kSourceChangedDuringConnect);
}

// Replaces whatever connection is held. connect() stores each handle as soon as it has it, so
// after an exception stop() can release exactly the part that was built before the error is passed
// on.
void SplitSession::start(const Source& source, bool enabled, std::optional<ObjectId> output) {
    stop();
    // Starting over an unconfirmed release could leave two taps on one source. stop() returns
    // early when nothing is held and leaves this flag as it was, so an earlier unconfirmed release
    // still counts here.
    if (!m_lastStopConfirmed) throw LabError(kReleaseUnconfirmedRefusal);
    m_connectionStartedAt.reset();
    m_admissionBinding.reset();
    m_finalAdmissionSample.reset();
    try {
        connect(source, enabled, output);
    } catch (...) {
        stop();
        throw;
    }
}

// Builds the chain from the source outwards: route and formats, tap, capture device, format
// checks, buffers, callbacks, start, supervision. Any failure is thrown, and start() cleans up.
// Nothing plays through the session until the two startDevice calls near the end.
void SplitSession::connect(const Source& source, bool enabled, std::optional<ObjectId> outputArgument) {
    AudioSystem& system = *m_env.system;
    const AudioSystemPropertySource properties(system);
    const bool observing = observesOriginalAudio;
    // Observing implies validation, because an observed source may wait a long time before it is
    // taken over.
    const bool validating = observing || requiresAdmissionValidation;
    m_output = outputArgument ? *outputArgument : readUInt32Property(properties, kSystemObject, fourCharCode("dOut"));
    const std::string routeText = sourceOutputRouteText(system, source.id, m_output);
    const std::string uid = readObjectProperty(properties, m_output, fourCharCode("uid "));
    const StreamFormat physical = singleStreamFormat(system, m_output, Scope::output);
    // The tap does not exist yet, so the physical format fills both format fields; the complete
    // binding is made once the tap's format has been read.
    if (validating) verifyStillBound(AudioAdmissionBinding{source, m_output, uid, physical, physical}, source.id);

    TapDescription tap;
    tap.uuid = support::uuidString();
    tap.name = kTapName;
    tap.processes = {source.id};
    tap.deviceUID = uid;
    tap.stream = 0;
    tap.isPrivate = true;
    tap.exclusive = false;
    // While observing, the original must stay audible. When playing, it is muted for as long as
    // the tap is read, otherwise it would be heard twice.
    tap.muteBehavior = observing ? TapMuteBehavior::unmuted : TapMuteBehavior::mutedWhenTapped;
    const auto createdTap = system.createProcessTap(tap);
    if (!createdTap.ok()) throw osStatusError("创建选定音源 Tap", createdTap.status);
    m_tap = createdTap.value;

    // Compares what the system really made with what was asked for. A different mute behaviour or
    // process list would silence the wrong sound or double it; mixdown and mono must read back as
    // false.
    if (validating) {
        const auto readBack = system.tapDescription(m_tap);
        const auto& d = readBack.value;
        if (!readBack.ok() || d.uuid != tap.uuid || d.muteBehavior != tap.muteBehavior || d.processes != tap.processes ||
            d.deviceUID != tap.deviceUID || d.stream != tap.stream || !d.isPrivate || d.exclusive || d.mixdown || d.mono)
            throw LabError("无法确认声音连接配置，保留原声");
    }

    AggregateDescription capture;
    capture.name = kCaptureName;
    capture.uid = support::uuidString();
    capture.isPrivate = true;
    capture.tapAutoStart = true;
    capture.taps = {{tap.uuid, false}};
    const auto createdCapture = system.createAggregateDevice(capture);
    if (!createdCapture.ok()) throw osStatusError("创建独立捕获设备", createdCapture.status);
    m_capture = createdCapture.value;

    // Linux has no nested run loop to spin while the capture device settles: a bounded wait of the
    // same total length stands in for it.
    std::optional<StreamFormat> captureFormat;
    // The wait comes before each retry and not after the last read, so n reads wait at most n - 1
    // times. Without waitsForCaptureFormat there is one read and no wait.
    for (int read = 0; read < (waitsForCaptureFormat ? kCaptureFormatReads : 1); ++read) {
        if (read > 0) m_env.wait(kCaptureFormatRetrySeconds);
        captureFormat = readFormat(m_capture, Scope::input);
        if (captureFormat) break;
    }

    // The tap and the capture device must agree on the format before the binding is stored; a
    // capture format that never became readable fails here too.
    if (validating) {
        const auto tapFormat = system.tapFormat(m_tap);
        if (!tapFormat.ok()) throw osStatusError(kPropertyReadOperation, tapFormat.status);
        if (!captureFormat || !formatsCompatible(tapFormat.value, *captureFormat))
            throw LabError("当前音频格式暂不支持，保留原声");
        const AudioAdmissionBinding binding{source, m_output, uid, physical, tapFormat.value};
        verifyStillBound(binding, source.id);
        m_admissionBinding = binding;
        // Observation ends the set-up here: it gets no ring, no processor and no output callback.
        if (observing) {
            startObservation(binding, tap.uuid, *captureFormat, routeText);
            return;
        }
    }

    // Also reached without validation, so a missing capture format has to be caught here. The ring
    // hands frames on without resampling; at unequal rates, say 44100 in and 48000 out, it would
    // steadily run empty.
    if (!captureFormat || !isStereoFloat32(*captureFormat, physical) ||
        std::abs(captureFormat->sampleRate - physical.sampleRate) >= 0.001)
        throw LabError("当前设备未提供同速 Float32 双声道，未接管并保留原声；此格式暂不支持低延迟实验");
    // The output's own size is what it is configured with; the capture reports the cycle the graph
    // runs the tapped device at, which a player asking for a long cycle raises above it. Each
    // capture cycle queues a whole block, so the ring is sized for the longer of the two.
    const std::uint32_t blockFrames =
        std::max(readUInt32Property(properties, m_output, fourCharCode("fsiz")),
                 readUInt32Property(properties, m_capture, fourCharCode("fsiz")));
    if (blockFrames < 1 || blockFrames > kMaximumBlockFrames) throw LabError(kNoLowLatencyBuffer);
    m_resources = AudioCallbackResources::create();
    // Four blocks, with each block counted as at least 1024 frames: 256-frame blocks give 4096
    // frames of ring, 2048-frame blocks give 8192.
    if (!m_resources->addRing(std::max<std::uint32_t>(blockFrames, 1024) * 4)) throw LabError(kNoLowLatencyBuffer);
    mailboxSetEnabled(m_resources->mailbox(), enabled);
    // Shared by the session and the output callback, so the processor outlives stop() if the
    // callback's closure is freed later.
    auto dsp = std::make_shared<Processor>(enabled, physical.sampleRate);
    m_dsp = dsp;
    std::shared_ptr<AudioBufferPresentation> presentation;
    if (makePresentation) presentation = makePresentation(blockFrames, physical.sampleRate);
    auto metrics = std::make_shared<RenderMetrics>(1.0);

    // The callback bodies capture these pointers and copies of the probes, never the session
    // itself. A probe set later therefore does not reach a connection that is already running.
    CallbackMailbox* mailbox = m_resources->mailbox();
    StereoRing* ring = m_resources->ring();
    IOBody captureBody = [mailbox, ring, probe = probeInput, rate = captureFormat->sampleRate](
                             const AudioTimeStamp&, AudioBufferList input, const AudioTimeStamp& inputTime, AudioBufferList,
                             const AudioTimeStamp&) {
        // Stage 0 is the sound as captured, recorded before the ring so that it counts blocks even
        // when the output side takes none.
        mailboxRecordStage(mailbox, 0, input);
        if (probe) probe(input, inputTime, rate);
        stereoRingWrite(ring, input);
    };
    // One output cycle: read the ring, process in place, present, count, publish. Every path
    // publishes the metrics, since supervise() judges the connection by them alone and by the
    // ring's fault state.
    IOBody outputBody = [mailbox, ring, dsp, presentation, metrics, probe = probeOutput, rate = physical.sampleRate](
                            const AudioTimeStamp&, AudioBufferList, const AudioTimeStamp&, AudioBufferList output,
                            const AudioTimeStamp& outputTime) {
        // 1 means a block was delivered and -1 a failure; other results only mean that there is
        // nothing to play yet. The read precedes the failed test, so the ring goes on draining
        // while the output is silenced.
        const int read = stereoRingRead(ring, output);
        auto& counters = metrics->snapshot;
        // A failure is sticky: once set, each later cycle plays silence and reports failed until
        // supervision tears the connection down.
        if (dsp->failed) {
            silenceBuffers(output);
            mailboxRecordStage(mailbox, 2, output);
            counters.callbacks += 1;
            counters.queuedFrames = 0;
            counters.failed = true;
            metrics->publish(mailbox);
            return;
        }
        const auto layout = stereoLayout(output);
        // The callback is counted but no frames are, so supervision can tell an output that runs
        // without sound from one that does not run.
        if (read != 1 || !layout) {
            counters.callbacks += 1;
            counters.queuedFrames = stereoRingQueuedFrames(ring);
            counters.failed = read == -1;
        } else {
            mailboxRecordStage(mailbox, 1, output);
            // The switch is read once per block, so a change takes effect at the next cycle and
            // never inside a block. With a presentation attached the processor's effect stays off
            // and the presentation gets the sound.
            dsp->setEnabled(!presentation && mailboxEnabled(mailbox));
            for (std::uint32_t i = 0; i < layout->frames; ++i) {
                // The stride covers both layouts: with interleaved stereo (stride 2) frame 3 of a
                // channel lies 6 floats after its first sample, with planar buffers (stride 1) 3
                // floats.
                float& left = layout->left[std::size_t(i) * layout->stride];
                float& right = layout->right[std::size_t(i) * layout->stride];
                left = dsp->process(0, left);
                right = dsp->process(1, right);
            }
            bool failed = false;
            if (presentation) failed = !presentation->present(output);
            if (probe) probe(output, outputTime, rate);
            counters.callbacks += 1;
            counters.frames += layout->frames;
            counters.queuedFrames = stereoRingQueuedFrames(ring);
            counters.failed = failed;
            // Latches a failed presentation, so the next cycle takes the silent branch above.
            dsp->failed = failed;
        }
        // Stage 2 is what the device is handed, after processing; stage 1 above is the same block
        // straight from the ring.
        mailboxRecordStage(mailbox, 2, output);
        metrics->publish(mailbox);
    };

    // Creating a callback does not run it. Both are registered and stored before either device
    // starts, so stop() can find them if a later step fails.
    const auto captureProc = system.createIOProc(m_capture, AudioCallbackResources::guarded(m_resources, captureBody));
    if (!captureProc.ok()) throw osStatusError("创建独立捕获回调", captureProc.status);
    m_captureCallback = captureProc.value;
    auto systemHandle = m_env.system;
    m_outputRegistration = AudioCallbackRegistration::registerBlock(
        m_output, m_resources,
        [systemHandle](ObjectId device, IOBlock block) { return systemHandle->createIOProc(device, std::move(block)); },
        outputBody);
    // The status and the identifier are checked separately, because stopping and destroying the
    // callback later needs the identifier.
    if (m_outputRegistration->status != 0) throw osStatusError("创建独立输出回调", m_outputRegistration->status);
    if (!m_outputRegistration->callback) throw LabError("未取得独立输出回调标识");
    m_outputCallback = m_outputRegistration->callback;

    m_routeTiming = nlohmann::json{{"capture", sound::routeTiming(system, m_capture)},
                                   {"physical", sound::routeTiming(system, m_output)},
                                   {"sourceOutputRoute", routeText}};
    m_formatSummary = language::composeText("分离式 · %lld Hz · 输出 %lld 帧 · 不修改硬件配置",
                                            {std::to_string(std::int64_t(physical.sampleRate)), std::to_string(blockFrames)});
    // Setting up takes time, in which the source may have been replaced; this is the last check
    // before sound is taken over. Without validation there is no binding and no check.
    if (m_admissionBinding) verifyStillBound(*m_admissionBinding, source.id);
    // The output starts first, so a reader is already there when capture begins to write and
    // blocks do not pile up during the output's start.
    if (const Status status = system.startDevice(m_output, *m_outputCallback); status != 0)
        throw osStatusError("启动独立输出", status);
    if (const Status status = system.startDevice(m_capture, *m_captureCallback); status != 0)
        throw osStatusError("启动独立捕获", status);

    // Read after both starts, so the time they took does not count towards the silence limit.
    const double now = m_env.clock();
    m_connectionStartedAt = now;
    m_request = AudioBindingDiagnosticRequest{source.id, source.pid, source.startTime, m_tap, tap.uuid, m_output, uid, m_capture};
    auto context = std::make_shared<Supervision>();
    context->session = weak_from_this();
    context->resources = m_resources;
    context->source = source;
    context->lastProgress = now;
    context->device = m_output;
    context->output = outputArgument;
    context->uid = uid;
    context->physicalFormat = physical;
    context->captureFormat = *captureFormat;
    context->startedAt = now;
    // Locking the weak pointer also keeps the session alive for the whole tick, even if a handler
    // called from it drops the last other owner.
    m_timer = m_env.timers(kSupervisionIntervalSeconds, [context] {
        if (const auto session = context->session.lock()) static_cast<SplitSession&>(*session).supervise(*context);
    });
}

// Listens to the source without taking it over: the single callback only records stage 0, and no
// input is written to an output. The caller has already created the tap and the capture device and
// verified their formats.
void SplitSession::startObservation(const AudioAdmissionBinding& binding, const std::string& tapUUID,
                                    const StreamFormat& captureFormat, const std::string& routeText) {
    AudioSystem& system = *m_env.system;
    m_resources = AudioCallbackResources::create();
    CallbackMailbox* mailbox = m_resources->mailbox();
    IOBody body = [mailbox](const AudioTimeStamp&, AudioBufferList input, const AudioTimeStamp&, AudioBufferList,
                            const AudioTimeStamp&) { mailboxRecordStage(mailbox, 0, input); };
    const auto proc = system.createIOProc(m_capture, AudioCallbackResources::guarded(m_resources, body));
    if (!proc.ok()) throw osStatusError("创建原声观察回调", proc.status);
    m_captureCallback = proc.value;
    // Checked again after the callback was created and before the device starts, so that
    // observation does not begin on a replaced source.
    verifyStillBound(binding, binding.source.id);
    m_routeTiming = nlohmann::json{{"capture", sound::routeTiming(system, m_capture)},
                                   {"physical", sound::routeTiming(system, binding.output)},
                                   {"sourceOutputRoute", routeText},
                                   {"rawOnly", true},
                                   {"rawPhysicalOutput", false}};
    m_formatSummary = "等待声音后自动接入；当前保留原声";
    if (const Status status = system.startDevice(m_capture, *m_captureCallback); status != 0)
        throw osStatusError("启动原声观察", status);
    const double now = m_env.clock();
    m_connectionStartedAt = now;
    const Source& source = binding.source;
    m_request = AudioBindingDiagnosticRequest{source.id,       source.pid,  source.startTime, m_tap, tapUUID,
                                              binding.output, binding.uid, m_capture};
    double interval = observationValidationInterval;
    // A non-finite setting falls back to 0.25 s, since clamp cannot order NaN; finite ones are
    // limited, so 0.1 becomes 0.25 and 5 becomes 1.
    interval = std::isfinite(interval) ? std::clamp(interval, 0.25, 1.0) : 0.25;
    m_observationLastValidation = now;
    auto context = std::make_shared<Observation>();
    context->session = weak_from_this();
    context->resources = m_resources;
    context->binding = binding;
    context->captureFormat = captureFormat;
    context->validationInterval = interval;
    m_timer = m_env.timers(kSupervisionIntervalSeconds, [context] {
        if (const auto session = context->session.lock()) static_cast<SplitSession&>(*session).observe(*context);
    });
}

// One tick of observation: from time to time it verifies that source and formats are unchanged,
// and on every tick it looks at the captured signal and reports the measurement.
void SplitSession::observe(Observation& context) {
    // A tick that belongs to an earlier connection, or that arrives during release, must not act
    // on the current one.
    if (context.resources != m_resources || mailboxReleased(context.resources->mailbox())) return;
    AudioSystem& system = *m_env.system;
    const double now = m_env.clock();
    // At the shortest interval each tick validates, without comparing times, so timer jitter
    // cannot skip one. At 1.0 s about every fourth tick does.
    if (context.validationInterval <= 0.25 || now - m_observationLastValidation >= context.validationInterval) {
        m_observationLastValidation = now;
        bool bound = false;
        // An identity check that throws is treated like a mismatch: bound stays false and the
        // connection is given up.
        try {
            bound = verifySourceIdentity(system, context.binding).id == context.binding.source.id;
        } catch (const LabError&) {
        }
        const auto tapFormat = system.tapFormat(m_tap);
        const auto captureFormat = readFormat(m_capture, Scope::input);
        if (!bound || !tapFormat.ok() || !formatsCompatible(tapFormat.value, context.binding.tapFormat) || !captureFormat ||
            !formatsCompatible(*captureFormat, context.captureFormat)) {
            // Released before the handler is told, so the handler finds the session stopped and
            // may start a new connection at once.
            stop();
            reportRouteChange(*this, language::composeText("音源或输出设备变化，%@", {stopWord()}));
            return;
        }
    }
    const auto raw = mailboxStageSnapshot(context.resources->mailbox(), 0);
    // One invalid block or non-finite sample is enough to give up, because such a signal must not
    // be carried over into playback.
    if (raw.invalidBlocks > 0 || raw.nonFiniteSamples > 0) {
        stop();
        notify(onFailure, language::composeText("声音连接暂不可用，%@", {stopWord()}));
        return;
    }
    notify(onMeasurement, measurementText());
}

// One tick of a playing connection. The checks run from the most specific cause to the least:
// source gone, route changed, processing failed, no progress. The first that applies stops the
// session and sends one message.
void SplitSession::supervise(Supervision& context) {
    if (context.resources != m_resources || mailboxReleased(context.resources->mailbox())) return;
    AudioSystem& system = *m_env.system;
    // Asked first, so that a source that quit is reported as such and not as a silent output.
    if (sourceHasExited(system, context.source)) {
        stop();
        notify(onFailure, language::composeText("音源已退出，%@。请重新选择音源。", {stopWord()}));
        return;
    }
    const double now = m_env.clock();
    const auto render = mailboxRenderSnapshot(context.resources->mailbox());
    // Any change of the callback count is progress, even in cycles without frames; the second
    // silence test below covers those.
    if (render.callbacks != context.lastCallbacks) {
        context.lastCallbacks = render.callbacks;
        context.lastProgress = now;
    }
    const auto currentDefault = system.defaultOutputDevice();
    const auto currentUID = system.deviceUID(context.device);
    const auto outputRate = singleStreamRate(system, context.device, Scope::output);
    const auto captureRate = singleStreamRate(system, m_capture, Scope::input);
    // The rates are optionals, and an empty one never equals a number, so a rate that cannot be
    // read counts as a change. The default device matters only when no output was chosen.
    if ((!context.output && (!currentDefault.ok() || currentDefault.value != context.device)) || !currentUID.ok() ||
        currentUID.value != context.uid || outputRate != context.physicalFormat.sampleRate ||
        captureRate != context.captureFormat.sampleRate) {
        // The context is still used after stop() has dropped the timer holding it; the Qt timer
        // keeps its closure until the event loop deletes it. captureRate had to be read earlier,
        // because stop() clears m_capture.
        stop();
        // stop() has just rewritten m_lastMeasurement, so the route details are added to the
        // release report and not lost.
        m_lastMeasurement = routeChangeNote(m_lastMeasurement, context.device, currentDefault,
                                            context.captureFormat.sampleRate, captureRate, context.physicalFormat.sampleRate,
                                            outputRate);
        reportRouteChange(*this, language::composeText("输出设备或格式变化，%@。请重新连接。", {stopWord()}));
        return;
    }
    if (stereoRingFaulted(context.resources->ring()) || render.failed) {
        // Taken before stop(), which drops the ring and mailbox the figures come from; the message
        // shows the state at the failure.
        const std::string measurement = measurementText();
        stop();
        notify(onFailure, language::composeText("音频处理失败或缓冲不足，%@。%@", {stopWord(), measurement}));
        return;
    }
    const double elapsed = now - context.startedAt;
    // Two kinds of silence: the callback count has stood still for the limit, or callbacks run but
    // not one frame has been played since the start.
    if (now - context.lastProgress >= kSilenceSeconds || (render.frames == 0 && elapsed > kSilenceSeconds)) {
        stop();
        // Uses the snapshot from before stop(). No callbacks means the output never started,
        // callbacks without frames means no sound came through, and anything else means it ran and
        // then stopped.
        const char* what = render.callbacks == 0 ? "输出回调未启动" : render.frames == 0 ? "尚无有效音频帧" : "输出回调停止";
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.2f", elapsed);
        notify(onFailure, language::composeText("%@，%@。运行 %@s · 输入 %@／输出 %@Hz · 设备 %@",
                                                {what, stopWord(), seconds,
                                                 std::to_string(std::int64_t(context.captureFormat.sampleRate)),
                                                 std::to_string(std::int64_t(context.physicalFormat.sampleRate)),
                                                 std::to_string(context.device)}));
        return;
    }
    notify(onMeasurement, measurementText());
}

// Releases in dependency order: mailbox mark, timer, callbacks, capture device, tap, then the
// shared memory the callbacks used. It carries on past failed calls and records each status, so
// one failure does not keep the rest from being released. A second call finds nothing held and
// returns early, keeping the last report.
void SplitSession::stop() {
    m_request.reset();
    m_connectionStartedAt.reset();
    if (!m_timer && !m_tap && !m_capture && !m_resources) return;
    // Comes first, because observe(), supervise() and rawSignalCounters() treat a released mailbox
    // as the end of the connection.
    if (m_resources) mailboxMarkReleased(m_resources->mailbox());
    m_timer.reset();
    AudioSystem& system = *m_env.system;
    std::vector<std::string> notes;
    // The callbacks' notes are composed last, each with the notes after it as its last value, so that
    // the translator finds their labels wherever they stand in the list.
    std::optional<std::array<std::string, 4>> captureNote;  // device, Stop, DestroyIOProc, apiConfirmed
    std::optional<std::array<std::string, 6>> outputNote;   // the same, registrationMatched, blockReleased
    // A callback that was never created counts as confirmed, so a connection that failed early can
    // still be released cleanly.
    bool captureConfirmed = true;
    bool outputConfirmed = true;
    bool outputRetiredInvalid = false;
    if (m_captureCallback) {
        const Status s = system.stopDevice(m_capture, *m_captureCallback);
        const Status d = system.destroyIOProc(m_capture, *m_captureCallback);
        captureConfirmed = s == 0 && d == 0;
        captureNote = {std::to_string(m_capture), std::to_string(s), std::to_string(d), captureConfirmed ? "true" : "false"};
    }
    if (m_outputCallback) {
        const Status s = system.stopDevice(m_output, *m_outputCallback);
        const Status d = system.destroyIOProc(m_output, *m_outputCallback);
        // The witness speaks only for the callback it was registered with; without a match the
        // release state is reported as unknown.
        const bool matched = m_outputRegistration && m_outputRegistration->matches(*m_outputCallback, m_output);
        const char* released = !matched ? "unknown" : m_outputRegistration->witness.blockReleased() ? "true" : "false";
        outputConfirmed = s == 0 && d == 0;
        // When the output device has vanished, both calls fail with a bad-device or bad-object
        // status. If the witness shows that the block is gone as well, the callback cannot run
        // again, and the failed calls need not count as a leak.
        outputRetiredInvalid = matched && m_outputRegistration->witness.blockReleased() && s == kStatusBadDevice &&
                               (d == kStatusBadDevice || d == kStatusBadObject);
        outputNote = {std::to_string(m_output), std::to_string(s), std::to_string(d), outputConfirmed ? "true" : "false",
                      matched ? "true" : "false", released};
    }
    m_captureCallback.reset();
    m_outputCallback.reset();
    // Read after the callbacks were told to stop but while the resources are still held, so it
    // carries the closing counts.
    const std::string measurement = measurementText();
    bool devicesConfirmed = true;
    if (m_capture) {
        // The capture device contains the tap, so it goes first and the tap after it.
        const Status a = system.destroyAggregateDevice(m_capture);
        devicesConfirmed = devicesConfirmed && a == 0;
        notes.push_back("DestroyAggregate=" + std::to_string(a));
        m_capture = 0;
    }
    if (m_tap) {
        const Status t = system.destroyProcessTap(m_tap);
        devicesConfirmed = devicesConfirmed && t == 0;
        notes.push_back("DestroyTap=" + std::to_string(t));
        m_tap = 0;
    }
    m_output = 0;
    std::string disposition = "unconfirmed";
    // The retired case excuses only the output callback; capture, aggregate and tap must still be
    // confirmed, or the release stays unconfirmed and start() refuses.
    if (captureConfirmed && outputConfirmed && devicesConfirmed)
        disposition = "api-confirmed";
    else if (captureConfirmed && !outputConfirmed && outputRetiredInvalid && devicesConfirmed)
        disposition = "retired-invalid-output";
    m_lastStopConfirmed = disposition != "unconfirmed";
    // The text grows from the back: the aggregate and tap notes first, the output note wrapped
    // around them, the capture note around both. The finished line reads capture, output,
    // aggregate, tap.
    std::string noteText = joinedNotes(notes);
    if (const auto& n = outputNote)
        noteText = noteText.empty() ? language::composeText("输出回调 device=%lld Stop=%lld DestroyIOProc=%lld "
                                                            "apiConfirmed=%@ registrationMatched=%@ blockReleased=%@",
                                                            {(*n)[0], (*n)[1], (*n)[2], (*n)[3], (*n)[4], (*n)[5]})
                                    : language::composeText("输出回调 device=%lld Stop=%lld DestroyIOProc=%lld "
                                                            "apiConfirmed=%@ registrationMatched=%@ blockReleased=%@ · %@",
                                                            {(*n)[0], (*n)[1], (*n)[2], (*n)[3], (*n)[4], (*n)[5], noteText});
    if (const auto& n = captureNote)
        noteText = noteText.empty() ? language::composeText("捕获回调 device=%lld Stop=%lld DestroyIOProc=%lld apiConfirmed=%@",
                                                            {(*n)[0], (*n)[1], (*n)[2], (*n)[3]})
                                    : language::composeText("捕获回调 device=%lld Stop=%lld DestroyIOProc=%lld apiConfirmed=%@ · %@",
                                                            {(*n)[0], (*n)[1], (*n)[2], (*n)[3], noteText});
    m_lastMeasurement = language::composeText("已释放 cleanupConfirmed=%@ disposition=%@\n%@\n%@",
                                              {m_lastStopConfirmed ? "true" : "false", disposition, noteText, measurement});
    if (!m_lastStopConfirmed) m_lastMeasurement = language::composeText(kReleaseUnconfirmedNote, {m_lastMeasurement});
    m_finalAdmissionSample.reset();
    // The final counters are kept only after a confirmed release; otherwise a callback might still
    // be changing them. They must be read before the resources are dropped below.
    if (m_lastStopConfirmed && m_resources) m_finalAdmissionSample = m_resources->admissionSample();
    // Dropped only now, because the witness was needed above to judge the output callback.
    m_outputRegistration.reset();
    m_resources.reset();
    m_dsp.reset();
}

}  // namespace quorvin::sound
