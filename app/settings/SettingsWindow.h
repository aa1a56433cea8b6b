#pragma once
// The settings window: one window of 640 × 520 holding SettingsView, created on first show and
// hidden (not destroyed) when the user closes it, so its page and copy state last while the
// program runs. The settings know nothing of the guide but its views: the tools' icons come from
// the guide's module, which the engine's owner adds, and asking for the guide is a signal the
// shell answers. The shell opens the window from the menu's "设置…":
//
//   quorvin::guide::prepareGuideEngine(engine);   // the guide's views, for the tools' icons
//   quorvin::settings::SettingsWindow settings(engine, {&audio, &narrative, &preferences, &updater});
//   QObject::connect(menuContent, SIGNAL(openSettingsRequested()), &settings, SLOT(show()));
//   QObject::connect(&settings, SIGNAL(openGuideRequested(bool,QString,bool)),
//                    &guideWindow, SLOT(open(bool,QString,bool)));   // GuideWindowController
//
// The models are the application's own objects, read by their property names: AudioController,
// BasicNarrativeController, AppPreferences (its login item is the XDG autostart entry) and
// AppUpdater. They must outlive the window.
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <memory>

class QQmlEngine;
class QQuickWindow;

namespace quorvin::settings {

struct SettingsModels {
    QObject* audioController = nullptr;  // AudioController
    QObject* narrative = nullptr;        // BasicNarrativeController
    QObject* preferences = nullptr;      // AppPreferences
    QObject* updater = nullptr;          // AppUpdater
};

// Adds the settings and menu modules to an engine; SettingsWindow calls it. The guide's module
// (guide::prepareGuideEngine) must be added by the engine's owner.
void prepareSettingsEngine(QQmlEngine& engine);

class SettingsWindow : public QObject {
    Q_OBJECT
public:
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 520;

    SettingsWindow(QQmlEngine& engine, SettingsModels models, QObject* parent = nullptr);
    ~SettingsWindow() override;

    // The window, once created (nullptr before the first show or when the view failed to load).
    QQuickWindow* window() const;
    // The SettingsView item: selection, activeSheet and copiedSupportInformation are its properties.
    QQuickItem* view() const { return m_view; }
    // Why the view could not be created, empty otherwise.
    QString errorString() const { return m_error; }

public slots:
    // Creates the window when needed, shows it on `page` ("general", "tools", "about"; anything
    // else keeps the page shown last) and brings it to the front. False when the view cannot load.
    bool show(const QString& page = {});
    void hide();

signals:
    // The view asks for the guide window: connectionOnly with a tool's raw name for a connection
    // (initialTool empty for none), or the whole guide built anew (rebuild).
    void openGuideRequested(bool connectionOnly, const QString& initialTool, bool rebuild);

private:
    bool create();

    QQmlEngine& m_engine;
    const SettingsModels m_models;
    std::unique_ptr<QQuickWindow> m_window;
    QPointer<QQuickItem> m_view;
    QString m_error;
};

}  // namespace quorvin::settings
