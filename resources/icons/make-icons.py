#!/usr/bin/env python3
"""Writes the menu's symbol icons: one small one-colour SVG per symbol name the menu uses.

The views colour them at run time, so every shape is drawn in black on a 24 x 24 grid.
Run from this folder: ./make-icons.py  (the output is committed beside it).
"""

def stroke(width=2):
    return f'fill="none" stroke="#000" stroke-width="{width}" stroke-linecap="round" stroke-linejoin="round"'


STROKE = stroke()

ICONS = {
    # symbol name: (file, body)
    "arrow.uturn.backward": ("arrow-uturn-backward.svg",
        f'<path {STROKE} d="M9 14 4 9l5-5"/><path {STROKE} d="M4 9h10.5a5.5 5.5 0 0 1 0 11H11"/>'),
    "chevron.down": ("chevron-down.svg", f'<path {stroke(2.6)} d="m5 9 7 7 7-7"/>'),
    "checkmark.circle.fill": ("checkmark-circle-fill.svg",
        '<path fill-rule="evenodd" d="M12 2a10 10 0 1 1 0 20 10 10 0 0 1 0-20zm4.9 6.3a1.1 1.1 0 0 0-1.6.1l-4.6 5.7-2-2a1.1 1.1 0 1 0-1.6 1.6l2.9 2.9a1.1 1.1 0 0 0 1.6-.1l5.4-6.6a1.1 1.1 0 0 0-.1-1.6z"/>'),
    "dot.radiowaves.left.and.right": ("dot-radiowaves.svg",
        '<circle cx="12" cy="12" r="2.4"/>'
        f'<path {STROKE} d="M8 8a5.6 5.6 0 0 0 0 8M16 8a5.6 5.6 0 0 1 0 8M5 5a10 10 0 0 0 0 14M19 5a10 10 0 0 1 0 14"/>'),
    "ellipsis": ("ellipsis.svg", '<circle cx="5" cy="12" r="1.9"/><circle cx="12" cy="12" r="1.9"/><circle cx="19" cy="12" r="1.9"/>'),
    "exclamationmark.circle": ("exclamationmark-circle.svg",
        f'<circle {STROKE} cx="12" cy="12" r="9.5"/><path {STROKE} d="M12 7v6"/><circle cx="12" cy="16.6" r="1.3"/>'),
    "exclamationmark.circle.fill": ("exclamationmark-circle-fill.svg",
        '<path fill-rule="evenodd" d="M12 2a10 10 0 1 1 0 20 10 10 0 0 1 0-20zm-1.2 5h2.4l-.3 7h-1.8zM12 15.4a1.4 1.4 0 1 1 0 2.8 1.4 1.4 0 0 1 0-2.8z"/>'),
    "gearshape": ("gearshape.svg",
        f'<path {stroke(1.8)} d="M10.3 2.8h3.4l.5 2.6 1.8.8 2.2-1.5 2.4 2.4-1.5 2.2.8 1.8 2.6.5v3.4l-2.6.5-.8 1.8 1.5 2.2-2.4 2.4-2.2-1.5-1.8.8-.5 2.6h-3.4l-.5-2.6-1.8-.8-2.2 1.5-2.4-2.4 1.5-2.2-.8-1.8-2.6-.5v-3.4l2.6-.5.8-1.8-1.5-2.2 2.4-2.4 2.2 1.5 1.8-.8z"/>'
        f'<circle {stroke(1.8)} cx="12" cy="12" r="3.2"/>'),
    "hand.raised": ("hand-raised.svg",
        f'<path {STROKE} d="M7 13V6.5a1.5 1.5 0 0 1 3 0V11m0-6.5a1.5 1.5 0 0 1 3 0V11m0-5a1.5 1.5 0 0 1 3 0v5.5m0-3a1.5 1.5 0 0 1 3 0V15a7 7 0 0 1-7 7h-.6a6 6 0 0 1-4.7-2.3L4.3 16a1.6 1.6 0 0 1 2.5-2l.2.3"/>'),
    "info.circle": ("info-circle.svg",
        f'<circle {STROKE} cx="12" cy="12" r="9.5"/><path {STROKE} d="M12 11v6"/><circle cx="12" cy="7.6" r="1.3"/>'),
    "link": ("link.svg",
        f'<path {STROKE} d="M10 14a4.5 4.5 0 0 0 6.4 0l3.2-3.2a4.5 4.5 0 0 0-6.4-6.4l-1.2 1.2"/>'
        f'<path {STROKE} d="M14 10a4.5 4.5 0 0 0-6.4 0l-3.2 3.2a4.5 4.5 0 0 0 6.4 6.4l1.2-1.2"/>'),
    "movieclapper": ("movieclapper.svg",
        f'<rect {STROKE} x="3" y="10" width="18" height="11" rx="2"/><path {STROKE} d="m3.5 10-.6-3.4 16.8-3 .6 3.4z"/>'
        f'<path {stroke(1.6)} d="m8 5 3 3.8M13.5 4l3 3.8"/>'),
    "music.note": ("music-note.svg",
        '<path d="M9 17.5V5.2a1 1 0 0 1 .8-1l9-2A1 1 0 0 1 20 3.2V6l-9 2v9.5z"/>'
        '<ellipse cx="7" cy="17.6" rx="3.4" ry="2.8"/>'),
    "pause.circle": ("pause-circle.svg", f'<circle {STROKE} cx="12" cy="12" r="9.5"/><path {STROKE} d="M10 8.5v7M14 8.5v7"/>'),
    "pause.fill": ("pause-fill.svg", '<rect x="6" y="4" width="4.2" height="16" rx="1.2"/><rect x="13.8" y="4" width="4.2" height="16" rx="1.2"/>'),
    "person.wave.2": ("person-wave.svg",
        '<circle cx="12" cy="8" r="3.4"/><path d="M5.5 20.5a6.5 6.5 0 0 1 13 0z"/>'
        f'<path {stroke(1.6)} d="M6 5a6.5 6.5 0 0 0 0 6.5M18 5a6.5 6.5 0 0 1 0 6.5M3.2 3a10 10 0 0 0 0 10.5M20.8 3a10 10 0 0 1 0 10.5"/>'),
    "play.fill": ("play-fill.svg", '<path d="M7 4.2v15.6a1 1 0 0 0 1.5.9l12.4-7.8a1 1 0 0 0 0-1.8L8.5 3.3A1 1 0 0 0 7 4.2z"/>'),
    "play.square.stack": ("play-square-stack.svg",
        f'<rect {STROKE} x="3" y="7" width="15" height="14" rx="2.5"/><path {STROKE} d="M7 3.5h10.5A3 3 0 0 1 20.5 6.5V17"/>'
        '<path d="M9 10.6v6.8a.6.6 0 0 0 .9.5l5.4-3.4a.6.6 0 0 0 0-1L9.9 10.1a.6.6 0 0 0-.9.5z"/>'),
    "questionmark.bubble": ("questionmark-bubble.svg",
        f'<path {STROKE} d="M4 5.5A2.5 2.5 0 0 1 6.5 3h11A2.5 2.5 0 0 1 20 5.5v9a2.5 2.5 0 0 1-2.5 2.5H11l-4.5 4v-4h0A2.5 2.5 0 0 1 4 14.5z"/>'
        f'<path {stroke(1.8)} d="M9.8 8.2a2.3 2.3 0 1 1 3 2.2c-.6.2-.8.6-.8 1.2"/><circle cx="12" cy="14" r="1.1"/>'),
    "slider.horizontal.3": ("slider-horizontal.svg",
        f'<path {STROKE} d="M3 6h18M3 12h18M3 18h18"/>'
        '<circle cx="8" cy="6" r="2.6" fill="#000"/><circle cx="16" cy="12" r="2.6"/><circle cx="10" cy="18" r="2.6"/>'),
    "waveform": ("waveform.svg", f'<path {STROKE} d="M3 11v2M6.5 8v8M10 4v16M13.5 7v10M17 9.5v5M20.5 11v2"/>'),
    "xmark": ("xmark.svg", f'<path {stroke(2.6)} d="M6 6l12 12M18 6 6 18"/>'),
}

# The application's artwork, drawn in its own colours (not a symbol): a warm tile with sound bars
# that step back towards the middle.
ARTWORK = (
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">'
    '<defs><linearGradient id="tile" x1="0" y1="0" x2="1" y2="1">'
    '<stop offset="0" stop-color="#e9965c"/><stop offset="1" stop-color="#b9552a"/></linearGradient></defs>'
    '<rect x="2" y="2" width="60" height="60" rx="14" fill="url(#tile)"/>'
    '<g fill="#fff7ef">'
    '<rect x="13" y="27" width="5" height="10" rx="2.5"/><rect x="21" y="20" width="5" height="24" rx="2.5"/>'
    '<rect x="29.5" y="26" width="5" height="12" rx="2.5" opacity="0.75"/>'
    '<rect x="38" y="20" width="5" height="24" rx="2.5"/><rect x="46" y="27" width="5" height="10" rx="2.5"/>'
    '</g></svg>\n')
with open("quorvin-artwork.svg", "w", encoding="utf-8") as out:
    out.write(ARTWORK)


def wave_outline(points, half_width):
    """The outline of a thick line through `points`: one side forward, the other side back."""
    left, right = [], []
    for i, (x, y) in enumerate(points):
        (ax, ay), (bx, by) = points[max(i - 1, 0)], points[min(i + 1, len(points) - 1)]
        dx, dy = bx - ax, by - ay
        length = (dx * dx + dy * dy) ** 0.5
        nx, ny = -dy / length * half_width, dx / length * half_width
        for side, point in ((left, (x + nx, y + ny)), (right, (x - nx, y - ny))):
            # On the inside of a tight bend the offset runs backwards; those points would fold
            # the outline over itself, so they are left out.
            if side and (point[0] - side[-1][0]) * dx + (point[1] - side[-1][1]) * dy <= 0:
                continue
            side.append(point)
    outline = left + right[::-1]
    return "M" + " ".join(f"{x:.2f} {y:.2f}" for x, y in outline) + "z"


def cubic(p0, p1, p2, p3, steps=16):
    def at(t):
        u = 1 - t
        return tuple(u * u * u * a + 3 * u * u * t * b + 3 * u * t * t * c + t * t * t * d
                     for a, b, c, d in zip(p0, p1, p2, p3))
    return [at(i / steps) for i in range(steps + 1)]


# Quorvin's mark, the tray icon: a ring broken by a rising wave. Panels show it by name and
# recolour it to suit themselves, so it is drawn in filled shapes only (a panel that recolours a
# symbolic icon fills every shape, which would close an open stroke) in the colour class KDE's
# panels replace; the program paints its own pixmaps from the same file.
WAVE = (cubic((17, 36), (21, 28), (24, 28), (27, 36)) + cubic((27, 36), (30, 44), (33, 44), (37, 36))[1:]
        + cubic((37, 36), (41, 28), (44, 28), (47, 36))[1:])
MARK = (
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64" width="64" height="64">'
    '<style id="current-color-scheme" type="text/css">.ColorScheme-Text { color:#232629; }</style>'
    '<g class="ColorScheme-Text" fill="currentColor">'
    '<path d="M32 6a26 26 0 1 0 18.4 44.4l-5.7-5.7A18 18 0 1 1 50 32h8A26 26 0 0 0 32 6z"/>'
    f'<path d="{wave_outline(WAVE, 2.5)}"/><circle cx="17" cy="36" r="2.5"/><circle cx="47" cy="36" r="2.5"/>'
    '</g></svg>\n')
with open("QuorvinMark.svg", "w", encoding="utf-8") as out:
    out.write(MARK)

for name, (file, body) in ICONS.items():
    with open(file, "w", encoding="utf-8") as out:
        out.write(f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><!-- {name} -->{body}</svg>\n')
