// The main function of GoogleTest programs that show Qt Quick windows: offscreen and with the
// software renderer, also when ctest lists the tests (which it does without their environment); a
// QML warning fails them.
#include <gtest/gtest.h>

#include "tests/common/QmlWarningGate.h"
#include "tests/common/QtQuickLeakCheck.h"

// A program that links Qt Widgets gets a widgets application: QtTest's input helpers then take
// the application for one.
#ifdef QT_WIDGETS_LIB
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#endif

// A QML warning fails the test case that caused it (or the program, outside any case).
static void failTheCurrentTest(const QString& message) { ADD_FAILURE() << "QML warning: " << message.toStdString(); }

int main(int argc, char** argv) {
    quorvin::testing::failOnQmlWarnings(&failTheCurrentTest);
    qputenv("QT_QUICK_BACKEND", "software");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TestApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return quorvin::testing::exitCodeAfterQmlWarnings(RUN_ALL_TESTS());
}
