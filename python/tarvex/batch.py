"""Batch identification of many recordings on a Dask cluster.

    tarvex-batch DB INPUT... --output RESULTS.csv [--scheduler ADDRESS]
                 [--workers N] [--chunk N] [--top N] [--threshold T]

Every recording of the inputs (folders, searched recursively for sound
files; manifests, CSV with a `path` column, whose `test` rows are taken when
there is a `role` column; lists, text files with one path a line; or
recordings themselves) is identified against the database DB, in chunks, on
a Dask cluster: a LocalCluster on this machine (one worker process per core,
listening on the loopback only, no dashboard) unless --scheduler names an
existing cluster's scheduler.

Each worker opens the database and loads its models once (a per-worker,
per-thread cache keyed by the database's path and files), not once per task.
Rows are appended to the output as chunks complete: the columns of `tarvex
identify --format csv` and `error`, one row per recording (per rank with
--top); a recording that cannot be read or scored is a row with empty result
columns and the reason in `error`. A run that is stopped and started again
with the same output skips the recordings that already have a row (a last
line cut short by the stop is dropped first). A chunk whose worker dies is
run again by the scheduler; a chunk that fails for another reason is retried
one recording at a time, and a recording that still fails gets a row with
the failure.
"""
from __future__ import annotations

import argparse
import csv
import ctypes
import io
import os
import signal
import sys
import threading
import time
import uuid
from dataclasses import dataclass, field
from typing import Callable, Iterable

from . import _native as n
from ._audio import RecordingError, read_samples
from .database import Database
from .errors import TarvexError
from .results import Identification

COLUMNS = list(Identification.CSV_COLUMNS) + ["error"]
SOUND_EXTENSIONS = {".wav", ".wave", ".flac", ".ogg", ".oga", ".opus", ".aif", ".aiff", ".aifc", ".au", ".snd",
                    ".caf", ".w64", ".rf64", ".mp3", ".voc", ".sd2", ".sph", ".nist", ".raw"}
LIST_EXTENSIONS = {".txt", ".lst", ".list"}


# ---- inputs ----

def collect(inputs: Iterable[str | os.PathLike]) -> list[str]:
    """The recordings of the inputs, in order, each once: a folder gives its
    sound files (by extension, recursively, sorted); a .csv manifest its
    `path` column (only `test` rows when it has a `role` column), relative
    paths taken from the manifest's folder; a .txt/.lst/.list file one path a
    line (blank lines and lines starting with # left out), relative to its
    folder; anything else is a recording."""
    out: list[str] = []
    for item in inputs:
        item = os.fspath(item)
        ext = os.path.splitext(item)[1].lower()
        if os.path.isdir(item):
            found = []
            for root, dirs, files in os.walk(item):
                dirs.sort()
                found += [os.path.join(root, f) for f in sorted(files)
                          if os.path.splitext(f)[1].lower() in SOUND_EXTENSIONS]
            out += found
        elif ext == ".csv" and os.path.isfile(item):
            out += _manifest(item)
        elif ext in LIST_EXTENSIONS and os.path.isfile(item):
            base = os.path.dirname(item)
            with open(item, encoding="utf-8") as f:
                for line in f:
                    p = line.strip()
                    if p and not p.startswith("#"):
                        out.append(p if os.path.isabs(p) else os.path.join(base, p))
        else:
            out.append(item)
    return list(dict.fromkeys(out))


def _manifest(path: str) -> list[str]:
    base = os.path.dirname(path)
    with open(path, newline="", encoding="utf-8") as f:
        reader = csv.DictReader(f)
        if reader.fieldnames is None or "path" not in reader.fieldnames:
            raise TarvexError(n.TVX_ERR_FILE_FORMAT, f"{path}: the header has no column 'path'")
        role = "role" in reader.fieldnames
        return [r["path"] if os.path.isabs(r["path"]) else os.path.join(base, r["path"])
                for r in reader if r.get("path") and (not role or r["role"] == "test")]


# ---- the work of one chunk, on a worker ----

_cache: dict[tuple, Database] = {}
_cache_lock = threading.Lock()
loads = 0  # databases opened by this process (read by the tests and the benchmark)


class DatabaseUnavailable(Exception):
    """The database cannot be opened or its models loaded: the run stops."""


_tuned = False


def _tune_allocator() -> None:
    """Lets glibc's allocator keep the buffers of one recording for the next.

    Dask's nanny starts workers with MALLOC_TRIM_THRESHOLD_=65536, which also
    pins glibc's mmap threshold at 128 KiB: every buffer of a recording (its
    samples, features, distances) is then mapped and unmapped anew, and
    identification ran 3 to 4 times slower in a worker than in a plain
    process. Larger thresholds (32 MiB mapped, 64 MiB kept) restore the
    plain process's speed. Once per process; nothing on other C libraries."""
    global _tuned
    if _tuned:
        return
    _tuned = True
    if not sys.platform.startswith("linux"):
        return
    try:
        libc = ctypes.CDLL(None)
        mallopt = libc.mallopt
    except (OSError, AttributeError):
        return
    m_trim_threshold, m_mmap_threshold = -1, -3
    mallopt(m_mmap_threshold, 32 << 20)
    mallopt(m_trim_threshold, 64 << 20)


def _stamp(path: str) -> tuple:
    try:
        st = os.stat(path)
        return st.st_mtime_ns, st.st_size
    except OSError:
        return None


def _database(db_path: str, threshold: float | None) -> Database:
    """This thread's open database with every model loaded, opened once. A
    database file or calibration file that changed is opened anew."""
    global loads
    _tune_allocator()
    key = (os.path.abspath(db_path), _stamp(db_path), _stamp(db_path + ".cal"), threshold, threading.get_ident())
    with _cache_lock:
        db = _cache.get(key)
    if db is not None:
        return db
    try:
        db = Database.open(db_path)
        if len(db) < 1:
            raise TarvexError(n.TVX_ERR_PARAM, f"{db_path}: no speakers enrolled")
        db.load_models(strict=True)
        if threshold is not None:
            db.set_threshold(threshold, "identify")
    except TarvexError as e:
        raise DatabaseUnavailable(str(e)) from None
    with _cache_lock:
        for old in [k for k in _cache if k[0] == key[0] and k[4] == key[4]]:
            _cache.pop(old).close()
        _cache[key] = db
        loads += 1
    return db


def identify_one(db: Database, path: str, top: int) -> list[list[str]]:
    """The output rows of one recording: its identification, or one row with
    the reason it could not be identified (worded as the tool's message)."""
    try:
        x = read_samples(path, db.sample_rate)
        r = db.identify(x / 32768.0, rate=db.sample_rate, top=top, file=path)
    except RecordingError as e:
        return [error_row(path, str(e))]
    except TarvexError as e:
        return [error_row(path, e.message(path))]
    return [row + [""] for row in r.csv_rows()]


def error_row(path: str, error: str) -> list[str]:
    return [path] + [""] * (len(COLUMNS) - 2) + [error]


def identify_chunk(db_path: str, paths: list[str], top: int = 1, threshold: float | None = None) -> dict:
    """Identifies a chunk of recordings (run on a worker): {"rows": [...],
    "pid": ..., "loads": databases this process opened so far}."""
    db = _database(db_path, threshold)
    rows = []
    for p in paths:
        rows += identify_one(db, p, top)
    return {"rows": rows, "pid": os.getpid(), "loads": loads}


# ---- the output file ----

def csv_line(fields: list[str]) -> str:
    """A CSV line as the tool writes it: a field is quoted only when it holds
    a comma, a quote or a line break."""
    def field_text(s: str) -> str:
        if not any(c in s for c in ',"\n\r'):
            return s
        return '"' + s.replace('"', '""') + '"'
    return ",".join(field_text(f) for f in fields) + "\n"


def _done(output: str) -> set[str]:
    """Recordings that already have a row; a last line cut short (no line
    end) is removed from the file. Raises ValueError for a file that is not
    such an output."""
    if not os.path.exists(output) or os.path.getsize(output) == 0:
        return set()
    with open(output, "rb+") as f:
        data = f.read()
        end = data.rfind(b"\n") + 1
        if end < len(data):
            f.truncate(end)
            data = data[:end]
    rows = list(csv.reader(io.StringIO(data.decode("utf-8", "surrogateescape"), newline="")))
    if not rows:
        return set()
    if rows[0] != COLUMNS:
        raise ValueError(f"{output}: not a results file of this command (its header is not {','.join(COLUMNS)})")
    return {r[0] for r in rows[1:] if r}


# ---- the run ----

@dataclass
class Summary:
    total: int = 0          # recordings of the inputs
    skipped: int = 0        # already in the output
    identified: int = 0     # rows written without an error
    errors: int = 0         # rows written with an error
    seconds: float = 0.0    # wall time of the run (after the cluster was up)
    loads: dict = field(default_factory=dict)  # worker process id -> databases it opened

    @property
    def done(self) -> int:
        return self.identified + self.errors


class Progress:
    """recordings done of all, on stderr when it is a terminal."""

    def __init__(self, total: int, stream=None):
        self.total, self.stream = max(total, 1), stream if stream is not None else sys.stderr
        self.active = hasattr(self.stream, "isatty") and self.stream.isatty()
        self.shown = -1

    def __call__(self, done: int, total: int) -> None:
        if not self.active:
            return
        percent = 100 * min(done, self.total) // self.total
        if percent == self.shown and done != total:
            return
        self.shown = percent
        bar = percent * 30 // 100
        self.stream.write(f"\ridentifying [{'#' * bar}{' ' * (30 - bar)}] {percent:3d}% {done}/{total}")
        if done >= total:
            self.stream.write("\n")
        self.stream.flush()


def local_cluster(workers: int | None = None):
    """A LocalCluster on this machine: `workers` processes (default: one per
    core) of one thread each, on the loopback only, without a dashboard."""
    from distributed import LocalCluster
    return LocalCluster(n_workers=workers or os.cpu_count() or 1, threads_per_worker=1, processes=True,
                        host="127.0.0.1", scheduler_port=0, dashboard_address=None)


def identify_all(db: str | os.PathLike, inputs: Iterable[str | os.PathLike], output: str | os.PathLike, *,
                 scheduler: str | None = None, client=None, workers: int | None = None, chunk: int = 16,
                 top: int = 1, threshold: float | None = None,
                 progress: Callable[[int, int], None] | None = None) -> Summary:
    """Identifies every recording of `inputs` (see collect) against the
    database `db` and appends the rows to the CSV file `output`, skipping
    recordings that already have a row there. Runs on `client` (a
    distributed.Client) when given, else on the cluster at `scheduler`, else
    on a LocalCluster of `workers` processes started for the run and closed
    after it. `chunk` recordings go to a task. `progress(done, total)` is
    called as recordings finish (total counts the whole input, done includes
    those skipped); an exception raised by it stops the run, as an interrupt
    does: the rows written so far stay. Returns a Summary."""
    if chunk < 1 or top < 1:
        raise ValueError("chunk and top must be at least 1")
    db = os.fspath(db)
    output = os.fspath(output)
    # The database is checked here, so that a wrong path stops the run at once.
    with Database.open(db) as probe:
        if len(probe) < 1:
            raise TarvexError(n.TVX_ERR_PARAM, f"{db}: no speakers enrolled")
    recordings = collect(inputs)
    done = _done(output)
    pending = [p for p in recordings if p not in done]
    summary = Summary(total=len(recordings), skipped=len(recordings) - len(pending))
    report = progress if progress is not None else Progress(len(recordings))
    report(summary.skipped, summary.total)
    if not pending:
        return summary

    own_cluster = None
    if client is None:
        from distributed import Client
        if scheduler is None:
            own_cluster = local_cluster(workers)
            client = Client(own_cluster)
        else:
            client = Client(scheduler)
        own_client = client
    else:
        own_client = None
    try:
        start = time.perf_counter()
        with open(output, "a", encoding="utf-8", errors="surrogateescape", newline="") as out:
            if out.tell() == 0:
                out.write(csv_line(COLUMNS))
                out.flush()
            _run(client, db, pending, out, chunk, top, threshold, summary, report)
        summary.seconds = time.perf_counter() - start
    finally:
        if own_client is not None:
            own_client.close()
        if own_cluster is not None:
            own_cluster.close()
    return summary


def _run(client, db, pending, out, chunk, top, threshold, summary, report):
    from distributed import as_completed

    chunks = [pending[i:i + chunk] for i in range(0, len(pending), chunk)]
    run = uuid.uuid4().hex[:12]
    # A few chunks per worker thread in flight: enough to keep every worker
    # busy, few enough that a stop loses little and the scheduler holds little.
    threads = sum(client.nthreads().values()) or 1
    window = max(4, 3 * threads)
    queue = iter(enumerate(chunks))
    singles = 0

    def submit(paths, name):
        return client.submit(identify_chunk, db, paths, top, threshold, key=f"tarvex-identify-{run}-{name}",
                             pure=False, retries=0)

    futures = as_completed()
    which = {}  # key -> (future, its recordings, whether it is a retry of one recording)

    def add(paths, name, single=False):
        f = submit(paths, name)
        which[f.key] = (f, paths, single)
        futures.add(f)

    for _ in range(window):
        nxt = next(queue, None)
        if nxt is None:
            break
        add(nxt[1], nxt[0])
    try:
        for f in futures:
            _, paths, single = which.pop(f.key)
            if f.status == "finished":
                result = f.result()
                rows = result["rows"]
                summary.loads[result["pid"]] = result["loads"]
            else:
                error = f.exception()
                if isinstance(error, DatabaseUnavailable):
                    raise TarvexError(n.TVX_ERR_OPEN_FILE, str(error))
                if not single:
                    # Each recording on its own, so that one bad recording
                    # costs only its own row.
                    for p in paths:
                        singles += 1
                        add([p], f"single-{singles}", single=True)
                    f.release()
                    continue
                rows = [error_row(paths[0], f"failed on the cluster: {type(error).__name__}: {error}")]
            f.release()
            out.write("".join(csv_line(r) for r in rows))
            out.flush()
            bad = {r[0] for r in rows if r[-1]}
            summary.errors += sum(p in bad for p in paths)
            summary.identified += sum(p not in bad for p in paths)
            report(summary.skipped + summary.done, summary.total)
            nxt = next(queue, None)
            if nxt is not None:
                add(nxt[1], nxt[0])
    finally:
        if which:
            client.cancel([f for f, _, _ in which.values()])


# ---- the command ----

def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(
        prog="tarvex-batch",
        description="Identifies every recording of the inputs against the speaker database DB on a Dask "
                    "cluster and writes one CSV row per recording (the columns of 'tarvex identify --format "
                    "csv' and error) as they complete. A run started again with the same output skips the "
                    "recordings already there.",
        epilog="exit codes: 0 every recording identified, 1 usage error, 2 some recordings could not be read "
               "or scored (their rows say why), or the database or output could not be used")
    parser.add_argument("db", metavar="DB", help="speaker database (.db)")
    parser.add_argument("inputs", metavar="INPUT", nargs="+",
                        help="folder (searched recursively), manifest (.csv with a path column), list "
                             "(.txt/.lst, one path a line) or recording")
    parser.add_argument("--output", "-o", required=True, metavar="RESULTS.csv", help="CSV file the rows go to")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="an existing cluster's scheduler (tcp://HOST:PORT); default: a LocalCluster here")
    parser.add_argument("--workers", type=int, metavar="N", help="worker processes of the LocalCluster "
                        "(default: one per core)")
    parser.add_argument("--chunk", type=int, default=16, metavar="N", help="recordings per task (16)")
    parser.add_argument("--top", type=int, default=1, metavar="N", help="rows (closest speakers) per recording (1)")
    parser.add_argument("--threshold", type=float, metavar="T",
                        help="decide with this normalised threshold instead of the database's")
    args = parser.parse_args(argv)
    if args.chunk < 1 or args.top < 1 or (args.workers is not None and args.workers < 1):
        parser.error("--chunk, --top and --workers need a whole number of at least 1")
    if args.scheduler and args.workers:
        parser.error("--workers is for the LocalCluster; an existing cluster has its own workers")

    # A stop by signal ends the run as an interrupt does: rows written stay.
    def stop(signum, frame):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, stop)
    try:
        s = identify_all(args.db, args.inputs, args.output, scheduler=args.scheduler, workers=args.workers,
                         chunk=args.chunk, top=args.top, threshold=args.threshold)
    except KeyboardInterrupt:
        print("tarvex-batch: stopped; start it again with the same output to finish", file=sys.stderr)
        return 130
    except (TarvexError, ValueError, OSError) as e:
        print(f"tarvex-batch: {e}", file=sys.stderr)
        return 2
    print(f"tarvex-batch: {s.total} recordings: {s.identified} identified, {s.errors} with errors, "
          f"{s.skipped} already done", file=sys.stderr)
    return 2 if s.errors else 0


if __name__ == "__main__":
    # Through the package's module, so that the workers unpickle the task
    # function by reference to tarvex.batch rather than to __main__.
    from tarvex import batch as _batch

    sys.exit(_batch.main())
