// A failure's description after a Chinese lead: the program's own texts pass, a system's or
// library's message becomes one Chinese sentence, also when it holds Chinese itself (a path under
// "~/文档"): ours are known by their type, not by their script.
#include "app/language/FailureText.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <functional>
#include <future>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;
using quorvin::language::describeFailure;

namespace {

// One failure to provoke: `fail` must throw, and `expected` is the whole description, compared
// exactly.
struct FailureCase {
    const char* name;
    std::function<void()> fail;
    std::string expected;
};

TEST(DescribeFailure, keepsOwnTextsAndTurnsSystemMessagesIntoOneSentence) {
    // The error code is captured by value because the returned function runs after this one has
    // ended.
    const auto fsError = [](std::errc code) {
        return [code] { throw fs::filesystem_error("replace a file that has several hard links", "/home/u/.claude/settings.json",
                                                   std::make_error_code(code)); };
    };
    // The error code or the exception's type decides the sentence. An errno without a sentence of
    // its own and a code from another category share one text, while exceptions that carry no code
    // are described as internal errors.
    const FailureCase cases[] = {
        {"own text", [] { throw quorvin::language::SentenceError("应用缺少终端连接文件。"); }, "应用缺少终端连接文件。"},
        {"permission", fsError(std::errc::permission_denied), "没有权限修改所需的文件或文件夹。"},
        {"full disk", fsError(std::errc::no_space_on_device), "磁盘空间不足。"},
        {"disk error", fsError(std::errc::io_error), "磁盘读写出错。"},
        {"too large", fsError(std::errc::file_too_large), "文件太大。"},
        {"hard links", fsError(std::errc::too_many_links), "文件有多个硬链接，为免拆开它们，未作替换。"},
        {"other errno", fsError(std::errc::device_or_resource_busy), "系统拒绝了这次操作，详情已写入日志。"},
        {"error of another category", [] { throw std::system_error(std::make_error_code(std::future_errc::broken_promise)); },
         "系统拒绝了这次操作，详情已写入日志。"},
        {"programmer English", [] { throw std::invalid_argument("telemetry token must be 64 lowercase hexadecimal digits"); },
         "发生内部错误，详情已写入日志。"},
        {"system error on a Chinese path",
         [] { throw fs::filesystem_error("cannot write file", "/home/u/文档/plugins/marketplace.json",
                                         std::make_error_code(std::errc::permission_denied)); },
         "没有权限修改所需的文件或文件夹。"},
        {"library message quoting Chinese", [] { throw std::out_of_range("key '名前' not found"); },
         "发生内部错误，详情已写入日志。"},
    };
    for (const auto& [name, fail, expected] : cases) {
        // Caught by the common base, so describeFailure() has to tell the kinds apart by the
        // object's real type.
        try {
            fail();
            // Reached when nothing was thrown; it marks the test failed but lets the remaining
            // cases run.
            ADD_FAILURE() << name << " did not throw";
        } catch (const std::exception& error) {
            EXPECT_EQ(describeFailure(error, "Tests"), expected) << name;
        }
    }
    // The overload for a message with a separate code: ENOSPC gives the same sentence as the
    // exception with no_space_on_device.
    EXPECT_EQ(describeFailure("No space left on device", std::error_code(ENOSPC, std::generic_category()), "Tests"),
              "磁盘空间不足。");
    // The Chinese folder name in the message changes nothing; the code still decides.
    EXPECT_EQ(describeFailure("rename /home/u/文档/.bashrc: No space left on device",
                              std::error_code(ENOSPC, std::generic_category()), "Tests"),
              "磁盘空间不足。");
}

}  // namespace
