#pragma once
// The views' colours in the desktop's appearance: one table with a light and a dark value for each
// colour the menu, settings, guide and tray hint draw with (and a stronger one where increased
// contrast asks for it), and the QML singleton `Appearance` through which the views follow the
// desktop's preference live (MenuStyle reads its `colors`).
#include "app/platform/DesktopAppearance.h"

#include <QColor>
#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <string_view>

namespace quorvin::interface {

// The colour called `name` in the table for this appearance; an unknown name is invalid.
QColor viewColor(std::string_view name, platform::Appearance appearance);
// Every colour of the table by name.
QVariantMap viewColors(platform::Appearance appearance);

// A row of a drop-down list (the settings' language list) drawn in our own look: its text and the
// band behind it, the band of the row the pointer or the keyboard is on set off from the list.
struct ListRowColors {
    QColor text;
    QColor row;
};
ListRowColors listRowColors(bool highlighted, platform::Appearance appearance);

class ViewAppearance : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Appearance)
    QML_SINGLETON
    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    Q_PROPERTY(bool increasedContrast READ increasedContrast NOTIFY changed)
    Q_PROPERTY(QVariantMap colors READ colors NOTIFY changed)

public:
    // Follows the program's one desktop appearance.
    explicit ViewAppearance(QObject* parent = nullptr);

    bool dark() const;
    bool increasedContrast() const;
    QVariantMap colors() const;
    // {text, row} of a drop-down list's row in that appearance (the views pass MenuStyle's dark and
    // increasedContrast, so the row follows the desktop live).
    Q_INVOKABLE QVariantMap listRow(bool highlighted, bool dark, bool increasedContrast) const;

signals:
    void changed();
};

}  // namespace quorvin::interface
