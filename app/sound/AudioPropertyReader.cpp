/*
 * Three typed readers share one template that turns a status and an out-parameter into a returned
 * value or a thrown error.
 */
#include "app/sound/AudioPropertyReader.h"

#include "app/sound/LabError.h"

namespace quorvin::sound {

namespace {

// Value must be named by the caller, as it cannot be deduced from the lambda; Read is deduced.
template <typename Value, typename Read>
Value readChecked(Read read) {
    Value value{};
    // Any nonzero status throws, whatever its sign, so a value left behind by a failed read never
    // reaches the caller.
    if (const std::int32_t status = read(value); status != 0) {
        throw osStatusError(kPropertyReadOperation, status);
    }
    return value;
}

}  // namespace

std::uint32_t readUInt32Property(const AudioPropertySource& source, std::uint32_t object, std::uint32_t selector) {
    return readChecked<std::uint32_t>([&](std::uint32_t& v) { return source.uint32Property(object, selector, v); });
}

double readDoubleProperty(const AudioPropertySource& source, std::uint32_t object, std::uint32_t selector) {
    return readChecked<double>([&](double& v) { return source.doubleProperty(object, selector, v); });
}

std::string readObjectProperty(const AudioPropertySource& source, std::uint32_t object, std::uint32_t selector) {
    return readChecked<std::string>([&](std::string& v) { return source.stringProperty(object, selector, v); });
}

}  // namespace quorvin::sound
