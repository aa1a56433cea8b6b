#include "app/support/ReceiverToken.h"

#include "app/support/AtomicFile.h"
#include "app/support/BoundedRead.h"
#include "app/support/Sha256.h"
#include "app/support/Uuid.h"
#include "app/support/XdgPaths.h"

#include <sys/stat.h>
#include <unistd.h>
#include <array>
#include <cerrno>

namespace quorvin::support {
namespace {

constexpr mode_t kTokenFileMode = 0600;

std::optional<std::string> newTokenText() {
    std::array<unsigned char, kReceiverTokenBytes> bytes{};
    if (!randomBytes(bytes.data(), bytes.size())) return std::nullopt;
    return hexLower(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Places the token only when no file exists yet: it is written to a private temporary file and
// hard-linked into place, which fails when another process created the token first.
enum class CreateOutcome { created, alreadyExists, failed };

CreateOutcome createExclusively(const std::string& path, const std::string& token) {
    const auto created = createFileExclusively(path, token, {.mode = kTokenFileMode});
    if (created) return CreateOutcome::created;
    return created.failedStep == "link" && created.error == EEXIST ? CreateOutcome::alreadyExists : CreateOutcome::failed;
}

std::optional<std::string> tokenFromFileText(std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!isReceiverTokenText(text)) return std::nullopt;
    return text;
}

}  // namespace

std::string receiverTokenPath() {
    return joinPath(applicationSupportDirectory(), std::string(kReceiverTokenFileName));
}

bool isReceiverTokenText(std::string_view text) {
    return text.size() == kReceiverTokenBytes * 2 && isLowercaseHex(text);
}

namespace {

std::optional<std::string> tokenInFile(const std::string& path) {
    if (!ensurePrivateDirectory(applicationSupportDirectory())) return std::nullopt;
    // Two rounds: a concurrent first start may create the file between our read and our link.
    for (int round = 0; round < 2; ++round) {
        const auto read = readFileBounded(path, {.maximumBytes = 4096, .refuseSymlink = true});
        if (read) {
            if (auto token = tokenFromFileText(*read.contents)) {
                struct stat info {};
                if (::lstat(path.c_str(), &info) == 0 && (info.st_mode & 07777) != kTokenFileMode)
                    ::chmod(path.c_str(), kTokenFileMode);
                return token;
            }
            // A damaged token file is replaced whole; clients read the file again on each use.
            auto token = newTokenText();
            if (!token || !writeFileAtomically(path, *token, {.mode = kTokenFileMode})) return std::nullopt;
            return token;
        }
        if (read.error != BoundedReadError::notFound) return std::nullopt;
        auto token = newTokenText();
        if (!token) return std::nullopt;
        switch (createExclusively(path, *token)) {
            case CreateOutcome::created:
                return token;
            case CreateOutcome::alreadyExists:
                continue;
            case CreateOutcome::failed:
                return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> receiverToken() {
    return tokenInFile(receiverTokenPath());
}

std::string telemetryTokenPath() {
    return joinPath(applicationSupportDirectory(), std::string(kTelemetryTokenFileName));
}

std::optional<std::string> telemetryToken() {
    return tokenInFile(telemetryTokenPath());
}

}  // namespace quorvin::support
