#include "app/sound/AudioPropertyReader.h"
#include "app/sound/LabError.h"

#include <gtest/gtest.h>
#include <map>

using namespace quorvin::sound;

namespace {

class FakeProperties : public AudioPropertySource {
public:
    std::int32_t status = 0;
    std::int32_t uint32Property(std::uint32_t, std::uint32_t, std::uint32_t& value) const override {
        value = 512;
        return status;
    }
    std::int32_t doubleProperty(std::uint32_t, std::uint32_t, double& value) const override {
        value = 48000;
        return status;
    }
    std::int32_t stringProperty(std::uint32_t, std::uint32_t, std::string& value) const override {
        value = "alsa_output.pci";
        return status;
    }
};

}  // namespace

TEST(AudioPropertyReader, returnsValuesAndThrowsTheStatusFormOnFailure) {
    FakeProperties properties;
    EXPECT_EQ(readUInt32Property(properties, 1, fourCharCode("fsiz")), 512u);
    EXPECT_EQ(readDoubleProperty(properties, 1, fourCharCode("nsrt")), 48000.0);
    EXPECT_EQ(readObjectProperty(properties, 1, fourCharCode("uid ")), "alsa_output.pci");
    EXPECT_EQ(fourCharCode("nsrt"), 0x6E737274u);

    const std::map<std::int32_t, std::string> statuses = {
        {-50, "读取音频属性: OSStatus -50"},
        {static_cast<std::int32_t>(0x80000000u), "读取音频属性: OSStatus -2147483648"},
        {static_cast<std::int32_t>(0xFFFFD58Cu), "读取音频属性: OSStatus -10868"},
        {0x77686F3F, "读取音频属性: OSStatus 2003332927"},
    };
    for (const auto& [status, text] : statuses) {
        properties.status = status;
        for (const auto& read : {+[](const FakeProperties& p) { readUInt32Property(p, 1, 2); },
                                 +[](const FakeProperties& p) { readDoubleProperty(p, 1, 2); },
                                 +[](const FakeProperties& p) { readObjectProperty(p, 1, 2); }}) {
            try {
                read(properties);
                ADD_FAILURE() << "no error for status " << status;
            } catch (const LabError& error) {
                EXPECT_EQ(error.description, text);
                EXPECT_STREQ(error.what(), text.c_str());
            }
        }
    }
}
