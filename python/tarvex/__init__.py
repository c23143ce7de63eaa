"""tarvex: speaker recognition from Python.

A thin layer over the tarvex library's recognizer: the same databases,
models, scores and decisions as the command-line tool `tarvex`, with results
as plain objects whose fields are the tool's JSON columns.

    import tarvex
    tarvex.enroll("voices.db", "anna", ["anna.wav"])     # created when missing
    with tarvex.open("voices.db") as db:
        r = db.identify("who.wav")
        print(r.decision, r.score)

Failures raise tarvex.TarvexError (code, name, detail, reason). Importing
the package replaces the library's error-report hook with a silent one: the
exceptions carry what the reports said.
"""
from ._native import path as library_path
from .database import Database, Live, create, enroll, open
from .errors import TarvexError, TarvexWarning
from ._audio import RecordingError, load_file
from .evaluate import ManifestError, evaluate, read_manifest
from .results import Enrollment, EvalRow, Identification, Rank, Removal, Speaker, Verification

eval = evaluate  # noqa: A001 - named after the tool's command

__all__ = [
    "Database", "Live", "create", "enroll", "open", "evaluate", "eval", "read_manifest", "load_file",
    "TarvexError", "TarvexWarning", "RecordingError", "ManifestError",
    "Enrollment", "EvalRow", "Identification", "Rank", "Removal", "Speaker", "Verification", "library_path",
]
