#pragma once
// The one error of the sound subsystem. Its text is shown to the user (translated where it is
// shown), so every failure names what happened in a sentence of its own; a failed call of the audio
// system says in words which step failed, and its status code goes to the log.
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace quorvin::sound {

class LabError : public std::exception {
public:
    explicit LabError(std::string description) : description(std::move(description)) {}
    const char* what() const noexcept override { return description.c_str(); }
    friend bool operator==(const LabError& a, const LabError& b) { return a.description == b.description; }

    std::string description;
};

// "无法<operation>（错误代码已写入日志）"; the log gets "<operation>: status <n>", the status as
// a signed 32-bit decimal number.
inline constexpr const char* kFailedOperationFormat = "无法%@（错误代码已写入日志）";
std::string osStatusText(std::string_view operation, std::int32_t status);
LabError osStatusError(std::string_view operation, std::int32_t status);

}  // namespace quorvin::sound
