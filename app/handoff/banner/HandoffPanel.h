#pragma once
// The floating window that carries the coordinator's reminder banner: frameless, a tool window
// above the others that never takes the keyboard focus, 380 x 124, top-centre 20 px below the top
// of the available area of the screen with the pointer. Made once per coordinator, on first use.
#include "app/handoff/ReminderPanel.h"

#include <QUrl>
#include <memory>

class QQuickView;

namespace quorvin::handoff {
class BasicNarrativeController;
}

namespace quorvin::handoff::banner {

class HandoffBannerModel;

// qrc URL of the banner view, for windows that host it (the guide shows the same banner).
QUrl bannerViewUrl();

class HandoffPanel : public ReminderPanel {
public:
    explicit HandoffPanel(BasicNarrativeController& controller);
    ~HandoffPanel() override;

    void show() override;
    bool isVisible() const override;
    void setAcceptsMouse(bool accepts) override;
    void orderOut() override;

    QQuickView* window() const { return m_view.get(); }
    HandoffBannerModel* model() const { return m_model.get(); }

    // The coordinator's production panel factory.
    static std::unique_ptr<ReminderPanel> make(BasicNarrativeController& controller);

private:
    std::unique_ptr<HandoffBannerModel> m_model;
    std::unique_ptr<QQuickView> m_view;
};

}  // namespace quorvin::handoff::banner
