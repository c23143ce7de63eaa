"""Speaker databases: enroll, identify, verify, list, remove and live
sessions over the library's recognizer."""
from __future__ import annotations

import ctypes
import os
import threading
import warnings

import numpy as np

from . import _native as n
from ._audio import as_samples, read_samples, pointer
from .errors import TarvexError, TarvexWarning
from .results import Enrollment, Identification, Rank, Removal, Speaker, Verification

_KINDS = {"identify": n.REC_IDENTIFY, "verify": n.REC_VERIFY}
_SCALES = {0: "none", n.REC_SCALE_RIVALS: "rivals", n.REC_SCALE_COHORT: "cohort", n.REC_SCALE_BACKGROUND: "background"}


def profile_name(profile: int) -> str:
    return n.text(n.lib.recProfileName(profile))


def _profile_code(name: str) -> int:
    code = n.lib.recProfileFromName(n.encode(name))
    if code == 0:
        raise TarvexError(n.TVX_ERR_PARAM, f"unknown profile '{name}' (classic, robust, baseline, baseline-cmn, gmm)")
    return code


def config(profile: str = "robust", settings: dict | None = None, **fields) -> n.RecConfig:
    """A recognizer configuration: the defaults with `profile`, robust
    configuration fields from `settings` (RpConfig names, as `tarvex eval
    --set`) and RecConfig fields (cohortSize, minTestFrames,
    minEnrollSeconds, calibrate, plainModels, ...) from keywords."""
    c = n.lib.recDefaultConfig()
    c.profile = _profile_code(profile)
    for key, value in (settings or {}).items():
        if key not in dict(n.RpConfig._fields_):
            raise TarvexError(n.TVX_ERR_PARAM, f"unknown setting '{key}'")
        setattr(c.robust, key, value)
    for key, value in fields.items():
        if key not in dict(n.RecConfig._fields_) or key in ("profile", "robust"):
            raise TarvexError(n.TVX_ERR_PARAM, f"unknown configuration field '{key}'")
        setattr(c, key, value)
    return c


def _check(ok) -> None:
    if not ok:
        raise TarvexError.last()


def _is_path(x) -> bool:
    return isinstance(x, (str, bytes, os.PathLike))


class Database:
    """An open speaker database (a NAME.db file with its models and NAME.db.cal
    beside it), or one in memory.

    Open one with tarvex.open() or tarvex.create(); close it with close() or
    a with-block. A database is safe to share between threads: calls on it
    take turns. Every failing call raises TarvexError (RecordingError for a
    recording that cannot be read)."""

    def __init__(self, handle: int, write: bool):
        self._handle = handle
        self._write = write
        self._lock = threading.RLock()
        self._lives: list[Live] = []

    # ---- life ----
    @classmethod
    def open(cls, path: str | os.PathLike, write: bool = False) -> "Database":
        """Opens an existing database; `write` lets enroll and remove change it."""
        n.lib.ClearLastError()
        h = n.lib.recOpen(n.encode(path), n.REC_WRITE if write else n.REC_READ, None)
        _check(h)
        return cls(h, write)

    @classmethod
    def create(cls, path: str | os.PathLike | None, profile: str = "robust",
               configuration: n.RecConfig | None = None) -> "Database":
        """Creates a new, empty database file (an existing file is refused);
        path None makes one in memory (models kept in memory, nothing written)."""
        c = configuration if configuration is not None else config(profile)
        n.lib.ClearLastError()
        h = n.lib.recCreate(n.encode(path) if path is not None else None, ctypes.byref(c))
        _check(h)
        return cls(h, True)

    def close(self) -> None:
        """Releases the database (changes were saved when made). Live sessions
        over it are closed first."""
        with self._lock:
            for live in list(self._lives):
                live.close()
            if self._handle:
                n.lib.recClose(self._handle, 0)
                self._handle = None

    def __enter__(self) -> "Database":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass

    @property
    def handle(self):
        if not self._handle:
            raise TarvexError(n.TVX_ERR_PARAM, "the database is closed")
        return self._handle

    # ---- what it holds ----
    @property
    def path(self) -> str:
        return n.text(n.lib.recGetPath(self.handle))

    @property
    def profile(self) -> str:
        return profile_name(n.lib.recGetProfile(self.handle))

    @property
    def sample_rate(self) -> int:
        """The rate (Hz) the profile works at; other rates are converted."""
        return n.lib.recGetSampleRate(self.handle)

    def __len__(self) -> int:
        return n.lib.recGetSpeakerCount(self.handle)

    def speakers(self) -> list[Speaker]:
        """`tarvex list`: the speakers in record order."""
        with self._lock:
            out, s = [], n.RecSpeaker()
            profile = self.profile
            for i in range(1, len(self) + 1):
                _check(n.lib.recGetSpeaker(self.handle, i, ctypes.byref(s)))
                model_path = n.text(s.modelFile)
                out.append(Speaker(s.id, n.text(s.name), n.text(s.modelPath),
                                   "present" if os.path.exists(model_path) else "missing", profile, model_path))
            return out

    def _writable(self) -> None:
        if not self._write:
            raise TarvexError(n.TVX_ERR_PARAM, f"{self.path}: opened read-only (open it with write=True)")

    def _position(self, name: str) -> int:
        at = n.lib.recFindSpeaker(self.handle, n.encode(name))
        if at == 0:
            raise TarvexError(n.TVX_ERR_PARAM, f"{self.path}: no speaker named {name}")
        return at

    def load_models(self, strict: bool = True) -> int:
        """Loads every model now (they are otherwise loaded when first needed);
        returns how many speakers have one. `strict`: a model that cannot be
        loaded raises, else that speaker takes no part in scoring."""
        with self._lock:
            n.lib.ClearLastError()
            count = n.lib.recLoadModels(self.handle, 1 if strict else 0)
            if count < 0:
                raise TarvexError.last()
            return count

    # ---- thresholds ----
    def threshold(self, kind: str = "identify") -> tuple[float, bool]:
        """The threshold in force for "identify" or "verify" (on the scale
        `scale()` names; for 4 s of speech on the cohort's), and whether it
        is calibrated: at enrollment on the rivals' scale, by labelled trials
        on the cohort's."""
        calibrated = ctypes.c_int(0)
        with self._lock:
            value = n.lib.recGetThreshold(self.handle, _KINDS[kind], ctypes.byref(calibrated))
        return value, bool(calibrated.value)

    def scale(self) -> str:
        """The scale the verdicts are made on now: "cohort" (the background
        cohort's, below seven speakers, with labelled trials, or at any size
        when every speaker has a plain model, as enrollment trains them),
        "rivals" (the
        other enrolled speakers'), "background" (the gmm profile's), or
        "none" where a test gets no verdict (a classic database of fewer
        than three speakers)."""
        with self._lock:
            value = n.lib.recGetScale(self.handle)
        return _SCALES[value]

    def set_threshold(self, value: float, kind: str = "identify") -> None:
        """Decides with `value` from now on (not written to the calibration
        file), as the tool's --threshold."""
        with self._lock:
            n.lib.ClearLastError()
            _check(n.lib.recSetThreshold(self.handle, _KINDS[kind], float(value)))

    # ---- labelled trials ----
    def add_trial(self, source, name: str | None = None, rate: int | None = None) -> float:
        """`tarvex calibrate`: adds a labelled trial, a recording (a sound file,
        or an array of samples at `rate` Hz) of enrolled speaker `name`, or
        with name None of someone nobody enrolled; returns its score on the
        background cohort's scale. The cohort scale's thresholds then move by
        `trials()[2]`."""
        x, r = self._samples(source, rate)
        with self._lock:
            self._writable()
            if name is not None:
                self._position(name)
            n.lib.ClearLastError()
            score = ctypes.c_double(0.0)
            _check(n.lib.recAddTrial(self.handle, n.encode(name) if name else None, pointer(x), len(x), r,
                                     ctypes.byref(score)))
            return score.value

    def trials(self) -> tuple[int, int, float]:
        """The labelled trials kept: of enrolled speakers, of unknown voices,
        and the shift they give the cohort scale's thresholds."""
        targets, unknown = ctypes.c_int(0), ctypes.c_int(0)
        with self._lock:
            n.lib.recGetTrialCount(self.handle, ctypes.byref(targets), ctypes.byref(unknown))
            return targets.value, unknown.value, n.lib.recGetTrialShift(self.handle)

    def clear_trials(self) -> None:
        """`tarvex calibrate --clear`: drops every labelled trial."""
        with self._lock:
            self._writable()
            n.lib.ClearLastError()
            _check(n.lib.recClearTrials(self.handle))

    # ---- samples ----
    def _samples(self, source, rate: int | None) -> tuple[np.ndarray, int]:
        if _is_path(source):
            if rate is not None:
                raise ValueError("rate is for arrays; a sound file carries its own")
            return read_samples(source, self.sample_rate), self.sample_rate
        if rate is None:
            raise ValueError("an array of samples needs its rate")
        return as_samples(source), int(rate)

    @staticmethod
    def _name(source, file: str | None) -> str:
        if file is not None:
            return file
        return os.fsdecode(source) if _is_path(source) else ""

    # ---- enrollment ----
    def enroll(self, name: str, sources, rate: int | None = None) -> Enrollment:
        """`tarvex enroll`: trains speaker `name` from `sources` (a sound file,
        a list of them, whose speech is put together in order, or an array of
        samples at `rate` Hz, or a list of arrays at that rate) and adds it:
        the model file beside the database, the record, the calibration. A
        recording that cannot be read raises RecordingError before anything
        changes."""
        if not name or any(c in name for c in ",\r\n"):
            raise TarvexError(n.TVX_ERR_PARAM, f"speaker name '{name}' cannot be stored: a database record "
                                               "holds no empty name, comma or line break")
        with self._lock:
            self._writable()
            if n.lib.recFindSpeaker(self.handle, n.encode(name)) != 0:
                raise TarvexError(n.TVX_ERR_PARAM, f"{self.path}: speaker {name} is already enrolled")
            trained, files, seconds = _train(self, sources, rate)
            try:
                n.lib.ClearLastError()
                at = n.lib.recAdd(self.handle, n.encode(name), trained)
            finally:
                n.lib.recFreeTrained(trained)
            if at == 0:
                raise TarvexError.last()
            if n.lib.GetLastErrorCode() != n.TVX_ERR_NONE:
                warnings.warn(f"{TarvexError.last()} (the speaker is enrolled)", TarvexWarning, stacklevel=2)
            return self._enrollment(at, files, seconds)

    def _enrollment(self, at: int, files: int, seconds: float) -> Enrollment:
        s = n.RecSpeaker()
        _check(n.lib.recGetSpeaker(self.handle, at, ctypes.byref(s)))
        value, calibrated = self.threshold("identify")
        return Enrollment(n.text(s.name), s.id, n.text(s.modelPath), self.profile, files, seconds, value, calibrated)

    def remove(self, name: str, delete_model: bool = False) -> Removal:
        """`tarvex remove`: removes the speaker and its calibration trials;
        `delete_model` also deletes its model file."""
        with self._lock:
            self._writable()
            at = self._position(name)
            s = n.RecSpeaker()
            _check(n.lib.recGetSpeaker(self.handle, at, ctypes.byref(s)))
            model = n.text(s.modelFile)
            n.lib.ClearLastError()
            if n.lib.recRemove(self.handle, at, 1 if delete_model else 0) == 0:
                raise TarvexError.last()
            if n.lib.GetLastErrorCode() != n.TVX_ERR_NONE:
                warnings.warn(str(TarvexError.last()), TarvexWarning, stacklevel=2)
            deleted = delete_model and not os.path.exists(model)
            if delete_model and not deleted:
                warnings.warn(f"{model}: cannot be deleted", TarvexWarning, stacklevel=2)
            return Removal(name, model, deleted)

    # ---- identification and verification ----
    def identify(self, source, rate: int | None = None, top: int = 1, file: str | None = None) -> Identification:
        """`tarvex identify`: scores a recording (a sound file, or an array of
        samples at `rate` Hz) against every speaker. `top` closest speakers
        are ranked; `file` names the recording in the result (default: the
        path given)."""
        if top < 1:
            raise ValueError("top must be at least 1")
        x, r = self._samples(source, rate)
        with self._lock:
            result = self._score(lambda: n.lib.recIdentify(self.handle, pointer(x), len(x), r))
            try:
                return _identification(result.contents, self._name(source, file), top)
            finally:
                n.lib.recFreeResult(result)

    def verify(self, name: str, source, rate: int | None = None, file: str | None = None) -> Verification:
        """`tarvex verify`: accepts or rejects the claim that speaker `name`
        speaks in the recording (a classic database needs at least three
        speakers; a robust one is judged against the background cohort below
        seven, or at any size when every speaker has a plain model)."""
        x, r = self._samples(source, rate)
        with self._lock:
            at = self._position(name)
            if len(self) < 3:
                raise TarvexError(n.TVX_ERR_PARAM, f"{self.path}: verification needs at least 3 enrolled speakers")
            result = self._score(lambda: n.lib.recVerify(self.handle, at, pointer(x), len(x), r))
            try:
                c = result.contents
                s = c.scores[c.claimed]
                return Verification(self._name(source, file), name, "accept" if c.accepted else "reject", s.score,
                                    c.threshold, bool(c.calibrated))
            finally:
                n.lib.recFreeResult(result)

    def _score(self, call):
        n.lib.ClearLastError()
        result = call()
        if not result:
            raise TarvexError.last()
        return result

    def live(self) -> "Live":
        """A live session over the speakers (see Live)."""
        return Live(self)


def _identification(c: n.RecResult, file: str, top: int) -> Identification:
    best = c.scores[0]
    normalised = bool(c.normalised)
    accepted = not normalised or bool(c.accepted)
    ranking = [Rank(k + 1, n.text(c.scores[k].name), c.scores[k].score, c.scores[k].raw)
               for k in range(min(top, c.count))]
    return Identification(file=file, decision=n.text(best.name) if accepted else "unknown", score=best.score,
                          threshold=c.threshold if normalised else None, speaker=n.text(best.name),
                          speaker_score=best.score, distortion=best.raw, ranking=ranking, normalised=normalised,
                          accepted=bool(c.accepted) if normalised else True, calibrated=bool(c.calibrated),
                          frames=c.frames, seconds=c.seconds)


def _train(db: Database, sources, rate: int | None):
    """Trains a model on `db` from sources; (trained handle, files, seconds)."""
    if _is_path(sources) or isinstance(sources, np.ndarray):
        sources = [sources]
    sources = list(sources)
    if not sources:
        raise ValueError("no recordings to enroll from")
    if all(_is_path(s) for s in sources):
        if rate is not None:
            raise ValueError("rate is for arrays; a sound file carries its own")
        rate = db.sample_rate
        parts = [read_samples(s, rate) for s in sources]
    elif all(not _is_path(s) for s in sources):
        if rate is None:
            raise ValueError("arrays of samples need their rate")
        parts = [as_samples(s) for s in sources]
    else:
        raise ValueError("enroll from sound files or from arrays, not both at once")
    speech = np.ascontiguousarray(np.concatenate(parts)) if parts else np.zeros(0)
    n.lib.ClearLastError()
    trained = n.lib.recTrain(db.handle, pointer(speech), len(speech), int(rate))
    if not trained:
        e = TarvexError.last()
        if e.code == 32 or len(speech) == 0:
            raise TarvexError(e.code, f"too little speech to enroll ({len(speech) // int(rate)} s read)", e.reason)
        raise e
    return trained, len(sources), len(speech) / int(rate)


class Live:
    """A live session: blocks of samples at the database's rate go in, the
    current ranking and verdict come out. Classic: each speaker's score is the
    running mean of its block scores; robust: the last 3 s of speech are
    scored as one test. The database must not change while the session
    lives; close() (or the database's close) ends it."""

    def __init__(self, db: Database):
        self._db = db
        with db._lock:
            n.lib.ClearLastError()
            h = n.lib.recLiveCreate(db.handle)
            _check(h)
            self._handle = h
            db._lives.append(self)

    def feed(self, samples) -> bool:
        """Feeds one block (an array at the database's rate; 1600 samples is a
        fifth of a second at 8000 Hz). True when it was scored and the ranking
        changed, False when it brought too little speech to score."""
        x = as_samples(samples)
        with self._db._lock:
            n.lib.ClearLastError()
            rc = n.lib.recLiveFeed(self._live(), pointer(x), len(x))
            if rc < 0:
                raise TarvexError.last()
            return rc == 1

    def result(self, top: int = 1) -> Identification | None:
        """The current ranking and verdict, or None before anything was scored."""
        with self._db._lock:
            r = n.lib.recLiveResult(self._live())
            if not r:
                return None
            try:
                return _identification(r.contents, "", top)
            finally:
                n.lib.recFreeResult(r)

    def reset(self) -> None:
        """Forgets every block fed so far."""
        with self._db._lock:
            n.lib.recLiveReset(self._live())

    def close(self) -> None:
        with self._db._lock:
            if self._handle:
                n.lib.recLiveDestroy(self._handle)
                self._handle = None
                self._db._lives.remove(self)

    def _live(self):
        if not self._handle:
            raise TarvexError(n.TVX_ERR_PARAM, "the live session is closed")
        return self._handle

    def __enter__(self) -> "Live":
        return self

    def __exit__(self, *exc) -> None:
        self.close()


def open(path: str | os.PathLike, write: bool = False) -> Database:  # noqa: A001 - the module's verb
    """Opens an existing database (read-only unless `write`)."""
    return Database.open(path, write)


def create(path: str | os.PathLike | None, profile: str = "robust") -> Database:
    """Creates a new, empty database ("robust" or "classic"); path None: in memory."""
    return Database.create(path, profile)


def enroll(db_path: str | os.PathLike, name: str, sources, rate: int | None = None,
           profile: str | None = None) -> Enrollment:
    """`tarvex enroll DB NAME FILE...`: adds speaker `name` to the database at
    `db_path`, which is created when it does not exist (and only once the
    model is trained, so a failed enrollment leaves no empty database).
    `profile` ("robust" or "classic") must match an existing database's."""
    db_path = os.fspath(db_path)
    if profile is not None and profile not in ("robust", "classic"):
        raise TarvexError(n.TVX_ERR_PARAM, f"unknown profile '{profile}' (classic or robust)")
    if os.path.exists(db_path):
        with Database.open(db_path, write=True) as db:
            if profile is not None and len(db) > 0 and profile != db.profile:
                raise TarvexError(n.TVX_ERR_PARAM, f"{db_path}: the database holds {db.profile} speakers; "
                                                   f"a {profile} speaker cannot join it")
            return db.enroll(name, sources, rate)
    if not name or any(c in name for c in ",\r\n"):
        raise TarvexError(n.TVX_ERR_PARAM, f"speaker name '{name}' cannot be stored: a database record "
                                           "holds no empty name, comma or line break")
    c = config(profile or "robust")
    with Database.create(None, configuration=c) as scratch:
        trained, files, seconds = _train(scratch, sources, rate)
    try:
        db = Database.create(db_path, configuration=c)
        try:
            n.lib.ClearLastError()
            at = n.lib.recAdd(db.handle, n.encode(name), trained)
            if at == 0:
                error = TarvexError.last()
                db.close()
                os.remove(db_path)
                raise error
            if n.lib.GetLastErrorCode() != n.TVX_ERR_NONE:
                warnings.warn(f"{TarvexError.last()} (the speaker is enrolled)", TarvexWarning, stacklevel=2)
            return db._enrollment(at, files, seconds)
        finally:
            db.close()
    finally:
        n.lib.recFreeTrained(trained)
