/*
 * Sorts failures into what the user reads and what the log keeps. Caught exceptions are told apart
 * by type: those marked OwnSentence keep their what(), the others get a sentence picked by
 * sentenceFor() from their error code.
 */
#include "app/language/FailureText.h"

#include "app/language/Localize.h"
#include "app/platform/Logging.h"

#include <cerrno>
#include <filesystem>

namespace quorvin::language {
namespace {

const char* sentenceFor(std::error_code code) {
    if (!code) return "发生内部错误，详情已写入日志。";
    // On Linux both of these categories count in errno values; the same number in another category
    // can mean something else, so it must not reach the switch.
    if (code.category() != std::generic_category() && code.category() != std::system_category())
        return "系统拒绝了这次操作，详情已写入日志。";
    switch (code.value()) {
    case EACCES:
    case EPERM: return "没有权限修改所需的文件或文件夹。";
    case ENOSPC:
    case EDQUOT: return "磁盘空间不足。";
    case EROFS: return "所需的文件夹位于只读文件系统上。";
    case EIO: return "磁盘读写出错。";
    case EFBIG: return "文件太大。";
    case ENOENT:
    case ENOTDIR: return "找不到所需的文件或文件夹。";
    case EEXIST: return "同名的文件已存在。";
    case EMLINK: return "文件有多个硬链接，为免拆开它们，未作替换。";
    case ELOOP: return "路径中有符号链接，未作更改。";
    case EADDRINUSE: return "所需的端口已被其他程序占用。";
    default: return "系统拒绝了这次操作，详情已写入日志。";
    }
}

}  // namespace

std::string faultSentence(std::error_code code) { return sentenceFor(code); }

std::string unsavedChangeText(std::string_view preferencesFile) {
    // The path is filled in here already, so a later translation has to match the whole sentence
    // against a table format.
    return composeText("未能保存更改：无法写入 %@。", {preferencesFile});
}

std::string describeFailure(std::string_view detail, std::error_code code, std::string_view category) {
    // A string_view need not end in a null character, hence the explicit length.
    qCWarning(platform::logCategory(category)).noquote() << QString::fromUtf8(detail.data(), static_cast<qsizetype>(detail.size()));
    return sentenceFor(code);
}

std::string describeOwnFailure(std::string_view sentence, std::error_code code, std::string_view category) {
    // The sentence names the fault in words already; the system's own message belongs in the log.
    if (code) qCWarning(platform::logCategory(category)).noquote() << QString::fromStdString(code.message());
    return std::string(sentence);
}

std::string describeFailure(const std::exception& error, std::string_view category) {
    const auto* systemError = dynamic_cast<const std::system_error*>(&error);
    // An exception without a code gets the zero code, which sentenceFor() answers with its general
    // sentence.
    const std::error_code code = systemError ? systemError->code() : std::error_code();
    // OwnSentence does not derive from std::exception; the dynamic_cast crosses over to it through
    // the object's real type.
    if (dynamic_cast<const OwnSentence*>(&error) != nullptr) {
        // A file error of ours names the file in short; the log gets the whole path.
        if (const auto* fileError = dynamic_cast<const std::filesystem::filesystem_error*>(&error); fileError && code) {
            qCWarning(platform::logCategory(category)).noquote()
                << QString::fromStdString(code.message() + " [" + fileError->path1().string() + "]");
            return error.what();
        }
        return describeOwnFailure(error.what(), code, category);
    }
    return describeFailure(error.what(), code, category);
}

}  // namespace quorvin::language
