/*
 * Joins an operation name and its signed status into one line, such as "start: OSStatus -50", and
 * wraps that line in a LabError.
 */
#include "app/sound/LabError.h"

namespace quorvin::sound {

std::string osStatusText(std::string_view operation, std::int32_t status) {
    std::string text(operation);
    text += ": OSStatus ";
    text += std::to_string(status);
    return text;
}

LabError osStatusError(std::string_view operation, std::int32_t status) {
    return LabError(osStatusText(operation, status));
}

}  // namespace quorvin::sound
