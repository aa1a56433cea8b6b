#pragma once
// Tells whether a callback of an app-server observer still belongs to the current observer.
#include <QUuid>

#include <optional>

namespace quorvin::connections {

struct ManagedConnectionLifetime {
    // Set to a fresh UUID for each new observer; cleared when all managed connections are dropped.
    std::optional<QUuid> generation;

    // True only when a generation is set and equals `candidate`; a cleared one matches nothing.
    bool isCurrent(const QUuid& candidate) const { return generation && *generation == candidate; }
};

}  // namespace quorvin::connections
