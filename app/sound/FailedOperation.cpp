// A failed call of the audio system as the user reads it; kept apart from the error itself, which the
// presentation's real-time sources use without the translator.
#include "app/sound/LabError.h"

#include "app/language/Localize.h"
#include "app/platform/Logging.h"

namespace quorvin::sound {

std::string osStatusText(std::string_view operation, std::int32_t status) {
    qCWarning(platform::logCategory("Sound")).noquote()
        << QStringLiteral("%1: status %2")
               .arg(QString::fromUtf8(operation.data(), static_cast<qsizetype>(operation.size())))
               .arg(status);
    return language::composeText(kFailedOperationFormat, {operation});
}

LabError osStatusError(std::string_view operation, std::int32_t status) {
    return LabError(osStatusText(operation, status));
}

}  // namespace quorvin::sound
