/*
 * Moves one attempt through idle, opening and hint on Qt timers: open() starts it, firstStep()
 * tries the menu on a later event loop pass, and judge() either ends it or shows the hint. Each
 * timer carries the generation it was started under and compares it through current() on waking.
 * An attempt ends in reset(), which attach() also calls when the menu window shows up by another
 * route.
 */
#include "app/shell/NativeMenuPresentationController.h"

#include <QTimer>

namespace quorvin::shell {

NativeMenuPresentationController& NativeMenuPresentationController::shared() {
    static auto* instance = new NativeMenuPresentationController();
    return *instance;
}

NativeMenuPresentationController::NativeMenuPresentationController(std::optional<Actions> injectedActions,
                                                                   std::chrono::milliseconds confirmationDelay,
                                                                   std::chrono::milliseconds hintDuration,
                                                                   QObject* parent)
    : QObject(parent),
      m_injectedActions(std::move(injectedActions)),
      m_defaultActions{[] { return false; }, [] { return false; }, [] { return false; }, [] {}},
      m_confirmationDelay(confirmationDelay),
      m_hintDuration(hintDuration) {}

const NativeMenuPresentationController::Actions& NativeMenuPresentationController::actions() const {
    return m_injectedActions ? *m_injectedActions : m_defaultActions;
}

void NativeMenuPresentationController::open() {
    if (m_state != State::idle) return;
    if (actions().menuIsVisible()) return;
    m_state = State::opening;
    const auto generation = ++m_generation;
    QTimer::singleShot(0, this, [this, generation] { firstStep(generation); });
}

void NativeMenuPresentationController::firstStep(quint64 generation) {
    if (!current(generation)) return;
    if (actions().menuIsVisible()) {
        reset();
        return;
    }
    if (actions().tryOpenMenu()) {
        // A true result is not taken as proof: judge() looks at visibility after the delay, 350 ms
        // by default.
        QTimer::singleShot(m_confirmationDelay, this, [this, generation] {
            if (current(generation)) judge(generation);
        });
        return;
    }
    // Checked again because the actions are outside code that can lead to reset() before
    // returning.
    if (current(generation)) judge(generation);  // nothing to wait for
}

void NativeMenuPresentationController::judge(quint64 generation) {
    // The order matters: showHint() runs only when the menu is not visible, and its false ends the
    // attempt.
    if (actions().menuIsVisible() || !actions().showHint()) {
        reset();
        return;
    }
    m_state = State::hint;
    QTimer::singleShot(m_hintDuration, this, [this, generation] {
        if (current(generation)) reset();
    });
}

void NativeMenuPresentationController::reset() {
    // Example: open() makes this 1 and reset() makes it 2, so a timer holding 1 stays stale even
    // after the next open() makes it 3.
    ++m_generation;
    m_state = State::idle;
    actions().hideHint();
}

void NativeMenuPresentationController::attach(QWindow* menuWindow) {
    if (menuWindow == m_menuWindow) return;
    disconnect(m_menuObserver);
    m_menuWindow = menuWindow;
    if (!menuWindow) return;
    m_menuObserver = connect(menuWindow, &QWindow::activeChanged, this, [this] {
        if (m_menuWindow && m_menuWindow->isActive() && m_menuWindow->isVisible()) reset();
    });
    if (menuWindow->isVisible()) reset();
}

}  // namespace quorvin::shell
