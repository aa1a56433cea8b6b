#!/usr/bin/env python3
"""Speaks the guide's podcast narration in Chinese and in English and mixes it with sox.

Each line is spoken by espeak-ng at the line's speaking rate (words per minute) and followed by
the line's pause in seconds; the lines are joined, given a little room, levelled and written as
48 kHz stereo Ogg Vorbis, one file per interface language. A longer rest closes each recording,
so the loop breathes before the narration starts again.

Usage: make-narration.py [output folder]   (needs espeak-ng and sox)
"""
import os
import subprocess
import sys
import tempfile

# (text, speaking rate, pause after the line). The Chinese lines are spoken from their pinyin with
# tone numbers, which espeak-ng's Mandarin voice reads without a character dictionary.
CHINESE = [
    ("he2 ei4 ai4 yi4qi3 xie3 dai4ma3, jie2zou4 you3 shi2hou5 ting3 you3 yi4si5.", 160, 0.3),
    ("gang1cai2 hai2 zai4 mai2tou2 xiang3, fa1chu1 yi2 ju4 ti2shi4ci2, hu1ran2 jiu4 kong4 xia4lai2 ji3 miao3.",
     163, 0.5),
    ("wo3 ting3 xi3huan5 zhe4 dian3 kong4xi4.", 155, 0.32),
    ("kao4 hui2 yi3bei4, ting1dao4 ge1qu3 li3 gang1cai2 mei2 liu2yi4 de5 yi2 ju4.", 158, 0.4),
    ("shi4qing5 hai2 zai4 wang3 qian2 zou3, ren2 que4 ke3yi3 song1 yi4 kou3 qi4.", 157, 0.55),
    ("wo3men5 xiang3 liu2zhu4 de5, jiu4shi4 zhe4yang4 de5 pian4ke4.", 155, 0.8),
]
# What the pinyin above says, line for line:
#   和 AI 一起写代码，节奏有时候挺有意思。 / 刚才还在埋头想，发出一句提示词，忽然就空下来几秒。 /
#   我挺喜欢这点空隙。 / 靠回椅背，听到歌曲里刚才没留意的一句。 / 事情还在往前走，人却可以松一口气。 /
#   我们想留住的，就是这样的片刻。

ENGLISH = [
    ("Writing code with AI has a funny rhythm sometimes.", 160, 0.3),
    ("A moment ago you were deep in thought; you send a prompt, and suddenly a few seconds are free.", 163, 0.5),
    ("I quite like that little gap.", 155, 0.32),
    ("You lean back, and hear a line in the song you missed before.", 158, 0.4),
    ("The work keeps moving, and you get to catch your breath.", 157, 0.55),
    ("Moments like this are what we want to keep.", 155, 0.8),
]

VOICES = {"zh-Hans": ("cmn-latn-pinyin", CHINESE), "en": ("en-us", ENGLISH)}
CLOSING_REST_SECONDS = 3.0


def speak(voice, lines, out, work):
    parts = []
    for index, (text, rate, pause) in enumerate(lines):
        spoken = os.path.join(work, f"{voice}-{index}.wav")
        subprocess.run(["espeak-ng", "-v", voice, "-s", str(rate), "-p", "42", "-w", spoken, text], check=True)
        padded = os.path.join(work, f"{voice}-{index}-padded.wav")
        subprocess.run(["sox", spoken, "-r", "48000", "-c", "2", "-b", "16", padded, "gain", "-6", "pad", "0", str(pause)],
                       check=True)
        parts.append(padded)
    joined = os.path.join(work, f"{voice}-joined.wav")
    subprocess.run(["sox", *parts, joined, "pad", "0.4", str(CLOSING_REST_SECONDS)], check=True)
    subprocess.run(["sox", joined, "-C", "4", out, "gain", "-4", "highpass", "90", "bass", "+2", "reverb", "18", "50", "40",
                    "norm", "-3"], check=True)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    with tempfile.TemporaryDirectory() as work:
        for language, (voice, lines) in VOICES.items():
            speak(voice, lines, os.path.join(folder, f"onboarding-quorvin-podcast-{language}.ogg"), work)


if __name__ == "__main__":
    main()
