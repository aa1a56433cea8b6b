/*
 * Keeps one fault function for the whole process and puts file operations to it, with an atomic
 * flag that answers without the lock while none is installed.
 */
#include "app/support/FileOperationFaults.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace quorvin::support {
namespace {

std::mutex faultLock;
std::shared_ptr<const FileOperationFault> installedFault;
std::atomic<bool> anyFault{false};  // the program itself never installs one: no lock on its path

}  // namespace

void setFileOperationFault(FileOperationFault fault) {
    const std::lock_guard lock(faultLock);
    installedFault = fault ? std::make_shared<const FileOperationFault>(std::move(fault)) : nullptr;
    anyFault = installedFault != nullptr;
}

int injectedFileFault(FileOperation operation, const std::string& path) {
    if (!anyFault) return 0;
    std::shared_ptr<const FileOperationFault> fault;
    {
        const std::lock_guard lock(faultLock);
        // Calling a copy outside the lock lets the function install another fault without
        // deadlock, and keeps it alive if it is replaced meanwhile.
        fault = installedFault;
    }
    return fault ? (*fault)(operation, path) : 0;
}

}  // namespace quorvin::support
