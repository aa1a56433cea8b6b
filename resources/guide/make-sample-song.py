#!/usr/bin/env python3
"""Composes and renders the guide's sample song, "Look at It Now" (Quorvin's own piece).

The piece is written here as notes, saved as a standard MIDI file and rendered with fluidsynth and
the General MIDI sound font of Debian's fluid-soundfont-gm at 48 kHz stereo. It loops seamlessly:
the MIDI file holds the piece twice and the second pass is kept, so the sound still ringing at the
end of one pass is already heard at the start of the loop. The result is encoded as Ogg Vorbis.

Usage: make-sample-song.py [output folder]   (needs fluidsynth, fluid-soundfont-gm and sox)
"""
import os
import random
import struct
import subprocess
import sys
import tempfile

RATE = 48000
BPM = 80                      # one beat is 0.75 s, exactly 36000 frames
PPQ = 480
BEATS_PER_BAR = 4
BARS = 24
BEAT_FRAMES = RATE * 60 // BPM
LOOP_FRAMES = BARS * BEATS_PER_BAR * BEAT_FRAMES
SOUND_FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
NAME = "onboarding-look-at-it-now"

# Eight bars of harmony in D major, each chord as MIDI pitches (bass root first).
CHORDS = [
    (38, [62, 66, 69, 73]),   # Dmaj7
    (35, [59, 62, 66, 69]),   # Bm7
    (31, [59, 62, 66, 67]),   # Gmaj7
    (33, [62, 64, 67, 69]),   # A7sus4
    (38, [62, 66, 69, 73]),   # Dmaj7
    (42, [61, 64, 66, 69]),   # F#m7
    (40, [62, 64, 67, 71]),   # Em7
    (33, [61, 64, 67, 69]),   # A7
]

# The tune: (beat within the eight bars, length in beats, pitch).
MELODY = [
    (0, 1.5, 78), (1.5, 0.5, 76), (2, 2, 73),
    (4.5, 0.5, 74), (5, 1, 76), (6, 2, 78),
    (8, 1, 81), (9, 1, 78), (10, 1.5, 76), (11.5, 0.5, 74),
    (12, 3, 76),
    (16, 1.5, 78), (17.5, 0.5, 81), (18, 2, 83),
    (20.5, 0.5, 81), (21, 1, 78), (22, 2, 76),
    (24, 1, 74), (25, 1, 76), (26, 1.5, 78), (27.5, 0.5, 76),
    (28, 3.5, 74),
]

PROGRAMS = {0: 4, 1: 33, 2: 89, 3: 11}   # electric piano, fingered bass, warm pad, vibraphone
DRUMS = 9


def vlq(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, (value & 0x7F) | 0x80)
        value >>= 7
    return bytes(out)


def compose():
    rng = random.Random(24)
    notes = []   # (start beat, length beats, channel, pitch, velocity)

    def note(start, length, channel, pitch, velocity):
        jitter = rng.randint(-6, 6)
        notes.append((start, length, channel, pitch, max(1, min(127, velocity + jitter))))

    for bar in range(BARS):
        section = bar // 8
        root, chord = CHORDS[bar % 8]
        start = bar * BEATS_PER_BAR
        for pitch in chord:
            note(start, 4, 2, pitch - 12, 38)
            note(start, 1.4, 0, pitch, 62)
            note(start + 1.5, 2.3, 0, pitch, 52)
        note(start, 1.8, 1, root, 84)
        note(start + 2, 1.4, 1, root + 7, 70)
        note(start + 3.5, 0.5, 1, root + 12 if bar % 2 else root + 5, 60)
        if section >= 1:
            note(start, 0.5, DRUMS, 36, 72)
            note(start + 2.5, 0.5, DRUMS, 36, 58)
            note(start + 1, 0.5, DRUMS, 37, 50)
            note(start + 3, 0.5, DRUMS, 37, 54)
            for eighth in range(8):
                note(start + eighth / 2, 0.25, DRUMS, 42, 34 if eighth % 2 else 44)
    # The tune enters with the drums and comes back an octave lower, softer, before the loop.
    for section, lift, velocity in ((1, 0, 70), (2, -12, 62)):
        for beat, length, pitch in MELODY:
            note(section * 32 + beat, length, 3, pitch + lift, velocity)
    return notes


def midi_file(notes, passes):
    events = []   # (tick, order, bytes)
    for channel, program in PROGRAMS.items():
        events.append((0, 0, bytes([0xC0 | channel, program])))
        events.append((0, 0, bytes([0xB0 | channel, 91, 50])))   # reverb send
    events.append((0, 0, bytes([0xB0 | 2, 7, 80])))
    loop_ticks = BARS * BEATS_PER_BAR * PPQ
    for n in range(passes):
        for start, length, channel, pitch, velocity in notes:
            on = n * loop_ticks + round(start * PPQ)
            off = on + max(1, round(length * PPQ) - 8)
            events.append((on, 2, bytes([0x90 | channel, pitch, velocity])))
            events.append((off, 1, bytes([0x80 | channel, pitch, 0])))
    end = passes * loop_ticks + 6 * PPQ   # room for the last sounds to ring out
    events.sort(key=lambda e: (e[0], e[1]))
    track = bytearray(b"\x00\xff\x51\x03" + struct.pack(">I", 60_000_000 // BPM)[1:])
    last = 0
    for tick, _, data in events:
        track += vlq(tick - last) + data
        last = tick
    track += vlq(end - last) + b"\xff\x2f\x00"
    return b"MThd" + struct.pack(">IHHH", 6, 0, 1, PPQ) + b"MTrk" + struct.pack(">I", len(track)) + bytes(track)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    with tempfile.TemporaryDirectory() as work:
        mid = os.path.join(work, "song.mid")
        wav = os.path.join(work, "song.wav")
        with open(mid, "wb") as f:
            f.write(midi_file(compose(), 2))
        subprocess.run(["fluidsynth", "-ni", "-q", "-r", str(RATE), "-g", "0.9", "-F", wav, "-T", "wav",
                        SOUND_FONT, mid], check=True)
        # The second pass, whole: frames [loop, 2 × loop).
        subprocess.run(["sox", wav, "-r", str(RATE), "-c", "2", "-C", "4", os.path.join(out, NAME + ".ogg"),
                        "trim", f"{LOOP_FRAMES}s", f"{LOOP_FRAMES}s"], check=True)


if __name__ == "__main__":
    main()
