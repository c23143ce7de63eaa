"""`tarvex eval`: identification accuracy over a manifest of recordings."""
from __future__ import annotations

import math
import os
import sys

import numpy as np

from . import _native as n
from ._audio import read_samples, pointer
from .database import Database, config
from .errors import TarvexError
from .results import EvalRow


class ManifestError(TarvexError):
    """A manifest that cannot be used; str(e) says where."""

    def __init__(self, path: str, text: str):
        super().__init__(n.TVX_ERR_FILE_FORMAT, f"{path}: {text}")


def read_manifest(path: str | os.PathLike) -> list[dict]:
    """The rows of a manifest (CSV with the header speaker,role,clip,path,
    seconds; columns in any order, more allowed): dicts with speaker, role,
    clip, path (made absolute from the manifest's folder) and line."""
    path = os.fspath(path)
    try:
        with open(path, newline="", encoding="utf-8") as f:
            lines = f.read().split("\n")
    except OSError as e:
        raise ManifestError(path, "cannot open the manifest") from e
    if not lines or lines == [""]:
        raise ManifestError(path, "empty manifest")
    split = lambda line: line.replace("\r", "").split(",")  # noqa: E731 - plain fields, as the tool reads them
    header = split(lines[0])
    col = {name: i for i, name in enumerate(header)}
    for need in ("speaker", "role", "clip", "path"):
        if need not in col:
            raise ManifestError(path, f"the header has no column '{need}' (speaker,role,clip,path,seconds)")
    base = os.path.dirname(path)
    rows = []
    for number, line in enumerate(lines[1:], start=2):
        if line in ("", "\r"):
            continue
        f = split(line)
        if len(f) < len(header):
            raise ManifestError(path, f"line {number}: fewer fields than the header")
        r = {k: f[col[k]] for k in ("speaker", "role", "clip", "path")}
        r["line"] = number
        if r["role"] not in ("enroll", "test"):
            raise ManifestError(path, f"line {number}: role '{r['role']}' is neither enroll nor test")
        if "." not in r["clip"]:
            raise ManifestError(path, f"line {number}: clip '{r['clip']}' is not NAME.CONDITION")
        r["path"] = r["path"] if os.path.isabs(r["path"]) else os.path.join(base, r["path"])
        rows.append(r)
    return rows


def _array(values: list[float]):
    a = np.ascontiguousarray(values, dtype=np.float64)
    return a, pointer(a)


class _Group:
    def __init__(self):
        self.targets, self.non_targets = [], []
        self.best_of_enrolled, self.best_of_impostor = [], []


def evaluate(manifest: str | os.PathLike, profile: str = "robust", verification: bool = False,
             open_set: bool = False, threshold: float | None = None, settings: dict | None = None,
             misses: list | None = None) -> list[EvalRow]:
    """`tarvex eval MANIFEST`: enrolls every speaker from its enroll.clean
    recordings (in memory), identifies every test recording among all
    enrolled speakers, and returns the top-1 rate per condition and clip
    length, in the tool's order. `verification` adds the equal error rate and
    minimum detection cost; `open_set` enrolls every other speaker and tests
    the rest as impostors (each test at its own result's threshold, as
    identify judges it, unless `threshold` is given; the row's threshold is
    the mean of those used). `settings`: robust configuration fields (RpConfig
    names). `misses`, when a list, receives (speaker, clip, named) for every
    wrong answer."""
    manifest = os.fspath(manifest)
    c = config(profile, settings, minTestFrames=1)  # every test with any speech is scored
    if threshold is not None and not math.isfinite(threshold):
        raise ValueError("threshold must be a finite number")
    verification = verification or open_set
    c.calibrate = 1 if open_set and threshold is None else 0
    db = Database.create(None, configuration=c)
    try:
        return _evaluate(db, manifest, verification, open_set, threshold, misses)
    finally:
        db.close()


def _evaluate(db, manifest, verification, open_set, threshold, misses):
    rate = db.sample_rate
    rows = read_manifest(manifest)
    speakers, enrollment, tests = [], {}, 0
    for r in rows:
        if r["role"] == "test":
            tests += 1
            continue
        if r["clip"] != "enroll.clean":
            continue
        if r["speaker"] not in speakers:
            speakers.append(r["speaker"])
        enrollment.setdefault(r["speaker"], []).append(read_samples(r["path"], rate))
    if not speakers:
        raise ManifestError(manifest, "no enroll.clean recordings")
    enrolled = [s for i, s in enumerate(speakers) if not open_set or i % 2 == 0]
    for s in enrolled:
        x = np.ascontiguousarray(np.concatenate(enrollment[s]))
        n.lib.ClearLastError()
        t = n.lib.recTrain(db.handle, pointer(x), len(x), rate) if len(x) else None
        at = n.lib.recAdd(db.handle, n.encode(s), t) if t else 0
        n.lib.recFreeTrained(t)
        if at == 0:
            raise ManifestError(manifest, f"speaker '{s}' could not be enrolled: {TarvexError.last().message()}")
    enrollment.clear()

    conditions, lengths, tally, groups = [], [], {}, {}
    for r in rows:
        if r["role"] != "test":
            continue
        truth = enrolled.index(r["speaker"]) if r["speaker"] in enrolled else -1
        if truth < 0 and r["speaker"] not in speakers:
            raise ManifestError(manifest, f"line {r['line']}: speaker '{r['speaker']}' has no enroll.clean recording")
        clip = r["clip"]
        condition = clip[clip.rfind(".") + 1:]
        name = clip[:clip.rfind(".")]
        length = name.split("_", 1)[0]
        for key, seen in ((condition, conditions), (length, lengths)):
            if key not in seen:
                seen.append(key)
        x = read_samples(r["path"], rate)
        result = None
        if len(x):
            n.lib.ClearLastError()
            result = n.lib.recIdentify(db.handle, pointer(x), len(x), rate)
        best = -1
        if result:
            c = result.contents
            best = c.scores[0].speaker - 1
            norm = [0.0] * len(enrolled)
            for k in range(c.count):
                norm[c.scores[k].speaker - 1] = c.scores[k].score
            if c.normalised and norm:
                g = groups.setdefault((condition, length), _Group())
                for i, v in enumerate(norm):
                    (g.targets if i == truth else g.non_targets).append(v)
                b = best  # the speaker the result ranks first, whom the verdict judges
                at = c.threshold if threshold is None else threshold  # unless given, the result's own
                if truth < 0:
                    g.best_of_impostor.append((norm[b], at))
                else:
                    g.best_of_enrolled.append((norm[b] if b == truth else math.inf, at))
            n.lib.recFreeResult(result)
        else:
            print(f"tarvex: {r['path']}: no speech to score; counted as wrong", file=sys.stderr)
        if truth >= 0 and best != truth and misses is not None:
            misses.append((r["speaker"], clip, enrolled[best] if best >= 0 else None))
        if truth >= 0:
            t = tally.setdefault((condition, length), [0, 0])
            t[0] += best == truth
            t[1] += 1

    out = []
    for cond in conditions:
        for length in lengths:
            if (cond, length) not in tally:
                continue
            correct, total = tally[(cond, length)]
            row = EvalRow(cond, length, correct, total, 100.0 * correct / total,
                          verification=verification, open_set=open_set)
            g = groups.get((cond, length), _Group())
            if verification and g.targets and g.non_targets:
                (ta, tp), (na, np_) = _array(g.targets), _array(g.non_targets)
                row.eer = 100.0 * n.lib.osEqualErrorRate(tp, len(ta), np_, len(na), None)
                row.min_dcf = n.lib.osMinDetectionCost(tp, len(ta), np_, len(na), None, None)
            if open_set:
                named = sum(1 for s, at in g.best_of_enrolled if s <= at)
                rejected = sum(1 for s, at in g.best_of_impostor if s > at)
                row.named = 100.0 * named / len(g.best_of_enrolled) if g.best_of_enrolled else None
                row.unknown = 100.0 * rejected / len(g.best_of_impostor) if g.best_of_impostor else None
                used = [at for _, at in g.best_of_enrolled + g.best_of_impostor]
                row.threshold = (threshold if threshold is not None
                                 else sum(used) / len(used) if used else None)
            out.append(row)
    return out
