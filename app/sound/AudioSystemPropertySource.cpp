/*
 * Translates four-character selectors into calls of the audio system's typed getters and hands
 * back their status unchanged. Each method knows just the selectors of its own value type, so a
 * valid selector sent to the wrong method gets kStatusUnknownProperty, which the readers turn into
 * an error.
 */
#include "app/sound/AudioSystemPropertySource.h"

namespace quorvin::sound {

using namespace platform::audio;

namespace {
// T is the getter's type and V the caller's; the cast bridges them where they differ.
template <typename T, typename V>
std::int32_t deliver(const Read<T>& read, V& value) {
    // A failed read leaves the caller's value untouched, so the status must be checked before the
    // value is used.
    if (read.ok()) value = static_cast<V>(read.value);
    return read.status;
}
}  // namespace

std::int32_t AudioSystemPropertySource::uint32Property(std::uint32_t object, std::uint32_t selector,
                                                       std::uint32_t& value) const {
    switch (selector) {
    case fourCharCode("ppid"): return deliver(m_system.processPID(object), value);
    // The default output belongs to the whole system, so object is ignored for this selector.
    case fourCharCode("dOut"): return deliver(m_system.defaultOutputDevice(), value);
    case fourCharCode("fsiz"): return deliver(m_system.bufferFrameSize(object), value);
    case fourCharCode("tran"): return deliver(m_system.transportType(object), value);
    case fourCharCode("livn"): return deliver(m_system.deviceIsAlive(object), value);
    case fourCharCode("goin"): return deliver(m_system.deviceIsRunning(object), value);
    case fourCharCode("sdir"): return deliver(m_system.streamDirection(object), value);
    default: return kStatusUnknownProperty;
    }
}

std::int32_t AudioSystemPropertySource::doubleProperty(std::uint32_t object, std::uint32_t selector, double& value) const {
    if (selector == fourCharCode("nsrt")) return deliver(m_system.nominalSampleRate(object), value);
    return kStatusUnknownProperty;
}

std::int32_t AudioSystemPropertySource::stringProperty(std::uint32_t object, std::uint32_t selector,
                                                       std::string& value) const {
    switch (selector) {
    case fourCharCode("pbid"): return deliver(m_system.processBundleID(object), value);
    // The trailing space is part of the selector: fourCharCode takes exactly four characters plus
    // the terminator, so a three-letter literal would not compile.
    case fourCharCode("uid "): return deliver(m_system.deviceUID(object), value);
    case fourCharCode("lnam"): return deliver(m_system.objectName(object), value);
    default: return kStatusUnknownProperty;
    }
}

}  // namespace quorvin::sound
