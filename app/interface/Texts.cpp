/*
 * Passes the views' texts to the translator in a language each object takes when it is built.
 * setLanguageForNewViews() therefore has to run before the object it is meant for exists.
 */
#include "app/interface/Texts.h"

#include "app/language/InterfaceLanguage.h"
#include "app/language/Localize.h"
#include "app/platform/Bundle.h"

namespace quorvin::interface {
namespace {

// Built on first use, so it does not depend on the initialisation order of other files.
QString& languageForNewViews() {
    static QString language;
    return language;
}

}  // namespace

Texts::Texts(QObject* parent)
    : QObject(parent),
      m_language(languageForNewViews().isEmpty() ? QString::fromStdString(language::interfaceLanguage())
                                                 : languageForNewViews()) {}

QString Texts::language() const { return m_language; }

void Texts::setLanguageForNewViews(const QString& language) { languageForNewViews() = language; }

QString Texts::localize(const QString& source) const {
    if (source.isEmpty()) return source;
    return QString::fromStdString(
        language::localize(source.toStdString(), m_language.toStdString(), platform::Bundle::main()));
}

QString Texts::format(const QString& format, const QVariant& value) const {
    QString text = localize(format);
    const QString filled = value.toString();
    // "%lld" is looked for first; a text holding both kinds keeps its "%@" unfilled.
    if (text.contains(QLatin1String("%lld"))) return text.replace(QLatin1String("%lld"), filled);
    return text.replace(QLatin1String("%@"), filled);
}

}  // namespace quorvin::interface
