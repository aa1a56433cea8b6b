#pragma once
// The onboarding film as the guide's video sample shows it: `ExperienceFilmView` draws the film's
// pre-decoded frames (our own animation, resources/guide/film) at the time the demo asks for, with
// the poster until a frame stands on a requested time. `FrameFilmPlayer` is the player behind it.
#include "app/guide/ExperienceFilmPlayback.h"

#include <QImage>
#include <QObject>
#include <QQuickPaintedItem>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quorvin::guide {

using FilmFrames = std::shared_ptr<const std::vector<QImage>>;

// The film's frames from the application's resources, decoded once per process; empty when missing.
FilmFrames bundledFilmFrames();
QImage bundledFilmPoster();

class FrameFilmPlayer final : public FilmPlayer {
public:
    static constexpr double kFramesPerSecond = 15;

    FrameFilmPlayer(FilmFrames frames, std::function<double()> uptime);

    bool hasItem() const override { return m_frames && !m_frames->empty(); }
    bool readyToPlay() const override { return hasItem(); }
    double currentTime() const override;
    void play() override;
    void pause() override;
    void seek(double seconds, std::function<void(bool)> done) override;
    void cancelPendingSeeks() override { ++m_seekGeneration; }
    void removeAllItems() override { m_frames.reset(); }
    void setStatusHandler(std::function<void()> handler) override;

    bool playing() const { return m_playStartedAt.has_value(); }
    // The frame at the current time; null without frames.
    const QImage* currentFrame() const;

private:
    FilmFrames m_frames;
    std::function<double()> m_uptime;
    double m_position = 0;
    std::optional<double> m_playStartedAt;
    std::uint64_t m_seekGeneration = 0;
    QObject m_context;   // queued completions die with the player
};

class ExperienceFilmView : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double time READ time WRITE setTime NOTIFY requestChanged)
    Q_PROPERTY(bool playing READ playing WRITE setPlaying NOTIFY requestChanged)
    Q_PROPERTY(bool showsFilm READ showsFilm NOTIFY showsFilmChanged)

public:
    explicit ExperienceFilmView(QQuickItem* parent = nullptr);
    ~ExperienceFilmView() override;

    double time() const { return m_time; }
    void setTime(double time);
    bool playing() const { return m_playing; }
    void setPlaying(bool playing);
    // A frame stands on a requested time (until then the poster shows).
    bool showsFilm() const { return m_showsFilm; }

    void paint(QPainter* painter) override;

signals:
    void requestChanged();
    void showsFilmChanged();

private:
    void apply();
    void refresh();
    // The picture as it stands now: a film frame or the poster.
    const QImage& shownImage() const;
    // Asks for a repaint only when the picture differs from the one last painted: the time moves
    // 30 times a second, the film has 15 frames a second, and a paused film stands still.
    void redrawIfChanged();

    double m_time = 0;
    bool m_playing = false;
    bool m_showsFilm = false;
    FrameFilmPlayer* m_player = nullptr;   // owned by m_playback
    std::unique_ptr<ExperienceFilmPlayback> m_playback;
    QImage m_poster;
    QTimer m_redraw;
    const QImage* m_painted = nullptr;   // the picture last asked to be painted
};

}  // namespace quorvin::guide
