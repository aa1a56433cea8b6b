#pragma once
// Log categories of the application: "com.velmoraine.app.<Category>", one per area
// (for instance "External" for the loopback receivers). Use with Qt's category macros:
//   qCInfo(quorvin::platform::logCategory("External")) << "accepted" << name;
// Secrets (the receiver token, credentials) are never logged.
#include <QLoggingCategory>
#include <string_view>

namespace quorvin::platform {

inline constexpr std::string_view kLogSubsystem = "com.velmoraine.app";

// The category named kLogSubsystem + "." + category; created on first use and kept for the life
// of the process, so the reference stays valid. Safe from any thread.
const QLoggingCategory& logCategory(std::string_view category);

}  // namespace quorvin::platform
