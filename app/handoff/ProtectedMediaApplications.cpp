/*
 * Keeps the fixed set of protected identifiers and answers questions about it. An identity is
 * first mapped to its listed identifier, so the set needs no Linux forms.
 */
#include "app/handoff/ProtectedMediaApplications.h"

#include "app/support/ApplicationAliases.h"

namespace quorvin::handoff {

const std::unordered_set<std::string>& protectedMediaApplications() {
    static const std::unordered_set<std::string> applications{
        "com.quorvin.app",
        "com.velmoraine.Velmoraine",
        "com.apple.controlcenter",
        "com.apple.systemsoundserverd",
        "systemsoundserverd",
        "com.apple.mediaremoted",
        "com.apple.Siri",
        "com.apple.FaceTime",
        "us.zoom.xos",
        "com.microsoft.teams2",
        "com.microsoft.teams",
        "com.tencent.xinWeChat",
        "com.tinyspeck.slackmacgap",
        "com.hnc.Discord",
    };
    return applications;
}

std::vector<std::string> protectedMediaApplicationNames() {
    struct Named {
        std::string_view identifier;
        std::string_view name;
    };
    static constexpr Named kNames[] = {
        {"com.hnc.Discord", "Discord"},
        {"com.microsoft.teams2", "Microsoft Teams"},
        {"com.tinyspeck.slackmacgap", "Slack"},
        {"us.zoom.xos", "Zoom"},
        {"com.tencent.xinWeChat", "微信"},
    };
    std::vector<std::string> names;
    // A row counts only if its identifier is in the protected set and has at least one Linux
    // identity; adding a row here alone does not protect an application. The names come out in
    // table order, which the unordered set could not give.
    for (const auto& [identifier, name] : kNames)
        if (protectedMediaApplications().contains(std::string(identifier)) &&
            !support::linuxIdentitiesOf(identifier).empty())
            names.emplace_back(name);
    return names;
}

bool isFallbackIdentifier(std::string_view bundleIdentifier) {
    return bundleIdentifier.starts_with(kFallbackIdentifierPrefix);
}

// The fallback prefix is not looked at here; that takes a separate call to isFallbackIdentifier.
bool isProtectedMediaApplication(std::string_view identity) {
    return protectedMediaApplications().contains(support::listedApplicationIdentifier(identity));
}

}  // namespace quorvin::handoff
