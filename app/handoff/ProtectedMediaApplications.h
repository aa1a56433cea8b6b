#pragma once
// Applications whose media is never paused, resumed, activated or taken over: Quorvin itself,
// the system's sound and media services, and call and chat applications.
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quorvin::handoff {

// The 14 protected bundle identifiers, built once on first use.
const std::unordered_set<std::string>& protectedMediaApplications();

// The protected applications a person meets on Linux, by the names people know them by (texts to
// localize): those of the list the alias table recognises by a Linux identity, Quorvin itself aside.
// The rest of the list names macOS services and macOS builds that never play on this desktop.
std::vector<std::string> protectedMediaApplicationNames();

// Identifiers the system makes up for clients it cannot name start with this prefix; such an
// owner cannot be addressed reliably, so it is treated like a protected one.
inline constexpr std::string_view kFallbackIdentifierPrefix = "FallbackIdentifier-";

bool isFallbackIdentifier(std::string_view bundleIdentifier);

// Whether an application identity (a Linux identity or a listed identifier) names a protected
// application; Linux identities are compared through the application alias table.
bool isProtectedMediaApplication(std::string_view identity);

}  // namespace quorvin::handoff
