#pragma once
// A small MPRIS player of the tests' own: it plays nothing, keeps a playback status that Play,
// Pause and PlayPause change (announced with PropertiesChanged), says whether it can raise, and
// reports every method called on it. mpv's MPRIS script never can raise; this one can, when asked.
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace quorvin::testing {

class FakeMprisPlayer : public QObject {
    Q_OBJECT
public:
    explicit FakeMprisPlayer(bool canRaise, QString status = QStringLiteral("Playing"))
        : m_canRaise(canRaise), m_status(std::move(status)) {}

    // Serves the player as "org.mpris.MediaPlayer2.<suffix>" on `bus`.
    bool serve(QDBusConnection bus, const QString& suffix);

    bool canRaise() const { return m_canRaise; }
    const QString& status() const { return m_status; }
    int raises() const { return m_raises; }

    // Called through the adaptors.
    void raise() {
        ++m_raises;
        emit called(QStringLiteral("Raise"));
    }
    void setStatus(const QString& status, const QString& method) {
        const bool changed = status != m_status;
        m_status = status;
        if (changed) {
            auto signal = QDBusMessage::createSignal(QStringLiteral("/org/mpris/MediaPlayer2"),
                                                     QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
            signal << QStringLiteral("org.mpris.MediaPlayer2.Player") << QVariantMap{{"PlaybackStatus", m_status}}
                   << QStringList{};
            m_bus.send(signal);
        }
        emit called(method);
    }

signals:
    void called(const QString& method);

private:
    const bool m_canRaise;
    QString m_status;
    int m_raises = 0;
    QDBusConnection m_bus{QString()};
};

// org.mpris.MediaPlayer2: what the player can do as an application.
class FakeMprisRoot : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool CanQuit READ no)
    Q_PROPERTY(bool HasTrackList READ no)
    Q_PROPERTY(QString Identity READ identity)
public:
    explicit FakeMprisRoot(FakeMprisPlayer* player) : QDBusAbstractAdaptor(player), m_player(player) {}
    bool canRaise() const { return m_player->canRaise(); }
    bool no() const { return false; }
    QString identity() const { return QStringLiteral("Quorvin test player"); }

public slots:
    void Raise() { m_player->raise(); }
    void Quit() {}

private:
    FakeMprisPlayer* m_player;
};

// org.mpris.MediaPlayer2.Player: the playback status and the commands that change it.
class FakeMprisPlayback : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(bool CanPlay READ yes)
    Q_PROPERTY(bool CanPause READ yes)
    Q_PROPERTY(bool CanControl READ yes)
public:
    explicit FakeMprisPlayback(FakeMprisPlayer* player) : QDBusAbstractAdaptor(player), m_player(player) {}
    QString playbackStatus() const { return m_player->status(); }
    bool yes() const { return true; }

public slots:
    void Play() { m_player->setStatus(QStringLiteral("Playing"), QStringLiteral("Play")); }
    void Pause() { m_player->setStatus(QStringLiteral("Paused"), QStringLiteral("Pause")); }
    void PlayPause() {
        m_player->setStatus(m_player->status() == QStringLiteral("Playing") ? QStringLiteral("Paused")
                                                                            : QStringLiteral("Playing"),
                            QStringLiteral("PlayPause"));
    }
    void Stop() { m_player->setStatus(QStringLiteral("Stopped"), QStringLiteral("Stop")); }

private:
    FakeMprisPlayer* m_player;
};

inline bool FakeMprisPlayer::serve(QDBusConnection bus, const QString& suffix) {
    m_bus = bus;
    new FakeMprisRoot(this);
    new FakeMprisPlayback(this);
    return m_bus.registerObject(QStringLiteral("/org/mpris/MediaPlayer2"), this) &&
           m_bus.registerService(QStringLiteral("org.mpris.MediaPlayer2.") + suffix);
}

}  // namespace quorvin::testing
