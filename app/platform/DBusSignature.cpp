/*
 * Compares the signature a D-Bus message or value really has with the one its reader expects, and
 * answers true only on an exact match. carriesSignature() judges a whole message, valueCarries() a
 * single value by way of signatureOf(), and both pass a mismatch to reportWrongSignature(), whose
 * record of past reports is shared by the whole process.
 */
#include "app/platform/DBusSignature.h"

#include "app/platform/Logging.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace quorvin::platform {

bool carriesSignature(const QDBusMessage& message, const char* expected, const char* peer, const char* kind) {
    if (message.type() != QDBusMessage::ReplyMessage && message.type() != QDBusMessage::SignalMessage) return false;
    if (message.signature() == QLatin1String(expected)) return true;
    reportWrongSignature(peer, kind, message.signature(), expected);
    return false;
}

QString signatureOf(const QVariant& value) {
    // An unread container knows its signature only from its own content, so it is asked directly
    // rather than looked up by C++ type.
    if (value.metaType() == QMetaType::fromType<QDBusArgument>()) return value.value<QDBusArgument>().currentSignature();
    if (value.metaType() == QMetaType::fromType<QDBusVariant>()) return QStringLiteral("v");
    if (!value.isValid()) return {};
    return QString::fromLatin1(QDBusMetaType::typeToSignature(value.metaType()));
}

bool valueCarries(const QVariant& value, const char* expected, const char* peer, const char* kind) {
    const auto received = signatureOf(value);
    if (received == QLatin1String(expected)) return true;
    reportWrongSignature(peer, kind, received, expected);
    return false;
}

void reportWrongSignature(const char* peer, const char* kind, const QString& received, const char* expected) {
    static std::mutex mutex;
    static std::set<std::pair<std::string, std::string>> reported;
    {
        const std::lock_guard lock(mutex);
        // The signatures are not part of the key: a second, different wrong signature from the
        // same peer and kind stays silent.
        if (!reported.emplace(peer, kind).second) return;
    }
    qCWarning(logCategory("DBus")).noquote().nospace()
        << peer << " sent " << kind << " as \"" << received << "\" instead of \"" << expected
        << "\"; ignored (said once)";
}

}  // namespace quorvin::platform
