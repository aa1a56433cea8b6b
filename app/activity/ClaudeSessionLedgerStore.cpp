/*
 * Maps the ledger to one size-limited file. load() reads and decodes it and reduces every failure
 * to a status, while save() encodes the ledger and replaces the file.
 */
#include "app/activity/ClaudeSessionLedgerStore.h"

#include <filesystem>

#include "app/support/AtomicFile.h"
#include "app/support/BoundedRead.h"
#include "app/support/XdgPaths.h"

namespace quorvin::activity {

std::string ClaudeSessionLedgerStore::defaultPath() {
    return support::joinPath(support::applicationSupportDirectory(), kFileName);
}

ClaudeSessionLedgerStore::LoadResult ClaudeSessionLedgerStore::load() const {
    const auto read =
        support::readFileBounded(m_path, {.maximumBytes = kMaximumFileBytes, .refuseSymlink = true});
    if (!read) {
        // Other read errors become unreadable, so a caller can tell an absent file from one that
        // could not be read.
        const bool missing = read.error == support::BoundedReadError::notFound;
        return {missing ? LoadStatus::missing : LoadStatus::unreadable, {}};
    }
    auto ledger = decodeLedgerFile(*read.contents);
    if (!ledger) return {LoadStatus::unreadable, {}};
    return {LoadStatus::loaded, std::move(*ledger)};
}

bool ClaudeSessionLedgerStore::save(const ClaudeSessionLedger& ledger) const {
    // The folder is prepared before the write; if that fails, save() returns false without
    // attempting to write the file.
    const auto folder = std::filesystem::path(m_path).parent_path().string();
    if (!support::ensurePrivateDirectory(folder)) return false;
    return static_cast<bool>(support::writeFileAtomically(m_path, encodeLedgerFile(ledger), {.mode = 0600}));
}

}  // namespace quorvin::activity
