/*
 * The getters store nothing and read the presentation afresh, so a view stays current only because
 * the presentation's signals, a desktop appearance change and refresh() all end in the one
 * changed() signal. Without a presentation, or once it is destroyed and the QPointer has turned
 * null, they fall back to no notice and a collapsed card.
 */
#include "app/handoff/banner/HandoffBannerModel.h"

#include "app/language/Localize.h"

namespace quorvin::handoff::banner {

BannerContrast bannerContrast(platform::Appearance appearance) {
    BannerContrast contrast;
    if (appearance.dark) {
        contrast.outlineWidth = 1;
        contrast.outlineOpacity = 0.16;
    }
    if (appearance.increasedContrast) {
        // Replaces the whole set, so it also wins over the dark outline: on a dark desktop the
        // outline opacity goes from 0.16 to 0.5. The values follow the field order of
        // BannerContrast and must move with it.
        contrast = {1, 0.5, 0.9, 0.22, 1};
    }
    return contrast;
}

HandoffBannerModel::HandoffBannerModel(HandoffBannerPresentation* presentation, Options options, QObject* parent)
    : QObject(parent), m_presentation(presentation), m_options(std::move(options)) {
    connect(&platform::DesktopAppearance::shared(), &platform::DesktopAppearance::changed, this,
            &HandoffBannerModel::changed);
    // Options leaves translate empty, and calling an empty std::function throws, so the default
    // must be in place before a getter runs.
    if (!m_options.translate) m_options.translate = [](std::string_view text) { return language::localize(text); };
    if (presentation) {
        connect(presentation, &HandoffBannerPresentation::noticeChanged, this, &HandoffBannerModel::changed);
        connect(presentation, &HandoffBannerPresentation::expandedChanged, this, &HandoffBannerModel::changed);
        connect(presentation, &HandoffBannerPresentation::activeChanged, this, &HandoffBannerModel::changed);
    }
}

QString HandoffBannerModel::translated(std::string_view text) const {
    return QString::fromStdString(m_options.translate(text));
}

bool HandoffBannerModel::hasNotice() const { return m_presentation && m_presentation->notice(); }

bool HandoffBannerModel::video() const { return hasNotice() && m_presentation->notice()->video; }

QString HandoffBannerModel::title() const { return hasNotice() ? translated(m_presentation->notice()->title) : QString(); }

QString HandoffBannerModel::detail() const {
    if (!hasNotice()) return {};
    return QString::fromStdString(translatedDetail(m_presentation->notice()->detail, m_options.translate));
}

QString HandoffBannerModel::symbol() const { return QString::fromUtf8(banner::symbol(video()).data()); }

QString HandoffBannerModel::postponeLabel() const { return translated(banner::postponeLabel(video())); }

QString HandoffBannerModel::confirmLabel() const {
    // Without a notice the target counts as reachable and video() is false, so the label is that
    // of a reachable, non-video notice.
    return translated(banner::confirmLabel(video(), !hasNotice() || m_presentation->notice()->reachable));
}

QString HandoffBannerModel::countText() const {
    // The count reads the same in every language.
    return QString::fromStdString(banner::countText(kCountKey, m_options.seconds()));
}

bool HandoffBannerModel::expanded() const { return m_presentation && m_presentation->expanded(); }

Card HandoffBannerModel::currentCard() const {
    return card(expanded(), m_presentation && m_presentation->active());
}

}  // namespace quorvin::handoff::banner
