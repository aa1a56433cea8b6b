#pragma once
// Writes a whole file so that readers see either the old or the new content, never a part.
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quorvin::support {

struct AtomicWriteOptions {
    mode_t mode = 0600;               // mode of the new file (umask is not applied)
    // Prefix of the temporary file created next to the target. It starts with a dot and never ends
    // in the target's extension, so a folder reader that filters by extension never sees it.
    std::string temporaryPrefix = ".quorvin-tmp-";
    // A target with several hard links is refused (EMLINK): replacing it would split it from its
    // other names, which keep the old content.
    bool refuseHardLinkedTarget = false;
    // An existing target's owner and group are given to the new file before it takes the target's
    // place; when that is not allowed (another user's file), nothing is replaced (failedStep
    // "set owner"), so an owner never changes silently.
    bool keepOwner = false;
};

inline constexpr const char* kHardLinkedStep = "replace a file that has several hard links";

struct AtomicWriteResult {
    bool ok = false;
    int error = 0;                    // errno of the step that failed
    std::string failedStep;           // "open", "write", "fsync", "rename", "chmod", "link", "set owner", or
                                      // kHardLinkedStep
    explicit operator bool() const { return ok; }
};

// Creates a temporary file with O_EXCL and the wanted mode in the target's folder, writes and
// fsyncs it, renames it over the target and fsyncs the folder. The temporary file is removed on
// any failure.
AtomicWriteResult writeFileAtomically(const std::string& path, std::string_view contents,
                                      const AtomicWriteOptions& options = {});

// Creates `path` with the whole content only when nothing is there yet (failedStep "link" with
// EEXIST otherwise): the content is written and synced to a temporary file first and linked into
// place, so the file never appears half written and no failure leaves anything behind.
AtomicWriteResult createFileExclusively(const std::string& path, std::string_view contents,
                                        const AtomicWriteOptions& options = {});

}  // namespace quorvin::support
