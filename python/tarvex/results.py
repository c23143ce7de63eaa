"""Results as plain objects.

Every result has the fields of the command-line tool's JSON row for it, with
full-precision numbers; row() gives exactly the tool's JSON object (numbers
rounded as the tool prints them, "yes"/"no" texts, "" for a missing value),
and CSV_COLUMNS names its columns in the tool's order.
"""
from __future__ import annotations

from dataclasses import dataclass, field


def fixed(value: float, decimals: int) -> str:
    """A number as the tool prints it: fixed decimals, correctly rounded, "C"
    locale."""
    return format(value, f".{decimals}f")


def _number(value: float, decimals: int) -> float:
    return float(fixed(value, decimals))


@dataclass
class Rank:
    """One of the closest speakers of an identification."""

    rank: int             # 1 for the closest
    speaker: str
    speaker_score: float  # normalised score (the raw distortion with fewer than 3 speakers); lower is closer
    distortion: float     # the raw distortion


@dataclass
class Identification:
    """`tarvex identify`: who speaks in a recording.

    decision is the closest speaker's name, or "unknown" when its normalised
    score is above the threshold; a classic database of fewer than three
    speakers has no open-set decision (normalised False, threshold None) and
    the closest speaker is named. speaker, speaker_score and distortion are those of the
    closest speaker; ranking holds the closest `top` speakers."""

    file: str
    decision: str
    score: float
    threshold: float | None
    speaker: str
    speaker_score: float
    distortion: float
    ranking: list[Rank] = field(default_factory=list)
    normalised: bool = True
    accepted: bool = True
    calibrated: bool = False  # the threshold comes from the database's calibration
    frames: int = 0           # feature vectors the recording gave
    seconds: float = 0.0      # its length

    CSV_COLUMNS = ("file", "decision", "score", "threshold", "rank", "speaker", "speaker_score", "distortion")

    def rows(self) -> list[dict]:
        """The tool's JSON rows: one per rank."""
        return [{"file": self.file, "decision": self.decision, "score": _number(self.score, 3),
                 "threshold": _number(self.threshold, 3) if self.threshold is not None else "",
                 "rank": r.rank, "speaker": r.speaker, "speaker_score": _number(r.speaker_score, 3),
                 "distortion": _number(r.distortion, 4)} for r in self.ranking]

    def csv_rows(self) -> list[list[str]]:
        """The tool's CSV fields, as printed."""
        return [[self.file, self.decision, fixed(self.score, 3),
                 fixed(self.threshold, 3) if self.threshold is not None else "", str(r.rank), r.speaker,
                 fixed(r.speaker_score, 3), fixed(r.distortion, 4)] for r in self.ranking]


@dataclass
class Verification:
    """`tarvex verify`: the claim that `speaker` speaks in a recording."""

    file: str
    speaker: str
    decision: str  # "accept" or "reject"
    score: float   # the claimed speaker's normalised score
    threshold: float
    calibrated: bool = False

    CSV_COLUMNS = ("file", "speaker", "decision", "score", "threshold")

    @property
    def accepted(self) -> bool:
        return self.decision == "accept"

    def row(self) -> dict:
        return {"file": self.file, "speaker": self.speaker, "decision": self.decision,
                "score": _number(self.score, 3), "threshold": _number(self.threshold, 3)}


@dataclass
class Speaker:
    """`tarvex list`: one speaker of a database."""

    id: int
    name: str
    model: str       # the model path as the record holds it
    model_file: str  # "present" or "missing"
    profile: str
    model_path: str = ""  # where the model file is looked for

    CSV_COLUMNS = ("id", "name", "model", "model_file", "profile")

    def row(self) -> dict:
        return {"id": self.id, "name": self.name, "model": self.model, "model_file": self.model_file,
                "profile": self.profile}


@dataclass
class Enrollment:
    """`tarvex enroll`: a speaker added to a database."""

    speaker: str
    id: int
    model: str
    profile: str
    files: int       # recordings used (1 for an array)
    seconds: float   # sound trained on
    identify_threshold: float
    calibrated: bool

    CSV_COLUMNS = ("speaker", "id", "model", "profile", "files", "seconds", "identify_threshold", "calibrated")

    def row(self) -> dict:
        return {"speaker": self.speaker, "id": self.id, "model": self.model, "profile": self.profile,
                "files": self.files, "seconds": _number(self.seconds, 1),
                "identify_threshold": _number(self.identify_threshold, 3),
                "calibrated": "yes" if self.calibrated else "no"}


@dataclass
class Removal:
    """`tarvex remove`: a speaker taken out of a database."""

    speaker: str
    model: str           # the model file
    model_deleted: bool

    CSV_COLUMNS = ("speaker", "model", "model_deleted")

    def row(self) -> dict:
        return {"speaker": self.speaker, "model": self.model, "model_deleted": "yes" if self.model_deleted else "no"}


@dataclass
class EvalRow:
    """`tarvex eval`: the top-1 rate of one condition and clip length.

    eer (percent) and min_dcf come with verification (None where a group lacks
    target or non-target trials); named, unknown (percent) and threshold with
    the open-set form."""

    condition: str
    length: str
    correct: int
    total: int
    percent: float
    eer: float | None = None
    min_dcf: float | None = None
    named: float | None = None
    unknown: float | None = None
    threshold: float | None = None
    verification: bool = False
    open_set: bool = False

    def row(self) -> dict:
        r = {"condition": self.condition, "length": self.length, "correct": self.correct, "total": self.total,
             "percent": _number(self.percent, 1)}
        if self.verification:
            r["eer"] = _number(self.eer, 2) if self.eer is not None else ""
            r["min_dcf"] = _number(self.min_dcf, 3) if self.min_dcf is not None else ""
        if self.open_set:
            r["named"] = _number(self.named, 1) if self.named is not None else ""
            r["unknown"] = _number(self.unknown, 1) if self.unknown is not None else ""
            r["threshold"] = _number(self.threshold, 3) if self.threshold is not None else ""
        return r
