/*
 * Looks categories up in a mutex-guarded static map and builds a missing one under the same lock.
 */
#include "app/platform/Logging.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace quorvin::platform {
namespace {

struct NamedCategory {
    std::string name;  // QLoggingCategory keeps only the pointer to its name
    std::unique_ptr<QLoggingCategory> category;
};

}  // namespace

const QLoggingCategory& logCategory(std::string_view category) {
    static std::mutex mutex;
    static std::map<std::string, NamedCategory, std::less<>> categories;
    const std::lock_guard lock(mutex);
    if (const auto found = categories.find(category); found != categories.end())
        return *found->second.category;
    // Filled inside its map node, which never moves: a short name's characters may lie within the
    // string object itself, so moving it after c_str() would leave the category a dangling
    // pointer.
    auto& entry = categories[std::string(category)];
    entry.name = std::string(kLogSubsystem) + "." + std::string(category);
    entry.category = std::make_unique<QLoggingCategory>(entry.name.c_str());
    return *entry.category;
}

}  // namespace quorvin::platform
