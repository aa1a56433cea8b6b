/*
 * Works out from given data alone whether a feed offers an update and whether a download matches
 * its signature; nothing here touches the network or keeps state between calls. parseAppcast()
 * builds the item list, newestUpdate() picks from it with compareVersions(), and
 * ed25519SignatureIsValid() judges the bytes fetched for the chosen item. decodeStrictBase64()
 * serves both the bundle's public key and the feed's signatures, and its callers check the decoded
 * length themselves. Bad input is answered with false, nullopt, a skipped item or an empty
 * signature.
 */
#include "app/shell/UpdateFeed.h"

#include <QUrl>
#include <QXmlStreamReader>
#include <memory>
#include <openssl/evp.h>

namespace quorvin::shell {
namespace {

constexpr int kPublicKeyBytes = 32;
constexpr int kSignatureBytes = 64;

bool isHttpsURLWithHostAndPathOnly(const QString& text) {
    // The scheme is compared as written: QUrl would lower-case it.
    if (!text.startsWith(QStringLiteral("https://"))) return false;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return false;
    // An '@' in the authority is a user part, even an empty one.
    const auto authorityEnd = text.indexOf(QLatin1Char('/'), 8);
    const auto authority = text.mid(8, authorityEnd < 0 ? -1 : authorityEnd - 8);
    if (authority.contains(QLatin1Char('@'))) return false;
    return !url.host().isEmpty() && !url.path().isEmpty() && !url.hasQuery() && !url.hasFragment();
}

}  // namespace

std::optional<QByteArray> decodeStrictBase64(const QString& text) {
    const auto bytes = text.toLatin1();
    // toLatin1() puts '?' for a character outside Latin-1, which the loop below rejects. Empty
    // text passes and decodes to an empty array, so callers must check the size.
    if (bytes.size() % 4 != 0 || text.size() != bytes.size()) return std::nullopt;
    for (const char c : bytes)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=')) return std::nullopt;
    // A '=' in the wrong place gets through the loop and is caught by the decoder's abort option.
    auto decoded = QByteArray::fromBase64Encoding(bytes, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return *decoded;
}

bool updateFeedConfigurationIsValid(const nlohmann::json& info) {
    if (!info.is_object()) return false;
    const auto feed = info.find(kFeedURLKey);
    const auto key = info.find(kPublicEDKeyKey);
    if (feed == info.end() || key == info.end() || !feed->is_string() || !key->is_string()) return false;
    if (!isHttpsURLWithHostAndPathOnly(QString::fromStdString(feed->get<std::string>()))) return false;
    const auto decoded = decodeStrictBase64(QString::fromStdString(key->get<std::string>()));
    return decoded && decoded->size() == kPublicKeyBytes;
}

std::vector<AppcastItem> parseAppcast(const QByteArray& xml) {
    std::vector<AppcastItem> items;
    QXmlStreamReader reader(xml);
    std::optional<AppcastItem> item;
    // A syntax error also ends this loop: items closed before it are kept, the open one is
    // dropped.
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            // name() leaves out the namespace prefix, so elements match under any prefix.
            const auto name = reader.name();
            if (name == QLatin1String("item")) {
                item = AppcastItem{};
            } else if (item && name == QLatin1String("version")) {
                // The element wins over the enclosure's attribute in either order: it assigns
                // outright, while the attribute below fills only an empty version.
                item->version = reader.readElementText().trimmed();
            } else if (item && name == QLatin1String("shortVersionString")) {
                item->displayVersion = reader.readElementText().trimmed();
            } else if (item && name == QLatin1String("enclosure")) {
                const auto attributes = reader.attributes();
                item->url = attributes.value(QLatin1String("url")).toString();
                for (const auto& attribute : attributes) {
                    const auto local = attribute.name();
                    if (local == QLatin1String("version") && item->version.isEmpty())
                        item->version = attribute.value().toString();
                    else if (local == QLatin1String("shortVersionString") && item->displayVersion.isEmpty())
                        item->displayVersion = attribute.value().toString();
                    else if (local == QLatin1String("edSignature")) {
                        const auto signature = decodeStrictBase64(attribute.value().toString());
                        // A signature of any other length is left empty and the item stays in the
                        // list, so if it is the newest the checker reports a failure instead of
                        // passing over the version.
                        item->edSignature = signature && signature->size() == kSignatureBytes ? *signature : QByteArray();
                    } else if (local == QLatin1String("length"))
                        item->length = attribute.value().toLongLong();
                }
            }
        } else if (token == QXmlStreamReader::EndElement && reader.name() == QLatin1String("item") && item) {
            if (item->displayVersion.isEmpty()) item->displayVersion = item->version;
            const QUrl url(item->url, QUrl::StrictMode);
            if (!item->version.isEmpty() && url.isValid() && url.scheme() == QLatin1String("https") &&
                !url.host().isEmpty())
                items.push_back(std::move(*item));
            item.reset();
        }
    }
    return items;
}

int compareVersions(const QString& a, const QString& b) {
    // Split into runs of digits and runs of anything else but separators.
    const auto runs = [](const QString& text) {
        QStringList parts;
        QString run;
        bool digits = false;
        for (const QChar c : text) {
            const bool separator = c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('_');
            // "1.0b2" becomes 1, 0, b, 2: a run ends at a separator or where digits meet other
            // characters. Repeated separators add no empty run.
            if (separator || (!run.isEmpty() && c.isDigit() != digits)) {
                if (!run.isEmpty()) parts << run;
                run.clear();
            }
            if (!separator) {
                digits = c.isDigit();
                run += c;
            }
        }
        if (!run.isEmpty()) parts << run;
        return parts;
    };
    const auto left = runs(a);
    const auto right = runs(b);
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        // The shorter version is filled up with zeros, so "1.0" equals "1.0.0", and "1.0" against
        // "1.0.beta" compares 0 with beta and is newer.
        const auto l = i < left.size() ? left[i] : QStringLiteral("0");
        const auto r = i < right.size() ? right[i] : QStringLiteral("0");
        bool leftNumber = false, rightNumber = false;
        const auto ln = l.toULongLong(&leftNumber);
        const auto rn = r.toULongLong(&rightNumber);
        if (leftNumber && rightNumber) {
            if (ln != rn) return ln < rn ? -1 : 1;
        } else if (leftNumber != rightNumber) {
            return leftNumber ? 1 : -1;  // "1.0.1" is newer than "1.0.beta"
        } else if (const auto order = l.compare(r); order != 0) {
            return order < 0 ? -1 : 1;
        }
    }
    return 0;
}

std::optional<AppcastItem> newestUpdate(const std::vector<AppcastItem>& items, const QString& currentVersion) {
    std::optional<AppcastItem> newest;
    for (const auto& item : items) {
        if (compareVersions(item.version, currentVersion) <= 0) continue;
        // Only a strictly newer item replaces the choice, so the first of several equal versions
        // is kept.
        if (!newest || compareVersions(item.version, newest->version) > 0) newest = item;
    }
    return newest;
}

bool ed25519SignatureIsValid(const QByteArray& data, const QByteArray& signature, const QByteArray& publicKey) {
    // The lengths are checked first because the key is passed on as a bare pointer with a fixed
    // size of 32.
    if (signature.size() != kSignatureBytes || publicKey.size() != kPublicKeyBytes) return false;
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(publicKey.constData()), kPublicKeyBytes),
        &EVP_PKEY_free);
    if (!key) return false;
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // No digest is named because Ed25519 does its own hashing and takes the message in one call.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // A failure can come back as 0 or as a negative number, so only exactly 1 counts as valid.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            static_cast<size_t>(signature.size()),
                            reinterpret_cast<const unsigned char*>(data.constData()),
                            static_cast<size_t>(data.size())) == 1;
}

}  // namespace quorvin::shell
