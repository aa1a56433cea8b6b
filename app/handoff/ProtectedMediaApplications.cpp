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

bool isFallbackIdentifier(std::string_view bundleIdentifier) {
    return bundleIdentifier.starts_with(kFallbackIdentifierPrefix);
}

bool isProtectedMediaApplication(std::string_view identity) {
    return protectedMediaApplications().contains(support::listedApplicationIdentifier(identity));
}

}  // namespace quorvin::handoff
