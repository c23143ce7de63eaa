"""Small generated recordings for the tests: the synthetic voices of the
C++ tests, written and read as 16-bit WAV files by the same code
(tarvex/tests/support) through the program `tarvex_testvoices`. CTest
names it in TARVEX_TESTVOICES; without it, it is looked up on PATH."""
from __future__ import annotations

import os
import shutil
import subprocess

import numpy as np

# The six speakers, the generator's voices 0 to 5.
NAMES = ["bert", "anna", "carl", "dora", "emil", "fay"]
# The rate of the recordings: not the library's, so that every file is
# converted as it loads.
RATE = 22050


def program() -> str:
    path = os.environ.get("TARVEX_TESTVOICES") or shutil.which("tarvex_testvoices")
    if not path:
        raise RuntimeError("tarvex_testvoices is needed: set TARVEX_TESTVOICES or put it on PATH")
    return path


def make(jobs: list[tuple[str, int, int, float]], rate: int = RATE) -> None:
    """Writes each (path, voice, part, seconds) not made yet: voice `voice`
    saying part `part` (each part different) for `seconds`."""
    args = [str(a) for job in jobs if not os.path.exists(job[0]) for a in job]
    if args:
        subprocess.run([program(), "voice", str(rate), *args], check=True)


def read_wav(path: str) -> tuple[np.ndarray, int]:
    """A mono sound file's 16-bit samples and rate."""
    out = subprocess.run([program(), "read", path], check=True, capture_output=True).stdout
    header, _, data = out.partition(b"\n")
    rate, channels, _ = map(int, header.split())
    assert channels == 1, path
    return np.frombuffer(data, dtype="<i2").copy(), rate


def write_wav(path: str, samples: np.ndarray, rate: int) -> None:
    """A mono 16-bit WAV file of the samples."""
    subprocess.run([program(), "write", path, str(rate)], check=True,
                   input=np.asarray(samples, dtype="<i2").tobytes())


def clips(folder: str, count: int, seconds: float = 2.0) -> list[str]:
    """`count` test recordings of the six voices in turn, each saying
    something of its own; files folder/clip-NNN-NAME.wav, made once."""
    os.makedirs(folder, exist_ok=True)
    jobs = [(os.path.join(folder, f"clip-{i:03d}-{NAMES[i % 6]}.wav"), i % 6, 1 + i // 6, seconds)
            for i in range(count)]
    make(jobs)
    return [j[0] for j in jobs]


def enrollment(folder: str) -> dict[str, str]:
    """Speaker name -> enrollment recording (25 s, half of it speech)."""
    os.makedirs(folder, exist_ok=True)
    jobs = [(os.path.join(folder, f"enroll-{name}.wav"), v, 0, 25.0) for v, name in enumerate(NAMES)]
    make(jobs)
    return {name: job[0] for name, job in zip(NAMES, jobs)}


def speech(folder: str, name: str) -> str:
    """A longer test recording of the speaker (10 s), other than the clips."""
    path = os.path.join(folder, f"speech-{name}.wav")
    make([(path, NAMES.index(name), 1000, 10.0)])
    return path
