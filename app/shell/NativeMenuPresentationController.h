#pragma once
// Opening the daily menu from code (the guide asks for it when it ends): first try to open the menu
// window at the tray; if it is not visible shortly after, or could not be opened, show a small hint
// pointing at the tray icon for a few seconds. Every opening and every reset advances a generation,
// so a step that wakes after a reset does nothing. Main thread only.
#include <QObject>
#include <QPointer>
#include <QWindow>
#include <chrono>
#include <functional>
#include <optional>

namespace quorvin::shell {

class NativeMenuPresentationController : public QObject {
    Q_OBJECT
public:
    enum class State { idle, opening, hint };

    struct Actions {
        std::function<bool()> menuIsVisible;
        std::function<bool()> tryOpenMenu;
        std::function<bool()> showHint;
        std::function<void()> hideHint;
    };

    static constexpr std::chrono::milliseconds kConfirmationDelay{350};
    static constexpr std::chrono::milliseconds kHintDuration{8000};

    // The application's instance; its operations are set by whoever owns the menu window.
    static NativeMenuPresentationController& shared();

    explicit NativeMenuPresentationController(std::optional<Actions> injectedActions = std::nullopt,
                                              std::chrono::milliseconds confirmationDelay = kConfirmationDelay,
                                              std::chrono::milliseconds hintDuration = kHintDuration,
                                              QObject* parent = nullptr);

    // The shared instance's operations when none were injected.
    void setDefaultActions(Actions actions) { m_defaultActions = std::move(actions); }

    State state() const { return m_state; }
    quint64 generation() const { return m_generation; }

    void open();
    void reset();
    // The window that shows the daily menu: becoming active while visible ends an opening.
    void attach(QWindow* menuWindow);

private:
    const Actions& actions() const;
    void firstStep(quint64 generation);
    void judge(quint64 generation);
    bool current(quint64 generation) const { return generation == m_generation && m_state != State::idle; }

    const std::optional<Actions> m_injectedActions;
    Actions m_defaultActions;
    const std::chrono::milliseconds m_confirmationDelay;
    const std::chrono::milliseconds m_hintDuration;
    State m_state = State::idle;
    quint64 m_generation = 0;
    QPointer<QWindow> m_menuWindow;
    QMetaObject::Connection m_menuObserver;
};

}  // namespace quorvin::shell
