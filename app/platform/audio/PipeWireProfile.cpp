/*
 * Walks one profiler event and turns each profiler object in it into a DriverCycle for the
 * callback. The properties of an object fill one record piece by piece: the clock gives the
 * frames, the driver block the id and name, and each follower block one more node id. The record
 * is handed on only after the whole object has been read, so the properties may come in different
 * orders.
 */
#include "app/platform/audio/PipeWireProfile.h"

#include <spa/param/profiler.h>
#include <spa/pod/iter.h>
#include <spa/pod/parser.h>

namespace quorvin::platform::audio {

void forEachDriverCycle(const spa_pod* profile, const std::function<void(const DriverCycle&)>& cycle) {
    if (!profile || !spa_pod_is_struct(profile)) return;
    const void* body = SPA_POD_CONTENTS(spa_pod_struct, profile);
    const std::uint32_t size = SPA_POD_BODY_SIZE(profile);
    // The bounds test runs before an object is touched, so a truncated event ends the walk instead
    // of reading past its body.
    for (auto* object = static_cast<const spa_pod*>(body); spa_pod_is_inside(body, size, object);
         object = static_cast<const spa_pod*>(spa_pod_next(object))) {
        if (!spa_pod_is_object_type(object, SPA_TYPE_OBJECT_Profiler)) continue;
        DriverCycle found;
        bool haveDriver = false;
        spa_pod_prop* prop;
        SPA_POD_OBJECT_FOREACH(reinterpret_cast<const spa_pod_object*>(object), prop) {
            std::int32_t id = 0;
            const char* name = nullptr;
            if (prop->key == SPA_PROFILER_clock) {
                std::int32_t flags = 0;
                std::int64_t nsec = 0, position = 0, duration = 0;
                spa_fraction rate{};
                if (spa_pod_parse_struct(&prop->value, SPA_POD_Int(&flags), SPA_POD_Int(&id), SPA_POD_String(&name),
                                         SPA_POD_Long(&nsec), SPA_POD_Fraction(&rate), SPA_POD_Long(&position),
                                         SPA_POD_Long(&duration)) >= 0 &&
                    duration > 0)
                    found.frames = std::uint32_t(duration);
            } else if (prop->key == SPA_PROFILER_driverBlock) {
                // Parsing stops after the two leading fields. The name still points into the
                // profile's memory, so a callback that keeps driverName beyond the event must copy
                // the text.
                if (spa_pod_parse_struct(&prop->value, SPA_POD_Int(&id), SPA_POD_String(&name)) >= 0) {
                    found.driver = std::uint32_t(id);
                    found.driverName = name ? name : "";
                    haveDriver = true;
                }
            } else if (prop->key == SPA_PROFILER_followerBlock) {
                if (spa_pod_parse_struct(&prop->value, SPA_POD_Int(&id)) >= 0) found.followers.push_back(std::uint32_t(id));
            }
        }
        // Without a driver block or a positive duration the object is dropped, even if followers
        // were collected.
        if (haveDriver && found.frames > 0) cycle(found);
    }
}

}  // namespace quorvin::platform::audio
