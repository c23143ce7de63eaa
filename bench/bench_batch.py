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
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "python", "tests"))


def speakers(folder: str, count: int) -> str:
    import tarvex
    import voices

    db = os.path.join(folder, "bench.db")
    pitches = [20, 35, 50, 65, 80]
    made = 0
    for p in pitches:
        for v in voices.VOICES:
            if made == count:
                return db
            wav = os.path.join(folder, f"enroll-{v}-{p}.wav")
            import subprocess
            subprocess.run(["espeak-ng", "-v", f"en+{v}", "-p", str(p), "-w", wav,
                            voices.ENROLL_TEXT + " " + voices.ENROLL_TEXT], check=True)
            tarvex.enroll(db, f"{v}-{p}", wav)
            made += 1
    return db


def main() -> None:
    import tarvex
    from distributed import Client
    from tarvex import batch
    import voices

    recordings = int(sys.argv[1]) if len(sys.argv) > 1 else 600
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    with tempfile.TemporaryDirectory() as folder:
        t = time.perf_counter()
        db = speakers(folder, count)
        clips = voices.clips(os.path.join(folder, "clips"), recordings)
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
