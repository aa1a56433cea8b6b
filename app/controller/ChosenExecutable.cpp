#include "app/controller/ChosenExecutable.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>

namespace quorvin::controller {

namespace {

bool holdsControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

}  // namespace

std::optional<std::string> acceptedChosenExecutable(const std::string& path) {
    if (path.empty() || path.front() != '/' || holdsControlCharacter(path)) return std::nullopt;
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    struct stat status {};
    if (::stat(resolved.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    if ((status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) return std::nullopt;
    // The path as chosen: npm, fnm, mise and the native installer all install `claude` and `codex`
    // as links (to cli.js, to versions/<x.y.z>), so only the chosen name says which tool it is,
    // and the link keeps following the tool's updates.
    return path;
}

}  // namespace quorvin::controller
