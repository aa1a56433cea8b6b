/*
 * Shows a looping film from frames decoded in advance, with a poster standing in while there is no
 * film position or frame. The player does not step through frames: it works out its position from
 * a stored time plus the clock time elapsed since play, and picks the frame from that. Requests
 * for a time or for playing go through the playback object, which owns the player, while the view
 * keeps a plain pointer to it for reading. A timer then polls both, asks for a repaint when the
 * picture differs, and stops once nothing moves.
 */
#include "app/guide/ExperienceFilm.h"

#include "app/sound/SessionEnvironment.h"

#include <QPainter>
#include <QPointer>
#include <cmath>

namespace quorvin::guide {

namespace {

constexpr int kRedrawMilliseconds = 33;

void drawFilling(QPainter& painter, const QImage& image, const QRectF& box) {
    if (box.isEmpty()) return;
    if (image.isNull()) {
        // The item paints opaque: what it leaves unpainted would show stale pixels.
        painter.fillRect(box, Qt::black);
        return;
    }
    // Aspect fill: the picture covers the box, centred, the overflow cut off.
    const double scale = std::max(box.width() / image.width(), box.height() / image.height());
    // A 1600 by 900 picture in an 800 by 800 box gets the scale max(0.5, 0.889), so it is drawn
    // about 1422 by 800 and some 311 pixels overhang on each side.
    const QSizeF size(image.width() * scale, image.height() * scale);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2, size.width(),
                             size.height()),
                      image);
}

}  // namespace

FilmFrames bundledFilmFrames() {
    // Decoded once, on the first call, and shared by later callers. Numbering starts at 000 and
    // the first number that fails to load ends the list, so a gap drops the frames after it.
    static const FilmFrames frames = [] {
        auto list = std::make_shared<std::vector<QImage>>();
        for (int i = 0;; ++i) {
            QImage frame(QStringLiteral(":/quorvin/guide/film/frame-%1.png").arg(i, 3, 10, QLatin1Char('0')));
            if (frame.isNull()) break;
            list->push_back(frame.convertToFormat(QImage::Format_RGB32));
        }
        return FilmFrames(std::move(list));
    }();
    return frames;
}

QImage bundledFilmPoster() { return QImage(QStringLiteral(":/quorvin/guide/onboarding-quorvin-forward-poster.png")); }

FrameFilmPlayer::FrameFilmPlayer(FilmFrames frames, std::function<double()> uptime)
    : m_frames(std::move(frames)), m_uptime(std::move(uptime)) {}

double FrameFilmPlayer::currentTime() const {
    // Stored position 2 with play started at uptime 100 gives, at uptime 103, the folded time of 5
    // seconds.
    if (!m_playStartedAt) return m_position;
    return foldFilmTime(m_position + (m_uptime() - *m_playStartedAt));
}

void FrameFilmPlayer::play() {
    if (!m_playStartedAt && hasItem()) m_playStartedAt = m_uptime();
}

void FrameFilmPlayer::pause() {
    if (!m_playStartedAt) return;
    // Must come before the reset: without a start time, currentTime() would return the old stored
    // position and lose what was played.
    m_position = currentTime();
    m_playStartedAt.reset();
}

void FrameFilmPlayer::seek(double seconds, std::function<void(bool)> done) {
    // A newer seek makes a queued older one return early, and its callback is then not called.
    // Landing happens from the event loop, not inside this call.
    const std::uint64_t generation = ++m_seekGeneration;
    QTimer::singleShot(0, &m_context, [this, generation, seconds, done = std::move(done)] {
        if (generation != m_seekGeneration || !hasItem()) return;
        m_position = foldFilmTime(seconds);
        // Restarts the elapsed time; otherwise the seconds played before the seek would be added
        // to the new position.
        if (m_playStartedAt) m_playStartedAt = m_uptime();
        if (done) done(true);
    });
}

void FrameFilmPlayer::setStatusHandler(std::function<void()> handler) {
    // The frames are decoded before the player exists: ready at once, reported like a status change.
    if (!handler) return;
    QTimer::singleShot(0, &m_context, std::move(handler));
}

const QImage* FrameFilmPlayer::currentFrame() const {
    if (!hasItem()) return nullptr;
    const auto count = static_cast<long>(m_frames->size());
    // The remainder wraps an index past the end: 47 of 45 frames becomes 2.
    const long index = static_cast<long>(std::floor(currentTime() * kFramesPerSecond)) % count;
    return &(*m_frames)[static_cast<std::size_t>(std::max(0L, index))];
}

ExperienceFilmView::ExperienceFilmView(QQuickItem* parent) : QQuickPaintedItem(parent), m_poster(bundledFilmPoster()) {
    auto player = std::make_unique<FrameFilmPlayer>(bundledFilmFrames(), sound::uptimeSeconds);
    m_player = player.get();
    m_playback = std::make_unique<ExperienceFilmPlayback>(std::move(player), sound::uptimeSeconds);
    // Every picture covers the whole item (aspect fill of opaque frames): nothing to clear before a
    // frame and nothing to blend afterwards, 15 times a second while the film plays.
    setOpaquePainting(true);
    m_redraw.setInterval(kRedrawMilliseconds);
    connect(&m_redraw, &QTimer::timeout, this, &ExperienceFilmView::refresh);
    m_redraw.start();
}

ExperienceFilmView::~ExperienceFilmView() { m_playback->invalidate(); }

void ExperienceFilmView::setTime(double time) {
    if (time == m_time) return;
    m_time = time;
    emit requestChanged();
    apply();
}

void ExperienceFilmView::setPlaying(bool playing) {
    if (playing == m_playing) return;
    m_playing = playing;
    emit requestChanged();
    apply();
}

void ExperienceFilmView::apply() {
    m_playback->update(m_time, m_playing);
    // refresh() may have stopped the timer, and a seek that lands later is only noticed by a tick.
    m_redraw.start();
    redrawIfChanged();
}

// While a seek lands or the film plays the picture moves; otherwise the timer stops itself.
void ExperienceFilmView::refresh() {
    const bool shows = m_playback->hasPosition();
    if (shows != m_showsFilm) {
        m_showsFilm = shows;
        emit showsFilmChanged();
    }
    redrawIfChanged();
    if (!m_player->playing() && !m_playback->seeking()) m_redraw.stop();
}

const QImage& ExperienceFilmView::shownImage() const {
    const QImage* frame = m_showsFilm ? m_player->currentFrame() : nullptr;
    return frame ? *frame : m_poster;
}

void ExperienceFilmView::redrawIfChanged() {
    const QImage* image = &shownImage();
    // Frames stay at fixed addresses in the shared list, so comparing pointers is enough to skip
    // ticks that fall within the same film frame.
    if (image == m_painted) return;
    m_painted = image;
    update();
}

void ExperienceFilmView::paint(QPainter* painter) {
    drawFilling(*painter, shownImage(), QRectF(0, 0, width(), height()));
}

}  // namespace quorvin::guide
