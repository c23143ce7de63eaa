"""The library's failures as Python exceptions."""
from __future__ import annotations

from . import _native as n

# errors/errors.h: the codes by name.
CODE_NAMES = [
    "TVX_ERR_FATAL", "TVX_ERR_PARAM", "TVX_ERR_MEMORY", "TVX_ERR_NOT_IMPLEMENTED", "TVX_ERR_OPEN_FILE",
    "TVX_ERR_LOAD_FILE", "TVX_ERR_FILE_FORMAT", "TVX_ERR_VECTOR_CREATE", "TVX_ERR_FFT_CREATE",
    "TVX_ERR_FFT_COMPUTE", "TVX_ERR_FFT_ALGORITHM", "TVX_ERR_DCT_CREATE", "TVX_ERR_DCT_COMPUTE",
    "TVX_ERR_DCT_ALGORITHM", "TVX_ERR_DISTANCE", "TVX_ERR_VECTOR_SET_CREATE", "TVX_ERR_VECTOR_SET_ADD",
    "TVX_ERR_VECTOR_SET_GET", "TVX_ERR_INDEX_CREATE", "TVX_ERR_INDEX_SEARCH", "TVX_ERR_INDEX_NEAREST",
    "TVX_ERR_SILENCE_TRAIN", "TVX_ERR_SILENCE_DETECT", "TVX_ERR_FILTER_BANK_CREATE", "TVX_ERR_FILTER_BANK_ADD",
    "TVX_ERR_FILTER_BANK_CHECK", "TVX_ERR_FILTER_BANK_SIZE", "TVX_ERR_FILTER_APPLY", "TVX_ERR_FILTER_CREATE",
    "TVX_ERR_HZ_TO_MEL", "TVX_ERR_HZ_TO_INDEX", "TVX_ERR_MEL_BANK_CREATE", "TVX_ERR_MODEL_CONSTRUCT",
    "TVX_ERR_QUANTIZER_CREATE", "TVX_ERR_QUANTIZER_TRAIN", "TVX_ERR_RANDOM_CODEBOOK", "TVX_ERR_GLA",
    "TVX_ERR_CENTROIDS",
]


class TarvexError(Exception):
    """A failure of the library (or of a check made before calling it).

    code    the library's error code (errors/errors.h; TVX_ERR_PARAM is 1)
    name    the code's name, e.g. "TVX_ERR_OPEN_FILE"
    detail  the report's detail text ("" when it had none); it names the file
            concerned
    reason  the operating system's reason when the failure came from the
            system ("No space left on device", ...), else ""
    str(e)  the detail with the reason, or the code's message
    """

    def __init__(self, code: int, detail: str = "", reason: str = ""):
        self.code = code
        self.name = CODE_NAMES[code] if 0 <= code < len(CODE_NAMES) else "TVX_ERR_NONE"
        self.detail = detail
        self.reason = reason
        message = detail or n.text(n.lib.GetErrorString(code))
        if reason and reason not in message:
            message += ": " + reason
        super().__init__(message)

    @classmethod
    def last(cls) -> "TarvexError":
        """The calling thread's last library error."""
        return cls(n.lib.GetLastErrorCode(), n.text(n.lib.GetLastErrorDetail()),
                   n.text(n.lib.GetLastErrorReason()))

    def message(self, path: str = "") -> str:
        """The text without a leading "PATH: " (for messages that name the
        path themselves), as the command-line tool words it."""
        detail, reason = self.detail, self.reason
        if not detail:
            detail = n.text(n.lib.GetErrorString(self.code))
        if path and detail.startswith(path + ": "):
            detail = detail[len(path) + 2:]
        if path and detail == path:
            return reason or n.text(n.lib.GetErrorString(self.code))
        if reason and reason not in detail:
            detail += ": " + reason
        return detail


class TarvexWarning(UserWarning):
    """A step after a successful change failed (the calibration file could not
    be written after a speaker was enrolled or removed)."""
