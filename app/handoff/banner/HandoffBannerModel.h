#pragma once
// What one reminder banner shows, ready for the view: the presentation's notice translated, the
// button labels and count, the symbol and the card's size and shape for the current state. The
// coordinator's panel and the onboarding guide each bind a banner to one of these; the view only
// lays it out and reports the two buttons and the pointer back.
#include "app/handoff/HandoffBannerPresentation.h"
#include "app/platform/DesktopAppearance.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <string>
#include <string_view>

namespace quorvin::handoff::banner {

// The banner stays a black card with white text in every appearance. On a dark desktop a faint
// light outline keeps its edge apart from dark windows behind it; increased contrast strengthens
// that outline, the detail line and the secondary button.
struct BannerContrast {
    double outlineWidth = 0;
    double outlineOpacity = 0;
    double detailOpacity = 0.7;
    double secondaryFillOpacity = 0.12;
    double secondaryTextOpacity = 0.85;
    friend bool operator==(const BannerContrast&, const BannerContrast&) = default;
};
BannerContrast bannerContrast(platform::Appearance appearance);

class HandoffBannerModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasNotice READ hasNotice NOTIFY changed)
    Q_PROPERTY(bool video READ video NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString detail READ detail NOTIFY changed)
    Q_PROPERTY(QString symbol READ symbol NOTIFY changed)
    Q_PROPERTY(QString postponeLabel READ postponeLabel NOTIFY changed)
    Q_PROPERTY(QString confirmLabel READ confirmLabel NOTIFY changed)
    Q_PROPERTY(QString countText READ countText NOTIFY changed)
    Q_PROPERTY(bool expanded READ expanded NOTIFY changed)
    Q_PROPERTY(double cardWidth READ cardWidth NOTIFY changed)
    Q_PROPERTY(double cardHeight READ cardHeight NOTIFY changed)
    Q_PROPERTY(double cardRadius READ cardRadius NOTIFY changed)
    Q_PROPERTY(double contentOpacity READ contentOpacity NOTIFY changed)
    Q_PROPERTY(bool interactive READ interactive NOTIFY changed)
    Q_PROPERTY(bool accessible READ accessible NOTIFY changed)
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY changed)
    Q_PROPERTY(double outlineWidth READ outlineWidth NOTIFY changed)
    Q_PROPERTY(double outlineOpacity READ outlineOpacity NOTIFY changed)
    Q_PROPERTY(double detailOpacity READ detailOpacity NOTIFY changed)
    Q_PROPERTY(double secondaryFillOpacity READ secondaryFillOpacity NOTIFY changed)
    Q_PROPERTY(double secondaryTextOpacity READ secondaryTextOpacity NOTIFY changed)
    Q_PROPERTY(QString cancelIdentifier READ cancelIdentifier CONSTANT)
    Q_PROPERTY(QString confirmIdentifier READ confirmIdentifier CONSTANT)
    Q_PROPERTY(double actionCornerRadius READ actionCornerRadius CONSTANT)

public:
    struct Options {
        std::function<int()> seconds = [] { return 0; };
        std::function<void()> later = [] {};
        std::function<void()> confirm = [] {};
        std::function<void(bool)> hover = [](bool) {};
        std::function<std::string(std::string_view)> translate;  // the interface language by default
        bool reduceMotion = false;
        QString cancelIdentifier = "handoff.later";
        QString confirmIdentifier = "handoff.confirm";
        double actionCornerRadius = kActionCornerRadius;
    };

    HandoffBannerModel(HandoffBannerPresentation* presentation, Options options, QObject* parent = nullptr);

    bool hasNotice() const;
    bool video() const;
    QString title() const;
    QString detail() const;
    QString symbol() const;
    QString postponeLabel() const;
    QString confirmLabel() const;
    QString countText() const;
    bool expanded() const;
    double cardWidth() const { return currentCard().width; }
    double cardHeight() const { return currentCard().height; }
    double cardRadius() const { return currentCard().radius; }
    double contentOpacity() const { return currentCard().contentOpacity; }
    bool interactive() const { return currentCard().interactive; }
    bool accessible() const { return currentCard().accessible; }
    bool reduceMotion() const { return m_options.reduceMotion; }
    // In the program's desktop appearance, followed while the model lives.
    double outlineWidth() const { return contrast().outlineWidth; }
    double outlineOpacity() const { return contrast().outlineOpacity; }
    double detailOpacity() const { return contrast().detailOpacity; }
    double secondaryFillOpacity() const { return contrast().secondaryFillOpacity; }
    double secondaryTextOpacity() const { return contrast().secondaryTextOpacity; }
    QString cancelIdentifier() const { return m_options.cancelIdentifier; }
    QString confirmIdentifier() const { return m_options.confirmIdentifier; }
    double actionCornerRadius() const { return m_options.actionCornerRadius; }

    // The desktop's Reduce Motion changed.
    void setReduceMotion(bool reduceMotion) {
        if (reduceMotion == m_options.reduceMotion) return;
        m_options.reduceMotion = reduceMotion;
        emit changed();
    }

    Q_INVOKABLE void later() { m_options.later(); }
    Q_INVOKABLE void confirm() { m_options.confirm(); }
    Q_INVOKABLE void hover(bool inside) { m_options.hover(inside); }

public slots:
    // The countdown moved on: the count text is read anew.
    void refresh() { emit changed(); }

signals:
    void changed();

private:
    Card currentCard() const;
    static BannerContrast contrast() { return bannerContrast(platform::DesktopAppearance::shared().appearance()); }
    QString translated(std::string_view text) const;

    QPointer<HandoffBannerPresentation> m_presentation;
    Options m_options;
};

}  // namespace quorvin::handoff::banner
