#pragma once
// A connection interrupted at each of its file-system writes and moves in turn: the k-th write or
// move of a connect fails (through the one fault seam of the writers and the mover), the program
// starts again and runs its own start-up repair, and the user removes the connection. Afterwards
// every file of the user's is as before the first connect, byte for byte and link for link,
// nothing of ours is left, and what the program showed at each step was true.
#include "app/support/FileOperationFaults.h"
#include "tests/app/connections/common/UsersFileShapes.h"
#include "tests/common/TemporaryHome.h"

#include <cerrno>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvin::testing {

// While in scope, counts every write and move and makes the `failAt`-th (from 1; 0: none) fail
// with EIO, as a disk that fails or a medium that goes away would.
class FailingWriteOrMove {
public:
    explicit FailingWriteOrMove(int failAt) : m_state(std::make_shared<State>()) {
        m_state->failAt = failAt;
        support::setFileOperationFault([state = m_state](support::FileOperation operation, const std::string&) {
            if (operation != support::FileOperation::write && operation != support::FileOperation::move) return 0;
            return ++state->seen == state->failAt ? EIO : 0;
        });
    }
    ~FailingWriteOrMove() { support::setFileOperationFault({}); }
    FailingWriteOrMove(const FailingWriteOrMove&) = delete;
    FailingWriteOrMove& operator=(const FailingWriteOrMove&) = delete;

    bool fired() const { return m_state->seen >= m_state->failAt && m_state->failAt > 0; }

private:
    struct State {
        int failAt = 0;
        int seen = 0;
    };
    std::shared_ptr<State> m_state;
};

// While in scope, every renameat2(RENAME_NOREPLACE) answers EINVAL, as on NFS, eCryptfs and most
// FUSE file systems; with `hardLinkError`, link() fails with it too, as on a file system that has
// no hard links either.
class RenameWithoutReplaceUnsupported {
public:
    explicit RenameWithoutReplaceUnsupported(int hardLinkError = 0) {
        support::setFileOperationFault([hardLinkError](support::FileOperation operation, const std::string&) {
            if (operation == support::FileOperation::renameWithoutReplace) return EINVAL;
            return operation == support::FileOperation::hardLink ? hardLinkError : 0;
        });
    }
    ~RenameWithoutReplaceUnsupported() { support::setFileOperationFault({}); }
    RenameWithoutReplaceUnsupported(const RenameWithoutReplaceUnsupported&) = delete;
    RenameWithoutReplaceUnsupported& operator=(const RenameWithoutReplaceUnsupported&) = delete;
};

// Every file and link below `root` (folders are not listed), except below the `ignored` folders.
inline std::map<std::string, FileAsFound> filesAsFound(const std::filesystem::path& root,
                                                       const std::vector<std::filesystem::path>& ignored) {
    namespace fs = std::filesystem;
    std::map<std::string, FileAsFound> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const auto& path = it->path();
        bool skip = false;
        for (const auto& folder : ignored) skip = skip || path == folder;
        if (skip) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_directory() && !it->is_symlink()) continue;
        files[path.lexically_relative(root).string()] = fileAsFound(path);
    }
    return files;
}

// One connection as the table drives it, built for the home of one run.
struct InterruptibleConnection {
    std::function<void()> prepareUsersFiles;  // the home as the user has it before the first connect
    std::function<void()> earlierSetup;       // what an earlier release of ours left there (may be empty)
    std::function<void()> connect;            // throws on a reported failure
    std::function<bool()> restart;            // the start-up repair; answers whether it shows "connected"
    std::function<void()> disconnect;         // throws on a reported failure
    std::function<bool()> isConnected;        // what a status check of the files says
    std::function<void()> loseRecord;         // takes away what the connection remembers (may be empty)
    std::vector<std::filesystem::path> ownFolders;  // the connection's own support folders
    // What of ours is left in the own folders after a removal ("" when nothing): a removal may keep
    // Backups and the harmless stand-ins it leaves on purpose.
    std::function<std::string()> leftovers;
};

enum class Interruption { plain, recordLost };

// Drives the cycle for every k until a connect no longer reaches its k-th write or move; with the
// record lost, also once after a connect that completed.
inline void checkEveryInterruption(const std::function<InterruptibleConnection(const TemporaryHome&)>& build,
                                   Interruption interruption = Interruption::plain) {
    constexpr int kMostSteps = 200;
    for (int failAt = 1; failAt <= kMostSteps; ++failAt) {
        SCOPED_TRACE("write or move " + std::to_string(failAt) + " fails");
        TemporaryHome home;
        const auto connection = build(home);
        connection.prepareUsersFiles();
        const auto before = filesAsFound(home.path(), connection.ownFolders);
        if (connection.earlierSetup) connection.earlierSetup();

        bool interrupted = false;
        {
            FailingWriteOrMove fault(failAt);
            const bool connected = succeeds(connection.connect);
            interrupted = fault.fired();
            // A connect is reported failed exactly when one of its writes or moves failed.
            EXPECT_EQ(connected, !interrupted);
        }
        // Every write and move of a connect has had its turn; with the record lost, the connect
        // that completed is the last case.
        const bool complete = !interrupted;
        if (complete && interruption == Interruption::plain) return;
        if (interruption == Interruption::recordLost && connection.loseRecord) connection.loseRecord();

        const bool shownConnected = connection.restart();
        EXPECT_EQ(shownConnected, connection.isConnected()) << "the status after the start-up repair";
        if (interruption == Interruption::recordLost) {
            // The user connects again over what is left, as the card offers.
            EXPECT_TRUE(succeeds(connection.connect));
            EXPECT_TRUE(connection.isConnected());
        }

        EXPECT_TRUE(succeeds(connection.disconnect)) << "the removal completes";
        EXPECT_FALSE(connection.isConnected());
        EXPECT_EQ(filesAsFound(home.path(), connection.ownFolders), before) << "the user's files as first found";
        EXPECT_EQ(connection.leftovers(), "");
        if (::testing::Test::HasFailure() || complete) return;  // the first k that fails tells the story
    }
    ADD_FAILURE() << "a connect with more than " << kMostSteps << " writes and moves";
}

}  // namespace quorvin::testing
