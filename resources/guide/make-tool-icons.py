#!/usr/bin/python3
"""Draws the guide's tool pictures: "connection-codex" (both Codex tools), "connection-claude" and
"connection-cursor", 64 x 64 PNG each (shown at 32 points). They are our own simple marks, not the
tools' logos: a tile in a colour that tells the tools apart and a sign of what each one is.
Run from this folder with the system Python (python3-cairo): ./make-tool-icons.py
"""
import math
import pathlib

import cairo

SIZE = 64


def tile(ctx, top, bottom):
    r = 14
    ctx.new_sub_path()
    ctx.arc(SIZE - r - 2, r + 2, r, -math.pi / 2, 0)
    ctx.arc(SIZE - r - 2, SIZE - r - 2, r, 0, math.pi / 2)
    ctx.arc(r + 2, SIZE - r - 2, r, math.pi / 2, math.pi)
    ctx.arc(r + 2, r + 2, r, math.pi, 3 * math.pi / 2)
    ctx.close_path()
    gradient = cairo.LinearGradient(0, 0, 0, SIZE)
    gradient.add_color_stop_rgb(0, *top)
    gradient.add_color_stop_rgb(1, *bottom)
    ctx.set_source(gradient)
    ctx.fill()


def codex(ctx):
    # A dark tile with an open and a closing angle bracket around a spark.
    tile(ctx, (0.20, 0.22, 0.26), (0.08, 0.09, 0.11))
    ctx.set_source_rgb(1, 1, 1)
    ctx.set_line_width(5)
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.set_line_join(cairo.LINE_JOIN_ROUND)
    ctx.move_to(23, 21); ctx.line_to(13, 32); ctx.line_to(23, 43); ctx.stroke()
    ctx.move_to(41, 21); ctx.line_to(51, 32); ctx.line_to(41, 43); ctx.stroke()
    ctx.arc(32, 32, 4, 0, 2 * math.pi)
    ctx.fill()


def claude(ctx):
    # A warm tile with a soft eight-pointed burst.
    tile(ctx, (0.90, 0.55, 0.38), (0.78, 0.40, 0.25))
    ctx.set_source_rgb(1, 0.97, 0.93)
    ctx.translate(32, 32)
    for i in range(8):
        ctx.save()
        ctx.rotate(i * math.pi / 4)
        ctx.move_to(0, -3)
        ctx.curve_to(3.5, -8, 2.5, -17, 0, -19)
        ctx.curve_to(-2.5, -17, -3.5, -8, 0, -3)
        ctx.fill()
        ctx.restore()
    ctx.arc(0, 0, 4.5, 0, 2 * math.pi)
    ctx.fill()


def cursor(ctx):
    # A near-black tile with a pointer arrow leaning into a text caret.
    tile(ctx, (0.16, 0.16, 0.17), (0.04, 0.04, 0.05))
    ctx.set_source_rgb(1, 1, 1)
    ctx.move_to(19, 14)
    ctx.line_to(19, 45)
    ctx.line_to(27, 38)
    ctx.line_to(32, 49)
    ctx.line_to(37, 47)
    ctx.line_to(32, 36)
    ctx.line_to(43, 35)
    ctx.close_path()
    ctx.fill()
    ctx.set_line_width(3)
    ctx.move_to(48, 20); ctx.line_to(48, 34); ctx.stroke()


def main():
    out = pathlib.Path(__file__).resolve().parent
    for name, draw in (("connection-codex", codex), ("connection-claude", claude), ("connection-cursor", cursor)):
        surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, SIZE, SIZE)
        ctx = cairo.Context(surface)
        draw(ctx)
        surface.write_to_png(str(out / (name + ".png")))


if __name__ == "__main__":
    main()
