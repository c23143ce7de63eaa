"""Batch identification on Dask: recordings per second with 1 and 2 worker
processes on this machine, and the same work in one process without Dask.

    bash scripts/bench.sh bench_batch          # or:
    TARVEX_LIBRARY=build/tarvex/libtarvex.so PYTHONPATH=python python3 bench/bench_batch.py [RECORDINGS] [SPEAKERS]

Speakers are espeak-ng voices at several pitches, enrolled with the robust
profile; recordings are 2 s clips cut from other speech of theirs. Prints
figures; asserts nothing. The cluster's start-up is timed apart; each
worker's first database load is part of its run."""
from __future__ import annotations

import os
import subprocess
import sys
import tempfile
import time
import wave

import numpy as np

VOICES = ["m1", "f3", "m7", "f2", "m3", "f4"]

ENROLL_TEXT = ("The quick brown fox jumps over the lazy dog while the farmer walks to the market with seven "
               "baskets of apples. A gentle rain fell on the quiet village as children ran home from school. "
               "Numbers like twenty three and forty eight were written on the old blackboard.")
TEST_TEXT = ("Please call the office tomorrow morning before nine and ask for the report about the river bridge. "
             "The train leaves the northern station at half past four and reaches the coast by dinner. "
             "Seven small boats were tied to the wooden pier when the storm came over the hills.")


def speak(args: list[str], path: str, text: str) -> None:
    subprocess.run(["espeak-ng", *args, "-w", path, text], check=True)


def speakers(folder: str, count: int) -> str:
    import tarvex

    db = os.path.join(folder, "bench.db")
    pitches = [20, 35, 50, 65, 80]
    made = 0
    for p in pitches:
        for v in VOICES:
            if made == count:
                return db
            wav = os.path.join(folder, f"enroll-{v}-{p}.wav")
            speak(["-v", f"en+{v}", "-p", str(p)], wav, ENROLL_TEXT + " " + ENROLL_TEXT)
            tarvex.enroll(db, f"{v}-{p}", wav)
            made += 1
    return db


def read_wav(path: str) -> tuple[bytes, int]:
    with wave.open(path, "rb") as w:
        assert w.getsampwidth() == 2 and w.getnchannels() == 1
        return w.readframes(w.getnframes()), w.getframerate()


def write_wav(path: str, pcm: bytes, rate: int) -> None:
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(pcm)


def make_clips(folder: str, count: int, seconds: float = 2.0) -> list[str]:
    """`count` recordings of the six voices (in turn), each a window of
    `seconds` cut from a voice's test speech at its own offset."""
    os.makedirs(folder, exist_ok=True)
    speech = {}
    for v in VOICES:
        long = os.path.join(folder, f"speech-{v}.wav")
        speak(["-v", f"en+{v}"], long, TEST_TEXT)
        pcm, rate = read_wav(long)
        speech[v] = np.frombuffer(pcm, dtype="<i2"), rate
    out = []
    for i in range(count):
        v = VOICES[i % len(VOICES)]
        x, rate = speech[v]
        length = int(seconds * rate)
        step = max(1, (len(x) - length) // (count // len(VOICES) + 1))
        start = (i // len(VOICES)) * step % max(1, len(x) - length)
        path = os.path.join(folder, f"clip-{i:03d}-{v}.wav")
        write_wav(path, x[start:start + length].tobytes(), rate)
        out.append(path)
    return out


def main() -> None:
    import tarvex
    from distributed import Client
    from tarvex import batch

    recordings = int(sys.argv[1]) if len(sys.argv) > 1 else 600
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    with tempfile.TemporaryDirectory() as folder:
        t = time.perf_counter()
        db = speakers(folder, count)
        clips = make_clips(os.path.join(folder, "clips"), recordings)
        print(f"setup: {count} speakers enrolled, {recordings} recordings of 2 s made in "
              f"{time.perf_counter() - t:.1f} s")

        t = time.perf_counter()
        with tarvex.open(db) as d:
            d.load_models()
            for c in clips:
                batch.identify_one(d, c, 1)
        alone = recordings / (time.perf_counter() - t)
        print(f"one process, no Dask:  {alone:8.1f} recordings/s")

        rates = {}
        for workers in (1, 2):
            t = time.perf_counter()
            cluster = batch.local_cluster(workers)
            client = Client(cluster)
            up = time.perf_counter() - t
            out = os.path.join(folder, f"out-{workers}.csv")
            s = batch.identify_all(db, clips, out, client=client, chunk=16, progress=lambda d, a: None)
            client.close()
            cluster.close()
            rates[workers] = s.done / s.seconds
            print(f"LocalCluster, {workers} worker{'s' if workers > 1 else ' '}: {rates[workers]:8.1f} recordings/s "
                  f"({s.done} in {s.seconds:.2f} s; cluster start {up:.1f} s; database loads per worker "
                  f"{sorted(s.loads.values())})")
        print(f"scaling 2 workers / 1 worker: {rates[2] / rates[1]:.2f}   (cores: {os.cpu_count()}, "
              f"load average now {os.getloadavg()[0]:.1f})")


if __name__ == "__main__":
    main()
