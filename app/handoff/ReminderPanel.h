#pragma once
// The floating window that carries the reminder banner, as the coordinator drives it. The Qt Quick
// window lives in app/handoff/banner; tests use a recording stand-in.
namespace quorvin::handoff {

class ReminderPanel {
public:
    virtual ~ReminderPanel() = default;
    // Places the window top-centre on the screen with the pointer and shows it without taking focus.
    virtual void show() = 0;
    virtual bool isVisible() const = 0;
    virtual void setAcceptsMouse(bool accepts) = 0;
    virtual void orderOut() = 0;
};

}  // namespace quorvin::handoff
