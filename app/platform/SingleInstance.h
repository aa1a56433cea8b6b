#pragma once
// One running copy per session: the first start owns the application id on the session bus and
// serves org.freedesktop.Application at the id's object path; a later start (from a terminal or the
// desktop entry) asks the running copy to activate itself and then leaves. Main thread only.
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace quorvin::platform {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kApplicationID = "com.quorvin.app";

    enum class Role {
        primary,    // this process owns the id; `activated` fires when another start asks
        secondary,  // another process owns it and was asked to activate
        alone,      // no session bus, or the id could not be claimed nor the owner reached
    };

    explicit SingleInstance(QDBusConnection bus = QDBusConnection::sessionBus(),
                            QString applicationID = QString::fromLatin1(kApplicationID), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Claims the id, or activates the copy that holds it.
    Role claim();

    // The object path of an application id: "com.quorvin.app" → "/com/quorvin/app".
    static QString objectPath(const QString& applicationID);

signals:
    void activated();

private:
    QDBusConnection m_bus;
    const QString m_applicationID;
    bool m_owner = false;
};

// The three methods of org.freedesktop.Application; each brings the application forward.
class ApplicationAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    explicit ApplicationAdaptor(SingleInstance* owner) : QDBusAbstractAdaptor(owner), m_owner(owner) {}

public slots:
    void Activate(const QVariantMap&) { emit m_owner->activated(); }
    void Open(const QStringList&, const QVariantMap&) { emit m_owner->activated(); }
    void ActivateAction(const QString&, const QVariantList&, const QVariantMap&) { emit m_owner->activated(); }

private:
    SingleInstance* m_owner;
};

}  // namespace quorvin::platform
