#pragma once
// What the tests of real Qt Quick windows share: the QML stand-ins of the models a view binds to,
// finding an item of the view by its identifier, and pressing it as a user would.
#include "tests/common/BuildTree.h"

#include <gtest/gtest.h>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <filesystem>
#include <memory>

namespace quorvin::testing {

// The object a QML file of the sources makes ("tests/app/interface/views/FakeAudio.qml"); the test
// fails with the component's errors when it does not load.
inline std::unique_ptr<QObject> makeQmlStandIn(QQmlEngine& engine, const std::filesystem::path& sourceFile) {
    QQmlComponent component(&engine, QUrl::fromLocalFile(QString::fromStdString((sourceRoot() / sourceFile).string())));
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

}  // namespace quorvin::testing
