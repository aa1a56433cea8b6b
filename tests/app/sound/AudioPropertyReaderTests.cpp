/*
 * Checks that the property readers return the source's value on status zero and otherwise throw a
 * LabError with a worded description, while the number goes to the log. A fake source supplies
 * fixed values and one settable status, which the failure loop changes before it calls the three
 * readers in turn. The log lines are caught by a Qt message handler that is installed for the loop
 * and put back afterwards.
 */
#include "app/sound/AudioPropertyReader.h"
#include "app/sound/LabError.h"

#include <gtest/gtest.h>
#include <QString>
#include <QtGlobal>
#include <vector>
#include <map>

using namespace quorvin::sound;

namespace {

// Writes a valid value even when the status is a failure, so a reader that ignored the status
// would return something plausible and be caught by the missing exception.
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
    // The first character lands in the highest byte: n, s, r and t are 6E, 73, 72 and 74.
    EXPECT_EQ(fourCharCode("nsrt"), 0x6E737274u);

    // The user reads what failed in words; the status, as a signed decimal number, goes to the log.
    const std::string text = "无法读取音频属性（错误代码已写入日志）";
    // The status must be printed as signed: 0xFFFFD58C reads as -10868, and 0x80000000 as the
    // lowest 32-bit value.
    const std::map<std::int32_t, std::string> statuses = {
        {-50, "读取音频属性: status -50"},
        {static_cast<std::int32_t>(0x80000000u), "读取音频属性: status -2147483648"},
        {static_cast<std::int32_t>(0xFFFFD58Cu), "读取音频属性: status -10868"},
        {0x77686F3F, "读取音频属性: status 2003332927"},
    };
    // Static because a Qt message handler is a plain function pointer, and a lambda converts to
    // one only if it captures nothing.
    static std::vector<std::string> logged;
    const auto previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { logged.push_back(message.toStdString()); });
    for (const auto& [status, logLine] : statuses) {
        logged.clear();
        properties.status = status;
        // The unary plus turns each lambda into a function pointer; without it the three would
        // have different types and could not share one initializer list.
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
            EXPECT_EQ(logged.back(), logLine);
        }
    }
    // The handler applies to the whole process, so leaving it in place would swallow the messages
    // of later tests.
    qInstallMessageHandler(previous);
}
