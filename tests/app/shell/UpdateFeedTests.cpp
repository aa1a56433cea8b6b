#include "app/shell/UpdateFeed.h"

#include <gtest/gtest.h>
#include <memory>
#include <openssl/evp.h>

namespace quorvin::shell {
namespace {

using nlohmann::json;

const std::string kKey32 = QByteArray(32, 'k').toBase64().toStdString();

struct FeedCase {
    const char* name;
    json info;
    bool valid;
};

class FeedConfiguration : public ::testing::TestWithParam<FeedCase> {};

TEST_P(FeedConfiguration, acceptsOnlyAnHttpsPathAndA32ByteKey) {
    EXPECT_EQ(updateFeedConfigurationIsValid(GetParam().info), GetParam().valid);
}

json feed(const std::string& url, const json& key = kKey32) {
    return json{{kFeedURLKey, url}, {kPublicEDKeyKey, key}};
}

INSTANTIATE_TEST_SUITE_P(
    Table, FeedConfiguration,
    ::testing::Values(
        FeedCase{"plain", feed("https://updates.example.com/quorvin/appcast.xml"), true},
        FeedCase{"withPort", feed("https://127.0.0.1:8443/appcast.xml"), true},
        FeedCase{"http", feed("http://updates.example.com/appcast.xml"), false},
        FeedCase{"upperCaseScheme", feed("HTTPS://updates.example.com/appcast.xml"), false},
        FeedCase{"emptyPath", feed("https://updates.example.com"), false},
        FeedCase{"emptyQuery", feed("https://updates.example.com/appcast.xml?"), false},
        FeedCase{"query", feed("https://updates.example.com/appcast.xml?channel=beta"), false},
        FeedCase{"fragment", feed("https://updates.example.com/appcast.xml#top"), false},
        FeedCase{"user", feed("https://me@updates.example.com/appcast.xml"), false},
        FeedCase{"userAndPassword", feed("https://me:secret@updates.example.com/appcast.xml"), false},
        FeedCase{"emptyUser", feed("https://@updates.example.com/appcast.xml"), false},
        FeedCase{"noHost", feed("https:///appcast.xml"), false},
        FeedCase{"notAURL", feed("https://exa mple.com/a"), false},
        FeedCase{"key31Bytes", feed("https://u.example.com/a", QByteArray(31, 'k').toBase64().toStdString()), false},
        FeedCase{"key33Bytes", feed("https://u.example.com/a", QByteArray(33, 'k').toBase64().toStdString()), false},
        FeedCase{"keyWithLineBreak", feed("https://u.example.com/a", kKey32.substr(0, 20) + "\n" + kKey32.substr(20)),
                 false},
        FeedCase{"keyWithoutPadding", feed("https://u.example.com/a", kKey32.substr(0, kKey32.size() - 1)), false},
        FeedCase{"keyNotText", feed("https://u.example.com/a", 32), false},
        FeedCase{"noKey", json{{kFeedURLKey, "https://u.example.com/a"}}, false},
        FeedCase{"noFeed", json{{kPublicEDKeyKey, kKey32}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateVersions, compareNumbersAsNumbers) {
    const std::tuple<const char*, const char*, int> cases[] = {
        {"1.10", "1.9", 1}, {"1.0", "1", 0}, {"2", "10", -1}, {"1.0.1", "1.0", 1},
        {"0.2.0", "0.1.9", 1}, {"1.0.1", "1.0.beta", 1}, {"1.0b2", "1.0b10", -1}, {"15", "15", 0},
    };
    for (const auto& [a, b, order] : cases) {
        EXPECT_EQ(compareVersions(a, b), order) << a << " vs " << b;
        EXPECT_EQ(compareVersions(b, a), -order) << b << " vs " << a;
    }
}

TEST(Appcast, keepsHttpsItemsWithAVersionAndPicksTheNewestAboveOurs) {
    const QByteArray signature = QByteArray(64, 's').toBase64();
    const QByteArray xml = R"(<?xml version="1.0"?>
<rss xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle" version="2.0"><channel>
 <item><title>old</title><sparkle:version>3</sparkle:version>
  <enclosure url="https://u.example.com/q-3.tar.gz" sparkle:edSignature=")" + signature + R"(" length="10"/></item>
 <item><title>newest</title>
  <enclosure url="https://u.example.com/q-12.tar.gz" sparkle:version="12" sparkle:shortVersionString="1.2"
   sparkle:edSignature=")" + signature + R"(" length="20"/></item>
 <item><title>plain http</title>
  <enclosure url="http://u.example.com/q-99.tar.gz" sparkle:version="99"/></item>
 <item><title>bad signature text</title>
  <enclosure url="https://u.example.com/q-5.tar.gz" sparkle:version="5" sparkle:edSignature="not base64!"/></item>
 <item><title>no version</title><enclosure url="https://u.example.com/q.tar.gz"/></item>
</channel></rss>)";
    const auto items = parseAppcast(xml);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].displayVersion, "3");
    EXPECT_TRUE(items[2].edSignature.isEmpty());

    const auto newest = newestUpdate(items, "4");
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->version, "12");
    EXPECT_EQ(newest->displayVersion, "1.2");
    EXPECT_EQ(newest->url, "https://u.example.com/q-12.tar.gz");
    EXPECT_EQ(newest->edSignature, QByteArray(64, 's'));
    EXPECT_EQ(newest->length, 20);
    EXPECT_FALSE(newestUpdate(items, "12"));
    EXPECT_TRUE(parseAppcast("<rss><channel><item>").empty());
}

TEST(UpdateSignature, holdsOnlyForTheSignedBytesUnderTheSigningKey) {
    const auto generate = [] {
        EVP_PKEY* key = nullptr;
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
            EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
        EVP_PKEY_keygen_init(context.get());
        EVP_PKEY_keygen(context.get(), &key);
        return std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>(key, &EVP_PKEY_free);
    };
    const auto publicKey = [](EVP_PKEY* key) {
        QByteArray bytes(32, '\0');
        size_t size = 32;
        EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(bytes.data()), &size);
        return bytes;
    };
    const auto signer = generate();
    const auto stranger = generate();
    const QByteArray data("the update");
    QByteArray signature(64, '\0');
    size_t size = 64;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    ASSERT_EQ(EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, signer.get()), 1);
    ASSERT_EQ(EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                             reinterpret_cast<const unsigned char*>(data.data()), data.size()),
              1);

    EXPECT_TRUE(ed25519SignatureIsValid(data, signature, publicKey(signer.get())));
    EXPECT_FALSE(ed25519SignatureIsValid("the updatE", signature, publicKey(signer.get())));
    EXPECT_FALSE(ed25519SignatureIsValid(data, signature, publicKey(stranger.get())));
    EXPECT_FALSE(ed25519SignatureIsValid(data, signature.left(63), publicKey(signer.get())));
    EXPECT_FALSE(ed25519SignatureIsValid(data, QByteArray(), publicKey(signer.get())));
}

}  // namespace
}  // namespace quorvin::shell
