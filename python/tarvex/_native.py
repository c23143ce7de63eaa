"""The library's C interface as seen through ctypes.

The library is found in this order:

1. the file named by the environment variable ``TARVEX_LIBRARY`` (a build
   tree's ``build/tarvex/libtarvex.so``);
2. the library of the installation this package came with (``cmake
   --install`` writes ``_installed.py`` beside this file with the way from
   the package to the library folder);
3. the system's loader (``libtarvex.so.1`` on its search path, for example
   under ``/usr/local/lib`` after ``ldconfig``).

The declarations below follow the public headers ``errors/errors.h``,
``audiostream/audiostream.h``, ``openset/openset.h``, ``robust/robust.h`` and
``recognizer/recognizer.h``; a structure here must keep the field order and
types of its C twin.
"""
from __future__ import annotations

import ctypes
import os
import sys

c_int = ctypes.c_int
c_uint = ctypes.c_uint
c_double = ctypes.c_double
c_char_p = ctypes.c_char_p
c_void_p = ctypes.c_void_p
P_double = ctypes.POINTER(c_double)
P_int = ctypes.POINTER(c_int)


class RpConfig(ctypes.Structure):
    """robust/robust.h: parameters of the robust and baseline profiles."""

    _fields_ = [
        ("sampleRate", c_int),
        ("frameLength", c_int),
        ("frameShift", c_int),
        ("fftSize", c_int),
        ("preEmphasis", c_double),
        ("filters", c_int),
        ("lowHz", c_double),
        ("highHz", c_double),
        ("cepstra", c_int),
        ("deltaOrder", c_int),
        ("deltaWindow", c_int),
        ("speechRangeDb", c_double),
        ("normalisation", c_int),
        ("pitchWeight", c_double),
        ("tempoWeight", c_double),
        ("runningWindow", c_int),
        ("scoreTrim", c_double),
        ("codebookSize", c_int),
        ("conditions", c_int),
        ("seed", c_uint),
        ("maxIterations", c_int),
        ("threshold", c_double),
    ]


class RecConfig(ctypes.Structure):
    """recognizer/recognizer.h: the recognizer's configuration."""

    _fields_ = [
        ("profile", c_int),
        ("robust", RpConfig),
        ("cohortSize", c_int),
        ("minTestFrames", c_int),
        ("minEnrollSeconds", c_double),
        ("calibrate", c_int),
        ("scale", c_int),
        ("shortlist", c_int),
        ("shortlistAbove", c_int),
        ("modelStore", c_int),
        ("plainModels", c_int),
    ]


class RecSpeaker(ctypes.Structure):
    _fields_ = [
        ("id", c_int),
        ("name", c_char_p),
        ("modelPath", c_char_p),
        ("modelFile", c_char_p),
        ("modelLoaded", c_int),
    ]


class RecScore(ctypes.Structure):
    _fields_ = [
        ("speaker", c_int),
        ("id", c_int),
        ("name", c_char_p),
        ("raw", c_double),
        ("score", c_double),
    ]


class RecResult(ctypes.Structure):
    _fields_ = [
        ("count", c_int),
        ("scores", ctypes.POINTER(RecScore)),
        ("normalised", c_int),
        ("threshold", c_double),
        ("calibrated", c_int),
        ("accepted", c_int),
        ("claimed", c_int),
        ("frames", c_int),
        ("seconds", c_double),
        ("scale", c_int),
        ("searched", c_int),
        ("shortlisted", c_int),
        ("plain", c_int),
    ]


P_RecResult = ctypes.POINTER(RecResult)

# Constants of recognizer/recognizer.h and errors/errors.h.
REC_PROFILE_CLASSIC = 1
REC_PROFILE_ROBUST = 2
REC_READ = 0
REC_WRITE = 1
REC_IDENTIFY = 0
REC_VERIFY = 1
REC_SCALE_RIVALS = 1
REC_SCALE_COHORT = 2
REC_SCALE_BACKGROUND = 3
TVX_ERR_NONE = -1
TVX_ERR_PARAM = 1
TVX_ERR_OPEN_FILE = 4
TVX_ERR_FILE_FORMAT = 6

# (name, result type, argument types)
_FUNCTIONS = [
    ("SetReportError", c_int, [c_void_p]),
    ("GetErrorString", c_char_p, [c_int]),
    ("GetLastErrorCode", c_int, []),
    ("GetLastErrorDetail", c_char_p, []),
    ("GetLastErrorReason", c_char_p, []),
    ("ClearLastError", None, []),
    ("asLoadSamples", P_double, [c_char_p, c_int, P_int]),
    ("asFreeSamples", None, [P_double]),
    ("osEqualErrorRate", c_double, [P_double, c_int, P_double, c_int, P_double]),
    ("osMinDetectionCost", c_double, [P_double, c_int, P_double, c_int, c_void_p, P_double]),
    ("recDefaultConfig", RecConfig, []),
    ("recOpen", c_void_p, [c_char_p, c_int, ctypes.POINTER(RecConfig)]),
    ("recCreate", c_void_p, [c_char_p, ctypes.POINTER(RecConfig)]),
    ("recClose", c_int, [c_void_p, c_int]),
    ("recGetPath", c_char_p, [c_void_p]),
    ("recGetProfile", c_int, [c_void_p]),
    ("recProfileName", c_char_p, [c_int]),
    ("recProfileFromName", c_int, [c_char_p]),
    ("recGetSampleRate", c_int, [c_void_p]),
    ("recGetSpeakerCount", c_int, [c_void_p]),
    ("recGetSpeaker", c_int, [c_void_p, c_int, ctypes.POINTER(RecSpeaker)]),
    ("recFindSpeaker", c_int, [c_void_p, c_char_p]),
    ("recLoadModels", c_int, [c_void_p, c_int]),
    ("recTrain", c_void_p, [c_void_p, P_double, c_int, c_int]),
    ("recTrainedSeconds", c_double, [c_void_p]),
    ("recTrainedEnough", c_int, [c_void_p]),
    ("recAdd", c_int, [c_void_p, c_char_p, c_void_p]),
    ("recFreeTrained", None, [c_void_p]),
    ("recRemove", c_int, [c_void_p, c_int, c_int]),
    ("recIdentify", P_RecResult, [c_void_p, P_double, c_int, c_int]),
    ("recVerify", P_RecResult, [c_void_p, c_int, P_double, c_int, c_int]),
    ("recFreeResult", None, [P_RecResult]),
    ("recGetThreshold", c_double, [c_void_p, c_int, P_int]),
    ("recGetScale", c_int, [c_void_p]),
    ("recSetThreshold", c_int, [c_void_p, c_int, c_double]),
    ("recAddTrial", c_int, [c_void_p, c_char_p, P_double, c_int, c_int, P_double]),
    ("recGetTrialCount", c_int, [c_void_p, P_int, P_int]),
    ("recGetTrialShift", c_double, [c_void_p]),
    ("recClearTrials", c_int, [c_void_p]),
    ("recLiveCreate", c_void_p, [c_void_p]),
    ("recLiveFeed", c_int, [c_void_p, P_double, c_int]),
    ("recLiveResult", P_RecResult, [c_void_p]),
    ("recLiveReset", None, [c_void_p]),
    ("recLiveDestroy", None, [c_void_p]),
]

SONAME = "tarvex.dll" if sys.platform == "win32" else "libtarvex.so.1"


def _candidates() -> list[str]:
    found = []
    override = os.environ.get("TARVEX_LIBRARY")
    if override:
        found.append(override)
    try:
        from . import _installed  # written by cmake --install
    except ImportError:
        _installed = None
    if _installed is not None:
        here = os.path.dirname(os.path.abspath(__file__))
        found.append(os.path.normpath(os.path.join(here, _installed.LIBRARY)))
    found.append(SONAME)
    return found


def _load() -> tuple[ctypes.CDLL, str]:
    tried = []
    for name in _candidates():
        try:
            lib = ctypes.CDLL(name)
        except OSError as e:
            tried.append(f"{name}: {e}")
            continue
        return lib, name
    raise ImportError("tarvex: the library libtarvex cannot be loaded (set TARVEX_LIBRARY to its file):\n  "
                      + "\n  ".join(tried))


lib, path = _load()
for _name, _res, _args in _FUNCTIONS:
    _f = getattr(lib, _name)
    _f.restype = _res
    _f.argtypes = _args

# The library reports every failure through a hook that writes to standard
# error by default. Here every failure becomes an exception that carries the
# same code and detail, so the reports stay off the terminal. The hook is a C
# function pointer kept alive for the life of the process.
_HOOK_TYPE = ctypes.CFUNCTYPE(c_int, c_int, c_char_p, c_char_p, c_int)
_quiet_hook = _HOOK_TYPE(lambda code, detail, file, line: 0)
lib.SetReportError(ctypes.cast(_quiet_hook, c_void_p))


def text(b: bytes | None) -> str:
    """A library text (UTF-8 bytes) as str; None as ""."""
    return b.decode("utf-8", "surrogateescape") if b is not None else ""


def encode(s: str | os.PathLike) -> bytes:
    """A str or path for the library (UTF-8, as it takes paths)."""
    return os.fsencode(s) if isinstance(s, os.PathLike) else s.encode("utf-8", "surrogateescape")
