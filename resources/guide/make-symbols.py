#!/usr/bin/env python3
"""Writes the guide's symbol icons: one small one-colour SVG per symbol name the guide uses beyond
the menu's set. The views colour them at run time, so every shape is black on a 24 x 24 grid.
Run from this folder: ./make-symbols.py  (the output in symbols/ is committed beside it).
"""
import pathlib


def stroke(width=2):
    return f'fill="none" stroke="#000" stroke-width="{width}" stroke-linecap="round" stroke-linejoin="round"'


S = stroke()

SYMBOLS = {
    "headphones": f'<path {S} d="M4 15v-3a8 8 0 0 1 16 0v3"/>'
                  '<rect x="3" y="13.5" width="5" height="7.5" rx="2"/><rect x="16" y="13.5" width="5" height="7.5" rx="2"/>',
    "film": f'<rect {S} x="3" y="4" width="18" height="16" rx="2.5"/><path {S} d="M7.5 4v16M16.5 4v16M3 9h4.5M3 15h4.5M16.5 9H21M16.5 15H21"/>',
    "pause": f'<path {stroke(2.6)} d="M8.5 5v14M15.5 5v14"/>',
    "arrow.up": f'<path {S} d="M12 20V4M5.5 10.5 12 4l6.5 6.5"/>',
    "arrow.up.right": f'<path {S} d="M7 17 17 7M8.5 7H17v8.5"/>',
    "sparkles": '<path d="M10 2.5 11.8 8a3 3 0 0 0 1.9 1.9l5.3 1.6-5.3 1.7a3 3 0 0 0-1.9 1.9L10 20.5l-1.8-5.4a3 3 0 0 0-1.9-1.9L1 11.5l5.3-1.6A3 3 0 0 0 8.2 8z"/>'
                '<path d="m18.5 1.5.8 2.2a1.5 1.5 0 0 0 .9.9l2.3.8-2.3.8a1.5 1.5 0 0 0-.9.9l-.8 2.3-.8-2.3a1.5 1.5 0 0 0-.9-.9l-2.3-.8 2.3-.8a1.5 1.5 0 0 0 .9-.9z"/>',
    "checkmark": f'<path {stroke(2.6)} d="m4.5 12.5 5 5 10-11"/>',
    "checkmark.circle.fill": '<path fill-rule="evenodd" d="M12 2a10 10 0 1 1 0 20 10 10 0 0 1 0-20zm4.6 6.2-5.9 6.6-3.3-3.2-1.4 1.4 4.8 4.6 7.3-8.1z"/>',
    "chevron.left": f'<path {stroke(2.6)} d="M15 5 8 12l7 7"/>',
    "chevron.right": f'<path {stroke(2.6)} d="m9 5 7 7-7 7"/>',
    "pin": f'<path {S} d="M9 3h6l-1 6 3.5 4h-11L10 9zM12 13v8"/>',
    "pin.fill": f'<path d="M8 2.5h8l-1.2 6.3 3.9 4.7H5.3l3.9-4.7z"/><path {S} d="M12 13v8"/>',
    "terminal.fill": '<path fill-rule="evenodd" d="M4.5 3h15A2.5 2.5 0 0 1 22 5.5v13a2.5 2.5 0 0 1-2.5 2.5h-15A2.5 2.5 0 0 1 2 18.5v-13A2.5 2.5 0 0 1 4.5 3zm1.6 4.4-1.2 1.2L8.3 12l-3.4 3.4 1.2 1.2 4.6-4.6zM12 15v1.8h6.5V15z"/>',
    "app": f'<rect {S} x="3.5" y="3.5" width="17" height="17" rx="4.5"/>',
    "doc.on.doc": f'<rect {S} x="8" y="7.5" width="12" height="14" rx="2"/><path {S} d="M16 4.5A2 2 0 0 0 14 2.5H6a2 2 0 0 0-2 2v11a2 2 0 0 0 2 2h2"/>',
    "exclamationmark": f'<path {stroke(2.8)} d="M12 4v10.5"/><circle cx="12" cy="19.5" r="1.8"/>',
}


def main():
    out = pathlib.Path(__file__).resolve().parent / "symbols"
    out.mkdir(exist_ok=True)
    for name, body in SYMBOLS.items():
        (out / (name.replace(".", "-") + ".svg")).write_text(
            f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><!-- {name} -->{body}</svg>\n')


if __name__ == "__main__":
    main()
