#pragma once
// Reads of one property of one audio-system object (global scope, main element). The audio system
// answers each read with a status, 0 on success, as the sessions' audio layer reports it; a failed
// read becomes the user-visible error "无法读取音频属性（错误代码已写入日志）", the status logged.
#include <cstdint>
#include <string>

namespace quorvin::sound {

// A property selector as the audio system names it: four characters packed big-end first.
constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

// What the readers need of the audio system.
class AudioPropertySource {
public:
    virtual ~AudioPropertySource() = default;
    virtual std::int32_t uint32Property(std::uint32_t object, std::uint32_t selector, std::uint32_t& value) const = 0;
    virtual std::int32_t doubleProperty(std::uint32_t object, std::uint32_t selector, double& value) const = 0;
    // Bundle identifiers, device identifiers and names.
    virtual std::int32_t stringProperty(std::uint32_t object, std::uint32_t selector, std::string& value) const = 0;
};

inline constexpr const char* kPropertyReadOperation = "读取音频属性";

// Each throws LabError in the status form when the read fails.
std::uint32_t readUInt32Property(const AudioPropertySource& source, std::uint32_t object, std::uint32_t selector);
double readDoubleProperty(const AudioPropertySource& source, std::uint32_t object, std::uint32_t selector);
std::string readObjectProperty(const AudioPropertySource& source, std::uint32_t object, std::uint32_t selector);

}  // namespace quorvin::sound
