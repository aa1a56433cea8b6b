#pragma once
// Value types of the audio system layer: object ids, statuses, stream formats, tap and aggregate
// descriptions and the buffer lists that the real-time I/O blocks receive. The sound sessions speak
// in these terms; the PipeWire implementation maps them onto nodes, ports, links and metadata.

#include "app/platform/audio/ring/AudioBufferList.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvin::platform::audio {

using ObjectId = std::uint32_t;
using Status = std::int32_t;
using IOProcId = std::uint64_t;

constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
           (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

// Statuses in the platform's style: 0 is success, the others name the failure.
constexpr Status kStatusOK = 0;
constexpr Status kStatusBadObject = Status(fourCharCode("!obj"));
constexpr Status kStatusBadDevice = Status(fourCharCode("!dev"));
constexpr Status kStatusBadPropertySize = Status(fourCharCode("!siz"));  // 561211770
constexpr Status kStatusUnknownProperty = Status(fourCharCode("who?"));
constexpr Status kStatusUnspecified = Status(fourCharCode("what"));
constexpr Status kStatusIllegalOperation = Status(fourCharCode("nope"));
constexpr Status kStatusNotRunning = Status(fourCharCode("stop"));
constexpr Status kStatusBadParameter = -50;

// Transport types of a device, as four-character codes.
constexpr std::uint32_t kTransportBuiltIn = fourCharCode("bltn");
constexpr std::uint32_t kTransportUSB = fourCharCode("usb ");
constexpr std::uint32_t kTransportBluetooth = fourCharCode("blue");
constexpr std::uint32_t kTransportVirtual = fourCharCode("virt");
constexpr std::uint32_t kTransportPCI = fourCharCode("pci ");
constexpr std::uint32_t kTransportUnknown = 0;

// Stream format ids and flags.
constexpr std::uint32_t kFormatLinearPCM = fourCharCode("lpcm");
constexpr std::uint32_t kFormatFlagIsFloat = 1u << 0;
constexpr std::uint32_t kFormatFlagIsBigEndian = 1u << 1;
constexpr std::uint32_t kFormatFlagIsPacked = 1u << 3;
constexpr std::uint32_t kFormatFlagIsNonInterleaved = 1u << 5;

// Stream directions ('sdir'): 0 output, 1 input.
constexpr std::uint32_t kStreamDirectionOutput = 0;
constexpr std::uint32_t kStreamDirectionInput = 1;

enum class Scope { global, input, output };

// One stream's format, field for field the platform's 40-byte stream description.
struct StreamFormat {
    double sampleRate = 0;
    std::uint32_t formatId = 0;
    std::uint32_t formatFlags = 0;
    std::uint32_t bytesPerPacket = 0;
    std::uint32_t framesPerPacket = 0;
    std::uint32_t bytesPerFrame = 0;
    std::uint32_t channelsPerFrame = 0;
    std::uint32_t bitsPerChannel = 0;
    std::uint32_t reserved = 0;
    friend bool operator==(const StreamFormat&, const StreamFormat&) = default;
};

// Float32 stereo at a rate; planar (one buffer per channel) unless interleaved is asked for.
StreamFormat stereoFloatFormat(double sampleRate, bool interleaved = false);

// Mute behaviour of a tap while it is read.
enum class TapMuteBehavior : int { unmuted = 0, muted = 1, mutedWhenTapped = 2 };

struct TapDescription {
    std::string uuid;                    // identifier the tap is created with (upper-case UUID text)
    std::string name;
    std::vector<ObjectId> processes;     // process objects whose sound is tapped
    std::optional<std::string> deviceUID;
    std::optional<int> stream;
    TapMuteBehavior muteBehavior = TapMuteBehavior::unmuted;
    bool mixdown = false;
    bool mono = false;
    bool isPrivate = true;
    bool exclusive = false;
    bool processRestore = false;
    std::vector<std::string> bundleIDs;
    friend bool operator==(const TapDescription&, const TapDescription&) = default;
};

struct AggregateTapEntry {
    std::string uuid;  // a tap's uuid
    bool driftCompensation = false;
    friend bool operator==(const AggregateTapEntry&, const AggregateTapEntry&) = default;
};

struct AggregateDescription {
    std::string name;
    std::string uid;
    bool isPrivate = true;
    bool tapAutoStart = false;
    std::optional<std::string> masterUID;       // clock master: the real output device's UID
    std::vector<std::string> subdeviceUIDs;     // devices whose output the aggregate drives
    std::vector<AggregateTapEntry> taps;        // taps that are the aggregate's input
    friend bool operator==(const AggregateDescription&, const AggregateDescription&) = default;
};

// The buffers of one I/O cycle. PipeWire hands every channel as its own Float32 buffer, so the
// layer delivers two mono buffers (left, right); one interleaved stereo buffer is also a valid
// layout for code that builds lists itself. The buffer is the real-time code's one type, so the
// sessions read a cycle's list in place instead of copying it.
using AudioBuffer = sound::AudioBuffer;

constexpr std::uint32_t kMaxBuffers = 2;

struct AudioBufferList {
    std::uint32_t numberBuffers = 0;
    AudioBuffer buffers[kMaxBuffers];
};

// Zeroes every buffer whose data pointer is set, over its whole byte size.
void fillSilence(AudioBufferList* list) noexcept;

constexpr std::uint32_t kTimeStampHostTimeValid = 2;

struct AudioTimeStamp {
    std::uint64_t hostTime = 0;  // nanoseconds of the monotonic clock
    std::uint32_t flags = 0;
};

// An I/O block: now, input list, input time, output list, output time. Runs on the real-time thread.
using IOBlock = std::function<void(const AudioTimeStamp& now, const AudioBufferList* input,
                                   const AudioTimeStamp* inputTime, AudioBufferList* output,
                                   const AudioTimeStamp* outputTime)>;

// The answer of a read: a status and, when the status is 0, the value.
template <typename T>
struct Read {
    Status status = kStatusOK;
    T value{};
    bool ok() const { return status == kStatusOK; }
    static Read failure(Status status) { return Read{status, T{}}; }
};

}  // namespace quorvin::platform::audio
