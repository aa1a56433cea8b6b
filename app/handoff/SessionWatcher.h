#pragma once
// The desktop session as the coordinator follows it: logind's PrepareForSleep on the system bus
// (sleep and wake), the session's Active property (the user switched away and back) and its lock,
// read from logind's LockedHint and the screensaver's ActiveChanged on the session bus. A lock state
// that could not be read is unknown.
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QStringList>
#include <optional>

namespace quorvin::handoff {

class SessionWatcher : public QObject {
    Q_OBJECT
public:
    // Subscribes on the buses that exist; a missing bus or logind only leaves those readings unknown.
    explicit SessionWatcher(QObject* parent = nullptr);

    // Locked when logind's hint or a screensaver says so; unknown until one of them answered.
    std::optional<bool> locked() const;
    // Whether the desktop asks for reduced motion (GNOME's animations switched off); false until read.
    bool reducesMotion() const { return m_reducesMotion; }

signals:
    void suspendRequested();
    void resumeRequested();

private slots:
    void onPrepareForSleep(bool sleeping);
    void onSessionPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);
    void onScreenSaverActiveChanged(bool active);

private:
    void followSession(const QString& path);
    void applySessionProperties(const QVariantMap& properties);

    std::optional<bool> m_lockedHint;
    std::optional<bool> m_screenSaverActive;
    std::optional<bool> m_sessionActive;
    bool m_reducesMotion = false;
};

}  // namespace quorvin::handoff
