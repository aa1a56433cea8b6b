#pragma once
// The translator as the views reach it: every Chinese source text a view shows passes through
// Texts.localize() in the language the views were created with (the interface language, or the
// one a screenshot run asks for). Formats are translated first and filled afterwards.
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace quorvin::interface {

class Texts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString language READ language CONSTANT)

public:
    explicit Texts(QObject* parent = nullptr);

    QString language() const;
    // The language every Texts created afterwards uses; empty returns to the interface language.
    static void setLanguageForNewViews(const QString& language);

    Q_INVOKABLE QString localize(const QString& source) const;
    // Translates `format` and fills its "%@" or "%lld" with `value`.
    Q_INVOKABLE QString format(const QString& format, const QVariant& value) const;

private:
    QString m_language;
};

}  // namespace quorvin::interface
