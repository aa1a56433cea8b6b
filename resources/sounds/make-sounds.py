#!/usr/bin/env python3
"""Makes the application's seven sounds from our own synthesis.

sox synthesises every sound as 48 kHz stereo float; the cues are written as 16-bit WAV, the water
sounds as MP3 through the system's libsndfile (which encodes with LAME and marks the encoder delay,
so decoders play the files gapless). The ambience is made a seamless loop by folding its tail over
its head. Lengths follow how long the application holds each cue before the music returns.

Run from anywhere: python3 resources/sounds/make-sounds.py
"""
import array
import ctypes
import ctypes.util
import os
import subprocess
import sys
import tempfile

RATE = 48000
HERE = os.path.dirname(os.path.abspath(__file__))


def frames(seconds):
    return int(round(seconds * RATE))


def synth(length_frames, effects):
    """Interleaved stereo float samples of a sox synthesis chain."""
    command = ["sox", "-n", "-r", str(RATE), "-c", "2", "-b", "32", "-e", "floating-point", "-t", "raw", "-",
               "synth", "%ds" % length_frames] + effects
    raw = subprocess.run(command, check=True, capture_output=True).stdout
    samples = array.array("f")
    samples.frombytes(raw)
    wanted = 2 * length_frames
    if len(samples) < wanted:
        samples.extend([0.0] * (wanted - len(samples)))
    return samples[:wanted]


def process(samples, effects):
    """Runs interleaved stereo float samples through a sox effects chain."""
    with tempfile.NamedTemporaryFile(suffix=".f32") as source:
        source.write(samples.tobytes())
        source.flush()
        command = ["sox", "-r", str(RATE), "-c", "2", "-b", "32", "-e", "floating-point", "-t", "raw", source.name,
                   "-r", str(RATE), "-c", "2", "-b", "32", "-e", "floating-point", "-t", "raw", "-"] + effects
        raw = subprocess.run(command, check=True, capture_output=True).stdout
    out = array.array("f")
    out.frombytes(raw)
    return out[:len(samples)] if len(out) >= len(samples) else out + array.array("f", [0.0] * (len(samples) - len(out)))


def mix(*layers):
    out = array.array("f", [0.0] * len(layers[0]))
    for layer in layers:
        for i, value in enumerate(layer):
            out[i] += value
    return out


def loop_seamlessly(samples, overlap_frames):
    """Folds the last overlap onto the first with an equal-power crossfade and drops it."""
    body = len(samples) // 2 - overlap_frames
    out = array.array("f", samples[:2 * body])
    for i in range(overlap_frames):
        t = (i + 0.5) / overlap_frames
        fade_in, fade_out = (t ** 0.5), ((1.0 - t) ** 0.5)
        for c in range(2):
            out[2 * i + c] = samples[2 * i + c] * fade_in + samples[2 * (body + i) + c] * fade_out
    return out


class SndFile:
    """The few libsndfile calls needed to write WAV and MP3."""

    class Info(ctypes.Structure):
        _fields_ = [("frames", ctypes.c_int64), ("samplerate", ctypes.c_int), ("channels", ctypes.c_int),
                    ("format", ctypes.c_int), ("sections", ctypes.c_int), ("seekable", ctypes.c_int)]

    WAV_PCM16 = 0x010000 | 0x0002
    MPEG_LAYER_III = 0x230000 | 0x0082
    WRITE = 0x20
    SET_COMPRESSION_LEVEL = 0x1301
    SET_BITRATE_MODE = 0x1305
    BITRATE_MODE_CONSTANT = 0

    def __init__(self):
        self.lib = ctypes.CDLL(ctypes.util.find_library("sndfile") or "libsndfile.so.1")
        self.lib.sf_open.restype = ctypes.c_void_p
        self.lib.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(SndFile.Info)]
        self.lib.sf_writef_float.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64]
        self.lib.sf_writef_float.restype = ctypes.c_int64
        self.lib.sf_command.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
        self.lib.sf_close.argtypes = [ctypes.c_void_p]
        self.lib.sf_strerror.argtypes = [ctypes.c_void_p]
        self.lib.sf_strerror.restype = ctypes.c_char_p

    def write(self, path, samples, file_format):
        info = SndFile.Info(0, RATE, 2, file_format, 0, 0)
        handle = self.lib.sf_open(path.encode(), SndFile.WRITE, ctypes.byref(info))
        if not handle:
            sys.exit("libsndfile cannot write %s: %s" % (path, self.lib.sf_strerror(None).decode()))
        if file_format == SndFile.MPEG_LAYER_III:
            mode = ctypes.c_int(SndFile.BITRATE_MODE_CONSTANT)
            self.lib.sf_command(handle, SndFile.SET_BITRATE_MODE, ctypes.byref(mode), ctypes.sizeof(mode))
            level = ctypes.c_double(0.2)  # high bit rate: the ambience loops and the water sounds are noisy
            self.lib.sf_command(handle, SndFile.SET_COMPRESSION_LEVEL, ctypes.byref(level), ctypes.sizeof(level))
        buffer = (ctypes.c_float * len(samples)).from_buffer(samples)
        written = self.lib.sf_writef_float(handle, buffer, len(samples) // 2)
        self.lib.sf_close(handle)
        if written != len(samples) // 2:
            sys.exit("short write to %s" % path)


def fade(length_frames, attack=0.005, release=None):
    release = release if release is not None else length_frames / RATE
    return ["fade", "q", "%.3f" % attack, "%ds" % length_frames, "%.3f" % release]


def cue(notes, length_seconds, gain_db):
    """A soft bell: each note a plucked string with a sine an octave up, entering one after the other."""
    n = frames(length_seconds)
    layers = []
    for onset, hz in notes:
        lead = frames(onset)
        tone = synth(n - lead, ["pluck", "%.2f" % hz, "sine", "%.2f" % (2 * hz), "remix", "1,2v0.25", "1,2v0.25",
                                "gain", "-h", "fade", "q", "0.004", "%ds" % (n - lead), "%.3f" % (length_seconds - onset)])
        layers.append(array.array("f", [0.0] * (2 * lead)) + tone)
    # The reverb tail is cut to the cue's length, so it fades out over the last quarter second.
    return process(mix(*layers), ["reverb", "30", "50", "60", "gain", "-n", "%.1f" % gain_db,
                                  "fade", "q", "0", "%ds" % n, "0.25"])


def main():
    out = SndFile()
    # Cues (WAV): how long each is equals the time the music stays ducked for it.
    out.write(os.path.join(HERE, "completion-cue.wav"), cue([(0.0, 659.25), (0.12, 987.77)], 1.983, -9), SndFile.WAV_PCM16)
    out.write(os.path.join(HERE, "question-cue.wav"), cue([(0.0, 783.99), (0.16, 1046.50)], 1.979875, -9), SndFile.WAV_PCM16)
    out.write(os.path.join(HERE, "error-cue.wav"), cue([(0.0, 392.00), (0.20, 311.13)], 2.241, -8), SndFile.WAV_PCM16)

    # Water sounds (MP3).
    n = frames(3.0)
    entry = process(synth(n, ["brownnoise", "sine", "180-60"]),
                    ["remix", "1v0.8,2v0.3", "1v0.3,2v0.8", "lowpass", "900", "tremolo", "7", "60",
                     "fade", "q", "0.05", "%ds" % n, "2.2", "gain", "-n", "-10"])
    out.write(os.path.join(HERE, "water-entry.mp3"), entry, SndFile.MPEG_LAYER_III)

    exit_sound = process(synth(n, ["brownnoise", "sine", "90-320"]),
                         ["remix", "1v0.8,2v0.3", "1v0.3,2v0.8", "lowpass", "1400", "tremolo", "11", "50",
                          "fade", "q", "0.3", "%ds" % n, "2.0", "gain", "-n", "-10"])
    out.write(os.path.join(HERE, "water-exit.mp3"), exit_sound, SndFile.MPEG_LAYER_III)

    n = frames(1.5)
    rise = process(synth(n, ["pinknoise", "sine", "200-900"]),
                   ["remix", "1v0.7,2v0.4", "1v0.4,2v0.7", "highpass", "150", "lowpass", "3000",
                    "fade", "q", "0.4", "%ds" % n, "0.6", "gain", "-n", "-12"])
    out.write(os.path.join(HERE, "water-rise.mp3"), rise, SndFile.MPEG_LAYER_III)

    body, overlap = frames(8.0), frames(1.0)
    ambience = process(synth(body + overlap, ["brownnoise", "brownnoise"]),
                       ["lowpass", "420", "tremolo", "0.25", "30", "gain", "-n", "-16"])
    out.write(os.path.join(HERE, "underwater-ambience.mp3"), loop_seamlessly(ambience, overlap), SndFile.MPEG_LAYER_III)


if __name__ == "__main__":
    main()
