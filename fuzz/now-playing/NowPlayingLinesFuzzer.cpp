// Arbitrary bytes as the request lines the application writes to the now-playing helper's
// "--serve" server, and as the names of the audio processes it reports. Checked end to end: the
// server answers exactly the well-formed lines (process-list and owner requests) before the first
// bad or overlong one, in order, with their ids and the kind of answer asked for, ends with the status that line calls for, and every answer decodes on the
// application's side to the processes reported (names that are not UTF-8 arrive replaced, never
// as a broken reply). A well-formed request line is, without its blanks, the canonical form.
#include "app/handoff/MediaSourceObservation.h"
#include "tools/now-playing-scout/NowPlayingLineServer.h"
#include "tools/now-playing-scout/RequestLine.h"
#include "tools/now-playing-scout/ScoutRecords.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using quorvin::scout::AudioProcessRecord;
using quorvin::scout::NowPlayingLineServer;
using quorvin::scout::ServeRequest;

// A file in memory holding `bytes`, read from its start.
int memoryFile(std::string_view bytes) {
    const int fd = ::memfd_create("now-playing-fuzz", MFD_CLOEXEC);
    if (fd < 0 || !quorvin::scout::writeAll(fd, bytes.data(), bytes.size()) || ::lseek(fd, 0, SEEK_SET) != 0) std::abort();
    return fd;
}

std::string contents(int fd) {
    std::string text;
    char chunk[4096];
    if (::lseek(fd, 0, SEEK_SET) != 0) std::abort();
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
    return text;
}

bool isUtf8(std::string_view text) {
    try {
        (void)nlohmann::json(std::string(text)).dump();
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

// Up to four processes named by the text after the first NUL byte (names split at 0x01).
std::vector<AudioProcessRecord> processesFrom(std::string_view names) {
    std::vector<AudioProcessRecord> processes;
    std::uint32_t seed = 2166136261u;
    while (processes.size() < 4 && !names.empty()) {
        const auto cut = names.find('\x01');
        const auto name = names.substr(0, cut).substr(0, 64);
        names = cut == std::string_view::npos ? std::string_view() : names.substr(cut + 1);
        for (const char c : name) seed = (seed ^ static_cast<unsigned char>(c)) * 16777619u;
        AudioProcessRecord process;
        process.id = seed;
        process.pid = static_cast<pid_t>(seed >> 1) * ((seed & 1) != 0u ? -1 : 1);
        process.bundleIdentifier = std::string(name);
        process.ownerBundleIdentifier = std::string(name.substr(name.size() / 2));
        if ((seed & 2) != 0u) process.startTime = std::uint64_t{seed} * 1'000'003u;
        process.runningOutput = (seed & 4) != 0u;
        processes.push_back(std::move(process));
    }
    return processes;
}

void checkRequestLine(std::string_view line) {
    const auto request = quorvin::scout::parseRequestLine(line);
    if (!request) return;
    std::string compact;
    for (const char c : line) {
        if (c != ' ' && c != '\t' && c != '\r') compact.push_back(c);
    }
    const char* key = request->kind == ServeRequest::Kind::owner ? "owner" : "id";
    if (request->id == 0 || compact != "{\"" + std::string(key) + "\":" + std::to_string(request->id) + "}") std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto nul = input.find('\0');
    const auto requests = input.substr(0, nul);
    const auto processes = processesFrom(nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1));

    // What the server must do, line by line.
    std::vector<ServeRequest> expected;
    int expectedExit = 0;
    for (std::string_view rest = requests;;) {
        const auto end = rest.find('\n');
        const auto line = rest.substr(0, end);
        checkRequestLine(line);
        if (line.size() > NowPlayingLineServer::kLineBytes) {
            expectedExit = 2;
            break;
        }
        if (end == std::string_view::npos) {
            expectedExit = line.empty() ? 0 : 2;
            break;
        }
        const auto request = quorvin::scout::parseRequestLine(line);
        if (!request) {
            expectedExit = 2;
            break;
        }
        expected.push_back(*request);
        rest.remove_prefix(end + 1);
    }

    const int input_fd = memoryFile(requests);
    const int output_fd = memoryFile({});
    quorvin::scout::OwnerReading owner;
    owner.available = true;
    if (!processes.empty()) owner.bundleIdentifier = processes.front().bundleIdentifier;
    NowPlayingLineServer server(input_fd, output_fd, [&] { return std::optional(processes); }, [&] { return owner; });
    if (server.setUp() != 0) std::abort();
    while (server.drain() != NowPlayingLineServer::DrainResult::stopped) {
    }
    const std::string replies = contents(output_fd);
    ::close(input_fd);
    ::close(output_fd);
    if (server.exitCode() != expectedExit) std::abort();

    // The application's side: one line per request, each decoding to the processes reported.
    bool namesAreText = true;
    for (const auto& process : processes) namesAreText = namesAreText && isUtf8(process.bundleIdentifier) && isUtf8(process.ownerBundleIdentifier);
    std::size_t index = 0;
    for (std::string_view rest = replies; !rest.empty(); ++index) {
        const auto end = rest.find('\n');
        if (end == std::string_view::npos || end > quorvin::scout::kMaximumReplyBytes) std::abort();
        const auto reply = nlohmann::json::parse(rest.substr(0, end), nullptr, false);
        rest.remove_prefix(end + 1);
        if (!reply.is_object() || index >= expected.size() || !reply.contains("id") || !reply["id"].is_number_unsigned() ||
            reply["id"].get<std::uint64_t>() != expected[index].id)
            std::abort();
        if (expected[index].kind == ServeRequest::Kind::owner) {
            if (!reply.contains("owner") || !reply["owner"].is_object() || reply.contains("sources")) std::abort();
            const auto& read = reply["owner"];
            if (!read.value("available", false) || !read.value("bundleIdentifier", nlohmann::json()).is_string()) std::abort();
            if (namesAreText && read["bundleIdentifier"].get<std::string>() != owner.bundleIdentifier) std::abort();
            continue;
        }
        if (!reply.contains("sources")) std::abort();
        const auto observation = quorvin::handoff::mediaSourceObservationFromJson(
            {{"available", true}, {"bundleIdentifier", "x"}, {"parentApplicationBundleIdentifier", ""}, {"sources", reply["sources"]}});
        if (!observation || !observation->sources || observation->sources->size() != processes.size()) std::abort();
        for (std::size_t i = 0; i < processes.size(); ++i) {
            const auto& sent = processes[i];
            const auto& read = (*observation->sources)[i];
            if (read.id != sent.id || read.pid != sent.pid || read.startTime != sent.startTime ||
                read.runningOutput != sent.runningOutput)
                std::abort();
            if (namesAreText && (read.bundleIdentifier != sent.bundleIdentifier || read.ownerBundleIdentifier != sent.ownerBundleIdentifier))
                std::abort();
        }
    }
    if (index != expected.size()) std::abort();
    return 0;
}
