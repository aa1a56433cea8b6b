#pragma once
// The pure parts of checking for updates: whether the bundle's feed configuration is sound, the
// appcast's items, comparing versions, and the Ed25519 signature of a download.
#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace quorvin::shell {

// The Info keys the update checker reads.
inline constexpr const char* kFeedURLKey = "SUFeedURL";
inline constexpr const char* kPublicEDKeyKey = "SUPublicEDKey";
inline constexpr const char* kBundleVersionKey = "CFBundleVersion";

// The feed URL is https with a host and a path and nothing else (no user, password, query or
// fragment); the public key is standard Base64 of exactly 32 bytes.
bool updateFeedConfigurationIsValid(const nlohmann::json& info);

// Strict standard Base64 (padding required, no line breaks or other characters); nullopt otherwise.
std::optional<QByteArray> decodeStrictBase64(const QString& text);

struct AppcastItem {
    QString version;         // compared with the bundle's version
    QString displayVersion;  // shown to the user; the version when the feed gives none
    QString url{};           // the download, https only
    QByteArray edSignature{};  // 64 bytes, decoded; empty when the feed gave none or it was malformed
    qint64 length = 0;       // announced size in bytes, 0 when not given
};

// The items of an RSS appcast whose enclosure is an https download with a version. Never throws.
std::vector<AppcastItem> parseAppcast(const QByteArray& xml);

// Negative, zero or positive as `a` is older than, the same as, or newer than `b`; numbers are
// compared as numbers ("1.10" is newer than "1.9"), other runs as text.
int compareVersions(const QString& a, const QString& b);

// The newest item newer than `currentVersion`; nullopt when none is.
std::optional<AppcastItem> newestUpdate(const std::vector<AppcastItem>& items, const QString& currentVersion);

// Whether `signature` is a valid Ed25519 signature of `data` under the 32-byte `publicKey`.
bool ed25519SignatureIsValid(const QByteArray& data, const QByteArray& signature, const QByteArray& publicKey);

}  // namespace quorvin::shell
