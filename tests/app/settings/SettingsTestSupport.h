#pragma once
// What the settings window tests share beyond every Qt Quick window test's helpers: the menu's
// stand-in models, which the settings pages bind to as well.
#include "tests/common/QuickViewSupport.h"

namespace quorvin::settings::fixtures {

using quorvin::testing::click;
using quorvin::testing::findItem;

// One of the menu tests' QML stand-ins ("FakeAudio.qml", "FakeNarrative.qml", "FakeUpdater.qml").
inline std::unique_ptr<QObject> makeFake(QQmlEngine& engine, const QString& file) {
    return quorvin::testing::makeQmlStandIn(engine, "tests/app/interface/views/" + file.toStdString());
}

}  // namespace quorvin::settings::fixtures
