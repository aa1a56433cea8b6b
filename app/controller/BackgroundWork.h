#pragma once
// File work the controller's loops run away from the main thread: `work` runs on a pool thread,
// then `then` runs on the context object's thread, and never after that object is gone. Tests use
// the inline form, which runs both at once, in order.
#include <functional>

class QObject;

namespace quorvin::controller {

using BackgroundRunner = std::function<void(std::function<void()> work, std::function<void()> then)>;

BackgroundRunner threadPoolRunner(QObject* context);
BackgroundRunner inlineRunner();

}  // namespace quorvin::controller
