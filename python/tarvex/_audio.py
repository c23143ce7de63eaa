"""Samples for the library: sound files read through the library, NumPy
arrays converted to its scale (doubles on the 16-bit scale, mono)."""
from __future__ import annotations

import ctypes
import os

import numpy as np

from . import _native as n
from .errors import TarvexError


class RecordingError(TarvexError):
    """A recording that cannot be read; str(e) does not repeat the path (the
    tool's wording: "cannot open: no such file", ...). `path` names it."""

    def __init__(self, path: str, code: int, text: str, reason: str = ""):
        self.path = path
        super().__init__(code, text, reason)


def load_file(path: str | os.PathLike, rate: int) -> np.ndarray:
    """The samples of a sound file (any format libsndfile reads, any rate,
    channels mixed down) at `rate` Hz, as float64 at full scale +-1.0 (what
    the identify and enroll functions take back unchanged). Raises
    RecordingError."""
    return read_samples(path, rate) / 32768.0


def read_samples(path: str | os.PathLike, rate: int) -> np.ndarray:
    """As load_file, on the library's 16-bit scale."""
    path = os.fspath(path)
    if not os.path.exists(path):
        raise RecordingError(path, n.TVX_ERR_OPEN_FILE, "cannot open: no such file")
    count = ctypes.c_int(0)
    n.lib.ClearLastError()
    data = n.lib.asLoadSamples(n.encode(path), rate, ctypes.byref(count))
    if not data:
        e = TarvexError.last()
        text = ("cannot open as a sound file: " if e.code == n.TVX_ERR_OPEN_FILE else "") + e.message(path)
        raise RecordingError(path, e.code, text, e.reason)
    try:
        return np.ctypeslib.as_array(data, shape=(count.value,)).copy() if count.value else np.zeros(0)
    finally:
        n.lib.asFreeSamples(data)


def as_samples(samples) -> np.ndarray:
    """A NumPy array (or sequence) of samples as contiguous doubles on the
    16-bit scale: int16 as it is, int32 divided by 65536, uint8 centred and
    times 256, floats (full scale +-1.0, as sound libraries give them) times
    32768. A 2-D array is frames x channels and is mixed down."""
    a = np.asarray(samples)
    scale_from = a.dtype
    if a.ndim == 2:
        a = a.astype(np.float64).mean(axis=1)
    elif a.ndim != 1:
        raise ValueError("samples must be a 1-D array (mono) or 2-D (frames x channels)")
    if scale_from == np.int16:
        x = a.astype(np.float64)
    elif scale_from == np.int32:
        x = a.astype(np.float64) / 65536.0
    elif scale_from == np.uint8:
        x = (a.astype(np.float64) - 128.0) * 256.0
    elif scale_from.kind == "f":
        x = a.astype(np.float64) * 32768.0
    else:
        raise ValueError(f"samples of type {scale_from} are not sound (int16, int32, uint8 or float)")
    return np.ascontiguousarray(x, dtype=np.float64)


def pointer(x: np.ndarray):
    return x.ctypes.data_as(n.P_double)
