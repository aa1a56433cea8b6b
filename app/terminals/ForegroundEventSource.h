#pragma once
// What makes the foreground-terminal monitor look again: another application came to the front, a
// mouse button went down anywhere, an application quit. Sources that cannot see one of these simply
// never emit it; the monitor's 5-second timer covers the rest.
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <string>

namespace quorvin::terminals {

class ForegroundEventSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ForegroundEventSource() override = default;
    // Installs the watchers once; the answer says whether mouse-downs will be reported.
    virtual bool start() = 0;

    // Under an X server: changes of the EWMH active window. No global mouse or termination events.
    static std::unique_ptr<ForegroundEventSource> system();
    static std::unique_ptr<ForegroundEventSource> onX11Display(std::string displayName);

signals:
    void applicationActivated();
    void mouseDown();
    void applicationTerminated(const QString& applicationID);
};

}  // namespace quorvin::terminals
