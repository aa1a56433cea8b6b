#pragma once
// The one error of the sound subsystem. Its text is shown to the user unchanged, so every failure
// names what happened in a sentence of its own or in the status form "<operation>: OSStatus <n>".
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

// "<operation>: OSStatus <status>", the status as a signed 32-bit decimal number.
std::string osStatusText(std::string_view operation, std::int32_t status);
LabError osStatusError(std::string_view operation, std::int32_t status);

}  // namespace quorvin::sound
