#pragma once
// One place where a test can make the file writers and the mover fail, the way a full disk, a
// removed medium, a network file system or a file that may not be read would, without copying their
// code: every whole-file write, every bounded read, every move and the look that decides whether
// there is anything to move ask here first.
#include <functional>
#include <string>

namespace quorvin::support {

enum class FileOperation {
    write,                 // a whole file written (atomically, exclusively, or a backup copy)
    move,                  // one item moved to another name
    renameWithoutReplace,  // the renameat2(RENAME_NOREPLACE) call inside a move
    hardLink,              // the link() call of a move where that rename is refused
    read,                  // a whole file opened for a bounded read
    examine,               // an item looked up (stat) to learn whether it is there before it is moved
};

// Answers 0 to let the operation run, or the errno with which it fails instead.
using FileOperationFault = std::function<int(FileOperation operation, const std::string& path)>;

// Installs (or, with an empty function, removes) the fault for the whole process.
void setFileOperationFault(FileOperationFault fault);

// The errno the installed fault answers for this operation; 0 when there is none.
int injectedFileFault(FileOperation operation, const std::string& path);

}  // namespace quorvin::support
