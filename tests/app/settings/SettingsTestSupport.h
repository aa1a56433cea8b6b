#pragma once
// What the settings window tests share: the menu's stand-in models, finding an item of the view by
// its identifier, and pressing it as a user would.
#include "tests/common/BuildTree.h"

#include <gtest/gtest.h>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <memory>

namespace quorvin::settings::fixtures {

inline const QString kMenuFakes =
    QString::fromStdString((quorvin::testing::sourceRoot() / "tests/app/interface/views/").string());

// One of the menu tests' QML stand-ins ("FakeAudio.qml", "FakeNarrative.qml", "FakeUpdater.qml").
inline std::unique_ptr<QObject> makeFake(QQmlEngine& engine, const QString& file) {
    QQmlComponent component(&engine, QUrl::fromLocalFile(kMenuFakes + file));
    std::unique_ptr<QObject> object(component.create());
    EXPECT_TRUE(object) << component.errorString().toStdString();
    return object;
}

// The first item below `root` (itself included) with this objectName, in the visual tree.
inline QQuickItem* findItem(QQuickItem* root, const QString& name) {
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = findItem(child, name)) return found;
    return nullptr;
}

// A left click in the middle of the item, delivered to its window.
inline void click(QQuickItem* item) {
    ASSERT_TRUE(item && item->window());
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(item->window(), Qt::LeftButton, {}, centre.toPoint());
}

}  // namespace quorvin::settings::fixtures
