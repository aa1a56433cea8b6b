#!/usr/bin/python3
"""Draws the onboarding film "onboarding-quorvin-forward": our own short animation of Quorvin, a small
round orange creature, running ahead through a warm landscape and leaping over a stream. The film is
7.6 s long and loops without a seam: every moving layer travels a whole number of its own pattern
widths in 7.6 s, and the stream comes by once per loop.

Output (committed beside this script): film/frame-NNN.png, 114 frames at 15 frames per second,
290 x 148 pixels, and onboarding-quorvin-forward-poster.png (the frame at 0 s).
Run from this folder with the system Python (python3-cairo): ./make-film.py
"""
import math
import pathlib

import cairo

WIDTH, HEIGHT = 290, 148
FPS = 15
LOOP = 7.6
FRAMES = round(LOOP * FPS)   # 114
GROUND_Y = 112
RUNNER_X = 104
STREAM_WIDTH = 46
JUMP_SECONDS = 0.9


def sky(ctx):
    gradient = cairo.LinearGradient(0, 0, 0, GROUND_Y)
    gradient.add_color_stop_rgb(0, 0.98, 0.86, 0.70)
    gradient.add_color_stop_rgb(1, 0.99, 0.93, 0.82)
    ctx.set_source(gradient)
    ctx.rectangle(0, 0, WIDTH, GROUND_Y)
    ctx.fill()
    ctx.set_source_rgba(1, 0.97, 0.88, 0.9)
    ctx.arc(228, 34, 15, 0, 2 * math.pi)
    ctx.fill()


def wrapped(offset, period):
    """Left edges of a pattern of `period` width shifted by `offset`, covering the frame."""
    start = -(offset % period)
    x = start - period
    while x < WIDTH + period:
        yield x
        x += period


def clouds(ctx, t):
    period = WIDTH + 40
    offset = t / LOOP * period            # one pattern width per loop
    ctx.set_source_rgba(1, 1, 1, 0.85)
    for x in wrapped(offset, period):
        for cx, cy, r in ((40, 28, 9), (52, 24, 12), (66, 29, 8), (190, 44, 7), (200, 40, 10), (212, 45, 6)):
            ctx.arc(x + cx, cy, r, 0, 2 * math.pi)
            ctx.fill()


def hills(ctx, t, period, height, colour, travel):
    offset = t / LOOP * period * travel   # `travel` whole pattern widths per loop
    ctx.set_source_rgb(*colour)
    for x in wrapped(offset, period):
        ctx.move_to(x, GROUND_Y)
        steps = 24
        for i in range(steps + 1):
            u = i / steps
            ctx.line_to(x + u * period, GROUND_Y - height * (0.55 + 0.45 * math.sin(u * 2 * math.pi) ** 2))
        ctx.line_to(x + period, GROUND_Y)
        ctx.close_path()
        ctx.fill()


def stream_x(t):
    """Left edge of the stream: it enters at the right and leaves at the left once per loop."""
    travel = WIDTH + STREAM_WIDTH + 60
    return WIDTH + 30 - (t / LOOP) * travel


def ground(ctx, t):
    ctx.set_source_rgb(0.47, 0.66, 0.36)
    ctx.rectangle(0, GROUND_Y, WIDTH, HEIGHT - GROUND_Y)
    ctx.fill()
    # Grass tufts move with the ground at the runner's pace: thirty tuft spacings per loop.
    period = 36
    offset = t / LOOP * period * 30
    ctx.set_source_rgb(0.38, 0.56, 0.29)
    for x in wrapped(offset, period):
        for dx, dy in ((6, 8), (20, 22), (30, 14)):
            ctx.move_to(x + dx, GROUND_Y + dy)
            ctx.line_to(x + dx + 2, GROUND_Y + dy - 5)
            ctx.line_to(x + dx + 4, GROUND_Y + dy)
            ctx.close_path()
            ctx.fill()
    # The stream with its ripples.
    x = stream_x(t)
    ctx.set_source_rgb(0.42, 0.68, 0.86)
    ctx.move_to(x, GROUND_Y)
    ctx.curve_to(x + 8, HEIGHT, x + STREAM_WIDTH - 8, HEIGHT, x + STREAM_WIDTH, GROUND_Y)
    ctx.close_path()
    ctx.fill()
    ctx.set_source_rgba(1, 1, 1, 0.7)
    ctx.set_line_width(1.5)
    for i, dy in enumerate((8, 16)):
        wave = math.sin(t * 2 * math.pi / 0.95 + i) * 3
        ctx.move_to(x + 12 + wave, GROUND_Y + dy)
        ctx.line_to(x + STREAM_WIDTH - 14 + wave, GROUND_Y + dy)
        ctx.stroke()


def jump_height(t):
    """Height of the leap while the stream passes under the runner."""
    travel = WIDTH + STREAM_WIDTH + 60
    # The time at which the stream's middle is under the runner.
    centre_time = (WIDTH + 30 + STREAM_WIDTH / 2 - RUNNER_X) / travel * LOOP
    u = (t - centre_time) / JUMP_SECONDS + 0.5
    if 0 <= u <= 1:
        return 34 * 4 * u * (1 - u)
    return 0


def runner(ctx, t):
    lift = jump_height(t)
    airborne = lift > 0
    stride = t * 2 * math.pi / 0.38       # 20 strides per loop
    bob = 0 if airborne else abs(math.sin(stride)) * 2.5
    y = GROUND_Y - 20 - lift - bob
    x = RUNNER_X
    # Shadow.
    ctx.set_source_rgba(0, 0, 0, 0.15 * max(0.3, 1 - lift / 40))
    ctx.save()
    ctx.translate(x, GROUND_Y + 3)
    ctx.scale(14 * max(0.5, 1 - lift / 60), 3)
    ctx.arc(0, 0, 1, 0, 2 * math.pi)
    ctx.restore()
    ctx.fill()
    # Legs.
    ctx.set_source_rgb(0.55, 0.27, 0.12)
    ctx.set_line_width(3.5)
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    for phase in (0, math.pi):
        swing = 0.9 if airborne else math.sin(stride + phase)
        ctx.move_to(x + (phase and -4 or 4), y + 14)
        ctx.line_to(x + (phase and -4 or 4) + swing * 7, y + 22 - (2 if airborne else abs(swing) * 2))
        ctx.stroke()
    # Body: a round orange creature leaning forward.
    gradient = cairo.RadialGradient(x - 5, y - 6, 2, x, y, 18)
    gradient.add_color_stop_rgb(0, 0.98, 0.66, 0.38)
    gradient.add_color_stop_rgb(1, 0.84, 0.44, 0.20)
    ctx.set_source(gradient)
    ctx.save()
    ctx.translate(x, y)
    ctx.rotate(0.12)
    ctx.scale(1.1, 1)
    ctx.arc(0, 0, 16, 0, 2 * math.pi)
    ctx.restore()
    ctx.fill()
    # Ears: two small sound bars.
    ctx.set_source_rgb(0.84, 0.44, 0.20)
    for dx, h in ((-5, 9), (3, 12)):
        ctx.rectangle(x + dx, y - 16 - h, 4, h + 4)
        ctx.fill()
    # Eye and smile, looking ahead.
    ctx.set_source_rgb(0.15, 0.09, 0.06)
    ctx.arc(x + 8, y - 4, 2.2, 0, 2 * math.pi)
    ctx.fill()
    ctx.set_line_width(1.5)
    ctx.arc(x + 9, y + 2, 4, 0.2, 1.3)
    ctx.stroke()


def frame(t):
    surface = cairo.ImageSurface(cairo.FORMAT_RGB24, WIDTH, HEIGHT)
    ctx = cairo.Context(surface)
    sky(ctx)
    clouds(ctx, t)
    hills(ctx, t, 170, 34, (0.91, 0.74, 0.56), 1)
    hills(ctx, t, 120, 22, (0.62, 0.74, 0.46), 3)
    ground(ctx, t)
    runner(ctx, t)
    return surface


def main():
    out = pathlib.Path(__file__).resolve().parent
    folder = out / "film"
    folder.mkdir(exist_ok=True)
    for old in folder.glob("frame-*.png"):
        old.unlink()
    for i in range(FRAMES):
        frame(i / FPS).write_to_png(str(folder / f"frame-{i:03d}.png"))
    frame(0).write_to_png(str(out / "onboarding-quorvin-forward-poster.png"))


if __name__ == "__main__":
    main()
