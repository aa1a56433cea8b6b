#include "app/language/FailureText.h"

#include "app/language/Localize.h"
#include "app/platform/Logging.h"

#include <cerrno>
#include <filesystem>

namespace quorvin::language {
namespace {

// True when the UTF-8 text holds a CJK ideograph: a text written for the user.
bool hasChineseText(std::string_view text) {
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0xE3 || lead > 0xE9) continue;
        const char32_t code = ((lead & 0x0F) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3F) << 6) |
                              (static_cast<unsigned char>(text[i + 2]) & 0x3F);
        if (code >= 0x3400 && code <= 0x9FFF) return true;
    }
    return false;
}

const char* sentenceFor(std::error_code code) {
    if (!code) return "发生内部错误，详情已写入日志。";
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
    return composeText("未能保存更改：无法写入 %@。", {preferencesFile});
}

std::string describeFailure(std::string_view detail, std::error_code code, std::string_view category) {
    if (hasChineseText(detail)) {
        // A text of ours that already names the fault in words: the system's own message still
        // belongs in the log.
        if (code) qCWarning(platform::logCategory(category)).noquote() << QString::fromStdString(code.message());
        return std::string(detail);
    }
    qCWarning(platform::logCategory(category)).noquote() << QString::fromUtf8(detail.data(), static_cast<qsizetype>(detail.size()));
    return sentenceFor(code);
}

std::string describeFailure(const std::exception& error, std::string_view category) {
    const auto* systemError = dynamic_cast<const std::system_error*>(&error);
    const auto* fileError = dynamic_cast<const std::filesystem::filesystem_error*>(&error);
    if (fileError && fileError->code() && hasChineseText(error.what())) {
        // Our sentence names the file already; the log gets the system's words and the whole path.
        qCWarning(platform::logCategory(category)).noquote()
            << QString::fromStdString(fileError->code().message() + " [" + fileError->path1().string() + "]");
        return error.what();
    }
    return describeFailure(error.what(), systemError ? systemError->code() : std::error_code(), category);
}

}  // namespace quorvin::language
