"""Small generated recordings for the tests: espeak-ng voices, cut into clips
with NumPy and written as 16-bit WAV with the standard library."""
from __future__ import annotations

import os
import subprocess
import wave

import numpy as np

VOICES = ["m1", "f3", "m7", "f2", "m3", "f4"]
NAMES = ["bert", "anna", "carl", "dora", "emil", "fay"]

ENROLL_TEXT = ("The quick brown fox jumps over the lazy dog while the farmer walks to the market with seven "
               "baskets of apples. A gentle rain fell on the quiet village as children ran home from school. "
               "Numbers like twenty three and forty eight were written on the old blackboard.")
TEST_TEXT = ("Please call the office tomorrow morning before nine and ask for the report about the river bridge. "
             "The train leaves the northern station at half past four and reaches the coast by dinner. "
             "Seven small boats were tied to the wooden pier when the storm came over the hills.")


def speak(voice: str, text: str, path: str) -> None:
    subprocess.run(["espeak-ng", "-v", f"en+{voice}", "-w", path, text], check=True)


def read_wav(path: str) -> tuple[np.ndarray, int]:
    with wave.open(path, "rb") as w:
        assert w.getsampwidth() == 2 and w.getnchannels() == 1
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").copy(), w.getframerate()


def write_wav(path: str, samples: np.ndarray, rate: int) -> None:
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(np.asarray(samples, dtype="<i2").tobytes())


def clips(folder: str, count: int, seconds: float = 2.0) -> list[str]:
    """`count` test recordings of the six voices (in turn), each a window of
    `seconds` cut from a voice's test speech at its own offset; files
    folder/clip-NNN-VOICE.wav, made once."""
    os.makedirs(folder, exist_ok=True)
    speech = {}
    for v in VOICES:
        long = os.path.join(folder, f"speech-{v}.wav")
        if not os.path.exists(long):
            speak(v, TEST_TEXT, long)
        speech[v] = read_wav(long)
    out = []
    for i in range(count):
        v = VOICES[i % len(VOICES)]
        x, rate = speech[v]
        length = int(seconds * rate)
        step = max(1, (len(x) - length) // (count // len(VOICES) + 1))
        start = (i // len(VOICES)) * step % max(1, len(x) - length)
        path = os.path.join(folder, f"clip-{i:03d}-{v}.wav")
        if not os.path.exists(path):
            write_wav(path, x[start:start + length], rate)
        out.append(path)
    return out


def enrollment(folder: str) -> dict[str, str]:
    """Speaker name -> enrollment recording (about 25 s of speech)."""
    os.makedirs(folder, exist_ok=True)
    out = {}
    for v, name in zip(VOICES, NAMES):
        path = os.path.join(folder, f"enroll-{v}.wav")
        if not os.path.exists(path):
            speak(v, ENROLL_TEXT + " " + ENROLL_TEXT, path)
        out[name] = path
    return out
