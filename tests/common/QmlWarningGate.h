#pragma once
// Makes every QML warning a test failure: a TypeError or ReferenceError in a binding or handler,
// "Unable to assign", a binding loop, or any other warning Qt reports from a .qml or .js file.
// Each such message is still printed; the program then exits with a failure, or, inside a
// GoogleTest case, the case fails. GoogleTest programs install it before the first engine is
// made; Qt Quick tests give it each engine.
#include <QByteArray>
#include <QList>
#include <QMessageLogContext>
#include <QObject>
#include <QQmlEngine>
#include <QQmlError>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstdio>
#include <mutex>

namespace quorvin::testing {

inline bool isQmlWarning(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtWarningMsg && type != QtCriticalMsg && type != QtFatalMsg) return false;
    const QString file = QString::fromUtf8(context.file ? context.file : "");
    if (file.endsWith(QLatin1String(".qml")) || file.endsWith(QLatin1String(".js"))) return true;
    for (const char* mark : {".qml:", ".js:", "TypeError", "ReferenceError", "Unable to assign", "Binding loop",
                             "Cannot read property", "is not a function", "QML "}) {
        if (message.contains(QLatin1String(mark))) return true;
    }
    return false;
}

struct QmlWarningGate {
    std::mutex lock;
    QStringList seen;
    QtMessageHandler previous = nullptr;
    void (*report)(const QString&) = nullptr;  // e.g. a GoogleTest failure; none: counted for the exit code

    static QmlWarningGate& instance() {
        static QmlWarningGate gate;
        return gate;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        auto& gate = instance();
        if (gate.previous) gate.previous(type, context, message);
        if (!isQmlWarning(type, context, message)) return;
        {
            std::lock_guard guard(gate.lock);
            gate.seen.append(message);
        }
        if (gate.report) gate.report(message);
    }
};

// Installs the gate once; later calls change nothing. Not for Qt Quick tests: QtTest installs its
// own handler while a test case logs, and it passes nothing on (use the engine's overload).
inline void failOnQmlWarnings(void (*report)(const QString&) = nullptr) {
    auto& gate = QmlWarningGate::instance();
    static const bool installed = [&] {
        gate.report = report;
        gate.previous = qInstallMessageHandler(&QmlWarningGate::handle);
        return true;
    }();
    (void)installed;
}

// A Qt Quick test's engine: every warning it reports (what QtTest then prints) is counted.
inline void failOnQmlWarnings(QQmlEngine& engine) {
    QObject::connect(&engine, &QQmlEngine::warnings, &engine, [](const QList<QQmlError>& warnings) {
        auto& gate = QmlWarningGate::instance();
        std::lock_guard guard(gate.lock);
        for (const auto& warning : warnings) gate.seen.append(warning.toString());
    });
}

// The program's exit code: `result`, or a failure when any QML warning was printed.
inline int exitCodeAfterQmlWarnings(int result) {
    auto& gate = QmlWarningGate::instance();
    std::lock_guard guard(gate.lock);
    if (gate.seen.isEmpty()) return result;
    std::fprintf(stderr, "FAIL: %lld QML warning(s) were printed; the first: %s\n",
                 static_cast<long long>(gate.seen.size()), gate.seen.first().toLocal8Bit().constData());
    return result != 0 ? result : 1;
}

}  // namespace quorvin::testing

// QUICK_TEST_MAIN_WITH_SETUP whose exit code also fails on any QML warning; the setup's
// qmlEngineAvailable() calls failOnQmlWarnings(*engine). Needs <QtQuickTest>. The folder of the
// tst_*.qml files comes from the command line (-input), so no absolute path is compiled in.
#define QUORVIN_QUICK_TEST_MAIN_WITH_SETUP(name, QuickTestSetupClass)                              \
    int main(int argc, char** argv) {                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                \
        QuickTestSetupClass setup;                                                                 \
        return quorvin::testing::exitCodeAfterQmlWarnings(                                         \
            quick_test_main_with_setup(argc, argv, #name, nullptr, &setup));                      \
    }
