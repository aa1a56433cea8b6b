/*
 * Builds the banner window around a HandoffBannerModel and wires it to the controller. Button
 * presses and hover travel from the view through the model's options to the controller; its
 * countdown and reduce-motion signals come back through the model. The callbacks hold the
 * controller in a QPointer, so a click after its destruction does nothing. The view is loaded
 * hidden in the constructor, and show() places it anew each time.
 */
#include "app/handoff/banner/HandoffPanel.h"

#include "app/handoff/BasicNarrativeController.h"
#include "app/handoff/banner/HandoffBannerModel.h"
#include "app/language/Localize.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickView>
#include <QScreen>

namespace quorvin::handoff::banner {

QUrl bannerViewUrl() { return QUrl("qrc:/qt/qml/Quorvin/HandoffBanner/HandoffBanner.qml"); }

HandoffPanel::HandoffPanel(BasicNarrativeController& controller) {
    QPointer<BasicNarrativeController> owner(&controller);
    HandoffBannerModel::Options options;
    options.seconds = [owner] { return owner ? owner->seconds() : 0; };
    options.later = [owner] {
        if (owner) owner->remindLater();
    };
    options.confirm = [owner] {
        if (owner) owner->confirmHandoff();
    };
    options.hover = [owner](bool inside) {
        if (owner) owner->setHovering(inside);
    };
    options.reduceMotion = controller.reduceMotion();
    m_model = std::make_unique<HandoffBannerModel>(controller.reminder(), std::move(options));
    QObject::connect(&controller, &BasicNarrativeController::secondsChanged, m_model.get(), &HandoffBannerModel::refresh);
    // The model is the context object, so the connection ends with it and the raw pointer in the
    // lambda cannot dangle.
    QObject::connect(&controller, &BasicNarrativeController::reduceMotionChanged, m_model.get(),
                     [model = m_model.get(), owner] {
                         if (owner) model->setReduceMotion(owner->reduceMotion());
                     });

    m_view = std::make_unique<QQuickView>();
    m_view->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    m_view->setColor(Qt::transparent);
    m_view->setTitle(language::localize("AI 等你接手"));
    m_view->setResizeMode(QQuickView::SizeViewToRootObject);
    // Initial properties are applied while the root object is created, so they must be set before
    // setSource.
    m_view->setInitialProperties({{"model", QVariant::fromValue(static_cast<QObject*>(m_model.get()))}});
    m_view->setSource(bannerViewUrl());
    m_view->resize(static_cast<int>(kPanelWidth), static_cast<int>(kPanelHeight));
}

// Defined here because unique_ptr needs the complete types, which the header only
// forward-declares. The view is declared last and so destroyed first, before the model its QML
// reads.
HandoffPanel::~HandoffPanel() = default;

void HandoffPanel::show() {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen) {
        const auto area = screen->availableGeometry();
        m_view->setScreen(screen);
        // With an available area of 1920 x 1080 at 0,0, center().x() is 959, so the window starts
        // at x = 959 - 190 = 769 and y = 20.
        m_view->setPosition(area.center().x() - static_cast<int>(kPanelWidth / 2),
                            area.top() + static_cast<int>(kPanelTopMargin));
    }
    m_view->show();
    m_view->raise();
}

bool HandoffPanel::isVisible() const { return m_view->isVisible(); }

void HandoffPanel::setAcceptsMouse(bool accepts) { m_view->setFlag(Qt::WindowTransparentForInput, !accepts); }

void HandoffPanel::orderOut() { m_view->hide(); }

std::unique_ptr<ReminderPanel> HandoffPanel::make(BasicNarrativeController& controller) {
    return std::make_unique<HandoffPanel>(controller);
}

}  // namespace quorvin::handoff::banner
