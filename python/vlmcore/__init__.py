"""Binary delta files from Python: make a delta from a NEW and an OLD version of some bytes or
files, and rebuild NEW byte for byte from OLD and the delta.

Pure Python over the shared library ``libvlmcore.so.1`` with :mod:`ctypes`: nothing is
compiled. The library is found the usual way (the system's library search, so
``LD_LIBRARY_PATH`` and ``ldconfig``'s cache count), or beside the installed package, or, first of
all, at the path that the environment variable ``VLMCORE_LIBRARY`` names.

Every function is silent: nothing goes to standard error. A refusal raises :class:`Error` (a
subclass per kind), whose ``code`` says what kind, ``path`` which file and ``message`` the text
that ``vlm`` would have shown. Calls release the interpreter lock while the library works, so
several threads may run them at once.

>>> import vlmcore
>>> delta = vlmcore.make_delta(b"hello, new world" * 10, b"hello, old world" * 10)
>>> vlmcore.rebuild(b"hello, old world" * 10, delta) == b"hello, new world" * 10
True
"""

from __future__ import annotations

import ctypes
import os
from typing import Any, Callable, Dict, Optional, Union

__all__ = [
    "make_delta", "rebuild", "make_delta_file", "rebuild_file", "check_file", "info", "verify",
    "Error", "PathMissingError", "NotFoundError", "ExistsError", "EmptyError", "TooLargeError",
    "SameDataError", "NotADeltaError", "WrongOldError", "UnknownVersionError", "DamagedError",
    "CannotReadError", "CannotWriteError", "NoMemoryError", "CancelledError",
    "InvalidArgumentError", "OtherOldError", "OtherNewError", "NoChecksumError", "Progress",
    "PathArg", "BytesArg",
]

PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
BytesArg = Union[bytes, bytearray, memoryview]
#: ``progress(done, total)``: called now and then with the bytes done and the bytes in all.
#: An exception it raises cancels the call and propagates; nothing is left behind.
Progress = Callable[[int, int], Any]

# ---- The library ----------------------------------------------------------------------------

_SONAME = "libvlmcore.so.1"


def _load() -> ctypes.CDLL:
    explicit = os.environ.get("VLMCORE_LIBRARY")
    if explicit:
        try:
            return ctypes.CDLL(explicit)
        except OSError as e:
            raise ImportError(f"vlmcore: VLMCORE_LIBRARY={explicit!r} cannot be loaded: {e}") from e
    tried = []
    try:
        return ctypes.CDLL(_SONAME)
    except OSError as e:
        tried.append(str(e))
    # Installed by `cmake --install` into a prefix the system does not search: the library
    # lies where the build put it relative to this package.
    try:
        from . import _installed  # type: ignore[attr-defined]

        beside = os.path.normpath(os.path.join(os.path.dirname(__file__), _installed.LIBDIR,
                                               _SONAME))
        return ctypes.CDLL(beside)
    except (ImportError, OSError) as e:
        tried.append(str(e))
    raise ImportError(f"vlmcore: {_SONAME} not found ({'; '.join(tried)}); install it, or "
                      "name it in VLMCORE_LIBRARY")


_lib = _load()

_MESSAGE_MAX = 16384


class _Result(ctypes.Structure):
    _fields_ = [
        ("code", ctypes.c_uint32), ("argument", ctypes.c_uint32),
        ("cbNew", ctypes.c_uint64), ("cbOld", ctypes.c_uint64), ("cbDelta", ctypes.c_uint64),
        ("cbFile", ctypes.c_uint64), ("cbLimit", ctypes.c_uint64),
        ("cbOldNeeded", ctypes.c_uint64), ("offDiffer", ctypes.c_uint64),
        ("version", ctypes.c_uint32), ("check", ctypes.c_uint32), ("iRecord", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32), ("message", ctypes.c_char * _MESSAGE_MAX),
    ]


class _Status(ctypes.Structure):
    _fields_ = [
        ("fdateCreation", ctypes.c_uint16), ("ftimeCreation", ctypes.c_uint16),
        ("fdateLastAccess", ctypes.c_uint16), ("ftimeLastAccess", ctypes.c_uint16),
        ("fdateLastWrite", ctypes.c_uint16), ("ftimeLastWrite", ctypes.c_uint16),
        ("cbFile", ctypes.c_uint32), ("cbFileAlloc", ctypes.c_uint32),
        ("attrFile", ctypes.c_uint32),
    ]


class _Info(ctypes.Structure):
    _fields_ = [
        ("version", ctypes.c_uint32), ("authorId", ctypes.c_uint32), ("cbOld", ctypes.c_uint32),
        ("cbNew", ctypes.c_uint32), ("cntRecords", ctypes.c_uint32), ("fStatus", ctypes.c_uint32),
        ("status", _Status),
        ("cntCopy", ctypes.c_uint64), ("cbCopy", ctypes.c_uint64),
        ("cntLiteral", ctypes.c_uint64), ("cbLiteral", ctypes.c_uint64),
        ("cbPool", ctypes.c_uint64),
    ]


_PROGRESS = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_uint64, ctypes.c_uint64, ctypes.c_void_p)


class _Options(ctypes.Structure):
    _fields_ = [
        ("cbSize", ctypes.c_uint32), ("authorId", ctypes.c_uint32), ("fQuiet", ctypes.c_uint32),
        ("cntThreads", ctypes.c_uint32), ("fCompact", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32), ("progressF", _PROGRESS), ("pUser", ctypes.c_void_p),
        ("fNoChecksum", ctypes.c_uint32),
    ]


class _Checksum(ctypes.Structure):
    _fields_ = [
        ("fPresent", ctypes.c_uint32), ("algorithm", ctypes.c_uint32),
        ("abOldHash", ctypes.c_uint8 * 16), ("abNewHash", ctypes.c_uint8 * 16),
        ("cbNew", ctypes.c_uint32), ("reserved", ctypes.c_uint32),
    ]


def _bind(name: str, argtypes: list, restype: Any = ctypes.c_uint32) -> Any:
    fn = getattr(_lib, name)
    fn.argtypes = argtypes
    fn.restype = restype
    return fn


_P = ctypes.POINTER
_vp, _sz, _cp = ctypes.c_void_p, ctypes.c_size_t, ctypes.c_char_p
_options_init = _bind("vlmOptionsInitF", [_P(_Options)], None)
_free = _bind("vlmFreeF", [_vp], None)
_make_delta_mem = _bind("vlmMakeDeltaMemF", [_vp, _sz, _vp, _sz, _P(_Status), _P(_Options),
                                             _P(_vp), _P(_sz), _P(_Result)])
_rebuild_mem = _bind("vlmRebuildMemF", [_vp, _sz, _vp, _sz, _P(_Options), _P(_vp), _P(_sz),
                                        _P(_Info), _P(_Result)])
_info_mem = _bind("vlmInfoMemF", [_vp, _sz, _P(_Info), _P(_Result)])
_make_delta_file = _bind("vlmMakeDeltaF", [_cp, _cp, _cp, _P(_Options), _P(_Result)])
_rebuild_file = _bind("vlmRebuildF", [_cp, _cp, _cp, _P(_Options), _P(_Result)])
_check_file = _bind("vlmCheckF", [_cp, _cp, _cp, _P(_Options), _P(_Result)])
_info_file = _bind("vlmInfoF", [_cp, _P(_Info), _P(_Result)])
_verify_mem = _bind("vlmVerifyMemF", [_vp, _sz, _vp, _sz, _P(_Options), _P(_Result)])
_verify_file = _bind("vlmVerifyF", [_cp, _cp, _P(_Options), _P(_Result)])
_checksum_mem = _bind("vlmChecksumMemF", [_vp, _sz, _P(_Checksum), _P(_Result)])
_checksum_file = _bind("vlmChecksumF", [_cp, _P(_Checksum), _P(_Result)])

# ---- Errors ---------------------------------------------------------------------------------

_DONE, _DIFFERENT, _OTHER_OLD, _OTHER_NEW = 0, 16, 17, 18


class Error(Exception):
    """A refusal of the library: nothing was made or changed.

    ``code`` is one of ``"not_found"``, ``"exists"``, ``"empty"``, ``"too_large"``,
    ``"same_data"``, ``"not_a_delta"``, ``"wrong_old"``, ``"unknown_version"``, ``"damaged"``,
    ``"cannot_read"``, ``"cannot_write"``, ``"no_memory"``, ``"cancelled"``,
    ``"invalid_argument"``, ``"other_old"``, ``"other_new"`` and ``"no_checksum"``; ``path`` is the path the refusal concerns, as it was given (None for
    bytes); ``message`` is the text the console would have shown, without its leading line
    break. ``numbers`` holds what the refusal names: ``limit`` (too_large), ``old_size_needed``
    (wrong_old), ``version`` (unknown_version), ``check`` and ``record`` (damaged).
    """

    code = "error"

    def __init__(self, message: str, path: Optional[PathArg] = None,
                 numbers: Optional[Dict[str, int]] = None) -> None:
        super().__init__(message)
        self.message = message
        self.path = path
        self.numbers: Dict[str, int] = numbers or {}


class NotFoundError(Error):
    """An input file does not exist, or is no regular file."""
    code = "not_found"


class ExistsError(Error):
    """The output file exists already: it is never replaced."""
    code = "exists"


class EmptyError(Error):
    """An input holds no byte."""
    code = "empty"


class TooLargeError(Error):
    """An input is larger than the format allows (``numbers["limit"]``)."""
    code = "too_large"


class SameDataError(Error):
    """NEW and OLD hold the same bytes: there is no delta to make."""
    code = "same_data"


class NotADeltaError(Error):
    """The delta is not a delta."""
    code = "not_a_delta"


class WrongOldError(Error):
    """The delta was made from an OLD of another size (``numbers["old_size_needed"]``)."""
    code = "wrong_old"


class UnknownVersionError(Error):
    """The delta is in a format version that this library cannot read."""
    code = "unknown_version"


class DamagedError(Error):
    """The delta fails a check (``numbers["check"]``, ``numbers["record"]``)."""
    code = "damaged"


class CannotReadError(Error):
    """An input exists but cannot be read; the message says why."""
    code = "cannot_read"


class CannotWriteError(Error):
    """The output cannot be written; the message says why."""
    code = "cannot_write"


class NoMemoryError(Error):
    """There is not enough memory for the call."""
    code = "no_memory"


class CancelledError(Error):
    """The call was cancelled; nothing is left."""
    code = "cancelled"


class InvalidArgumentError(Error, ValueError):
    """An argument the library cannot take."""
    code = "invalid_argument"


class PathMissingError(InvalidArgumentError):
    """A path is empty: an invalid argument that the library names."""


class OtherOldError(Error):
    """The delta's checksum names another OLD of the same size: nothing was made."""
    code = "other_old"


class OtherNewError(Error):
    """The delta did not rebuild the NEW its checksum names: nothing was left."""
    code = "other_new"


class NoChecksumError(Error):
    """The delta has no checksum, so it cannot be verified without NEW."""
    code = "no_checksum"


_ERRORS = [None, PathMissingError, NotFoundError, ExistsError, EmptyError, TooLargeError,
           SameDataError, NotADeltaError, WrongOldError, UnknownVersionError, DamagedError,
           CannotReadError, CannotWriteError, NoMemoryError, CancelledError,
           InvalidArgumentError, None, OtherOldError, OtherNewError, NoChecksumError]


def _raise(result: _Result, paths: tuple = ()) -> None:
    code = result.code
    cls = (_ERRORS[code] if 0 < code < len(_ERRORS) else None) or Error
    text = result.message.decode("utf-8", "surrogateescape")
    if text.startswith("\r\n"):
        text = text[2:]
    if not text:
        text = _lib_text(code)
    path = paths[result.argument - 1] if 1 <= result.argument <= len(paths) else None
    numbers = {"limit": result.cbLimit, "old_size_needed": result.cbOldNeeded,
               "version": result.version, "check": result.check, "record": result.iRecord}
    wanted = {TooLargeError: ("limit",), WrongOldError: ("old_size_needed",),
              UnknownVersionError: ("version",), DamagedError: ("check", "record")}
    raise cls(text, path, {k: numbers[k] for k in wanted.get(cls, ())})  # type: ignore[misc]


_code_text = _bind("vlmCodeTextF", [ctypes.c_uint32], ctypes.c_char_p)


def _lib_text(code: int) -> str:
    return (_code_text(code) or b"").decode("ascii", "replace")


# ---- Calls ----------------------------------------------------------------------------------

class _Call:
    """One call's options, progress trampoline and result record."""

    def __init__(self, author: int = 0, compact: bool = False,
                 progress: Optional[Progress] = None, checksum: bool = True) -> None:
        if not isinstance(author, int) or isinstance(author, bool) \
                or not -2**31 <= author < 2**32:
            raise InvalidArgumentError(
                f"author must be a 32-bit number, not {author!r}")
        self.options = _Options()
        _options_init(ctypes.byref(self.options))
        self.options.authorId = author & 0xFFFFFFFF
        self.options.fCompact = 1 if compact else 0
        self.options.fNoChecksum = 0 if checksum else 1
        self.raised: Optional[BaseException] = None
        self.result = _Result()
        if progress is not None:
            if not callable(progress):
                raise InvalidArgumentError(f"progress must be callable, not {progress!r}")

            def trampoline(done: int, total: int, _user: Any) -> int:
                try:
                    progress(done, total)
                    return 0
                except BaseException as e:  # noqa: B902 - any exception cancels and propagates
                    self.raised = e
                    return 1

            self.trampoline = _PROGRESS(trampoline)
            self.options.progressF = self.trampoline

    def check(self, code: int, paths: tuple = ()) -> int:
        if self.raised is not None:
            raise self.raised
        if code not in (_DONE, _DIFFERENT):
            _raise(self.result, paths)
        return code


def _bytes(data: BytesArg, name: str) -> bytes:
    if isinstance(data, bytes):
        return data
    if isinstance(data, (bytearray, memoryview)):
        return bytes(data)
    raise TypeError(f"{name} must be bytes, bytearray or memoryview, not {type(data).__name__}")


def _path(path: PathArg, name: str) -> bytes:
    try:
        return os.fsencode(path)
    except TypeError:
        raise TypeError(f"{name} must be a path (str, bytes or os.PathLike), "
                        f"not {type(path).__name__}") from None


def _take(pointer: ctypes.c_void_p, size: ctypes.c_size_t) -> bytes:
    try:
        return ctypes.string_at(pointer.value, size.value) if size.value else b""
    finally:
        _free(pointer)


def make_delta(new: BytesArg, old: BytesArg, *, author: int = 0, compact: bool = False,
               progress: Optional[Progress] = None, checksum: bool = True) -> bytes:
    """The delta that rebuilds ``new`` from ``old``, as bytes.

    The delta ends with a checksum of OLD and NEW (56 bytes that every reader of the format
    ignores and every rebuild checks); ``checksum=False`` leaves it off, so that the delta is
    the original builder's bytes. ``author`` (32 bits) is stored in the delta. ``compact`` asks for a compact delta; this
    version of the library accepts it and makes the usual delta. ``progress(done, total)``
    follows the NEW bytes covered. Both inputs hold 1 to 2147483647 bytes and must differ. The
    delta's status record holds only NEW's size (no dates, no attributes).
    """
    new_b, old_b = _bytes(new, "new"), _bytes(old, "old")
    call = _Call(author, compact, progress, checksum)
    out, cb = ctypes.c_void_p(), ctypes.c_size_t()
    code = _make_delta_mem(new_b, len(new_b), old_b, len(old_b), None, ctypes.byref(call.options),
                           ctypes.byref(out), ctypes.byref(cb), ctypes.byref(call.result))
    data = _take(out, cb) if out.value else b""
    call.check(code)
    return data


def rebuild(old: BytesArg, delta: BytesArg, *, progress: Optional[Progress] = None) -> bytes:
    """NEW's bytes, rebuilt from ``old`` and ``delta`` (format version 2 or 3)."""
    old_b, delta_b = _bytes(old, "old"), _bytes(delta, "delta")
    call = _Call(progress=progress)
    out, cb = ctypes.c_void_p(), ctypes.c_size_t()
    code = _rebuild_mem(old_b, len(old_b), delta_b, len(delta_b), ctypes.byref(call.options),
                        ctypes.byref(out), ctypes.byref(cb), None, ctypes.byref(call.result))
    data = _take(out, cb) if out.value else b""
    call.check(code)
    return data


def make_delta_file(new: PathArg, old: PathArg, delta: PathArg, *, author: int = 0,
                    compact: bool = False, progress: Optional[Progress] = None,
                    checksum: bool = True) -> None:
    """Makes the delta file ``delta`` (which must not exist) from the files ``new`` and
    ``old``, with NEW's dates and attributes inside, as ``vlm delta`` does; ``checksum`` as
    for :func:`make_delta`."""
    paths = (new, old, delta)
    encoded = [_path(p, n) for p, n in zip(paths, ("new", "old", "delta"))]
    call = _Call(author, compact, progress, checksum)
    call.check(_make_delta_file(*encoded, ctypes.byref(call.options),
                                ctypes.byref(call.result)), paths)


def rebuild_file(new: PathArg, old: PathArg, delta: PathArg, *,
                 progress: Optional[Progress] = None) -> None:
    """Makes the file ``new`` (which must not exist) from the files ``old`` and ``delta``, with
    the dates and attributes NEW had when the delta was made, as ``vlm rebuild`` does."""
    paths = (new, old, delta)
    encoded = [_path(p, n) for p, n in zip(paths, ("new", "old", "delta"))]
    call = _Call(progress=progress)
    call.check(_rebuild_file(*encoded, ctypes.byref(call.options),
                             ctypes.byref(call.result)), paths)


def check_file(new: PathArg, old: PathArg, delta: PathArg) -> bool:
    """Whether the delta file rebuilds exactly the file ``new`` from ``old``, writing nothing:
    False when NEW differs. Raises :class:`Error` when the delta or OLD is refused."""
    paths = (new, old, delta)
    encoded = [_path(p, n) for p, n in zip(paths, ("new", "old", "delta"))]
    call = _Call()
    return call.check(_check_file(*encoded, ctypes.byref(call.options),
                                  ctypes.byref(call.result)), paths) == _DONE


def verify(old: Union[BytesArg, str, "os.PathLike[str]"],
           delta: Union[BytesArg, str, "os.PathLike[str]"]) -> bool:
    """Whether ``delta`` rebuilds from ``old`` the NEW its checksum names, without NEW and
    writing nothing: False when OLD is another file of the same size or the rebuilt bytes are
    not that NEW. Both are bytes (bytes, bytearray, memoryview) or both paths (str or
    os.PathLike). Raises :class:`NoChecksumError` for a delta without a checksum, and
    :class:`Error` when OLD or the delta is refused."""
    call = _Call()
    if isinstance(old, (bytes, bytearray, memoryview)) and \
            isinstance(delta, (bytes, bytearray, memoryview)):
        old_b, delta_b = _bytes(old, "old"), _bytes(delta, "delta")
        code = _verify_mem(old_b, len(old_b), delta_b, len(delta_b), ctypes.byref(call.options),
                           ctypes.byref(call.result))
        paths: tuple = ()
    elif isinstance(old, (str, os.PathLike)) and isinstance(delta, (str, os.PathLike)):
        code = _verify_file(_path(old, "old"), _path(delta, "delta"), ctypes.byref(call.options),
                            ctypes.byref(call.result))
        paths = (None, old, delta)
    else:
        raise TypeError("old and delta must both be bytes or both be paths")
    if code in (_OTHER_OLD, _OTHER_NEW):
        return False
    call.check(code, paths)
    return True


def _checksum(raw: _Checksum) -> Optional[Dict[str, Any]]:
    if not raw.fPresent:
        return None
    return {"algorithm": "xxh3-128", "old_hash": bytes(raw.abOldHash).hex(),
            "new_hash": bytes(raw.abNewHash).hex(), "new_size": raw.cbNew}


_ATTRIBUTES = ((0x01, "read-only"), (0x02, "hidden"), (0x04, "system"), (0x10, "directory"),
               (0x20, "archived"))


def _date(fdate: int, ftime: int) -> Optional[str]:
    if not fdate and not ftime:
        return None
    return (f"{1980 + (fdate >> 9):04}-{(fdate >> 5) & 0xF:02}-{fdate & 0x1F:02}"
            f"T{ftime >> 11:02}:{(ftime >> 5) & 0x3F:02}:{(ftime & 0x1F) * 2:02}")


def info(delta: Union[BytesArg, str, "os.PathLike[str]", "os.PathLike[bytes]"]) -> Dict[str, Any]:
    """What a delta holds, with the keys of ``vlm info --json``: ``file`` (the path, None for
    bytes), ``format_version``, ``author_id``, ``old_size``, ``new_size``, ``status`` (None for
    version 2, else ``created``, ``last_access``, ``last_write`` as ISO 8601 texts or None,
    ``file_size``, ``allocated_size``, ``attributes``, ``attribute_names``), ``copy_records``,
    ``copy_bytes``, ``literal_records``, ``literal_bytes``, ``pool_bytes`` and ``checksum``
    (None when the delta has none, else ``algorithm``, ``old_hash`` and ``new_hash`` in
    hexadecimal, and ``new_size``).

    ``delta`` is the delta's bytes (bytes, bytearray, memoryview) or a path (str or
    os.PathLike; a path held in bytes goes through :func:`os.fsdecode` first).
    """
    result, raw, summed = _Result(), _Info(), _Checksum()
    if isinstance(delta, (bytes, bytearray, memoryview)):
        data = _bytes(delta, "delta")
        name: Optional[str] = None
        code = _info_mem(data, len(data), ctypes.byref(raw), ctypes.byref(result))
        if code == _DONE:
            code = _checksum_mem(data, len(data), ctypes.byref(summed), ctypes.byref(result))
    else:
        name = os.fsdecode(os.fspath(delta)) if isinstance(delta, (str, os.PathLike)) else None
        if name is None:
            raise TypeError(f"delta must be bytes or a path, not {type(delta).__name__}")
        code = _info_file(_path(delta, "delta"), ctypes.byref(raw), ctypes.byref(result))
        if code == _DONE:
            code = _checksum_file(_path(delta, "delta"), ctypes.byref(summed),
                                  ctypes.byref(result))
    if code != _DONE:
        paths = (None, None, delta if name is not None else None)
        _raise(result, paths)
    status = None
    if raw.fStatus:
        s = raw.status
        status = {
            "created": _date(s.fdateCreation, s.ftimeCreation),
            "last_access": _date(s.fdateLastAccess, s.ftimeLastAccess),
            "last_write": _date(s.fdateLastWrite, s.ftimeLastWrite),
            "file_size": s.cbFile, "allocated_size": s.cbFileAlloc, "attributes": s.attrFile,
            "attribute_names": [n for bit, n in _ATTRIBUTES if s.attrFile & bit],
        }
    return {
        "file": name, "format_version": raw.version, "author_id": raw.authorId,
        "old_size": raw.cbOld, "new_size": raw.cbNew, "status": status,
        "copy_records": raw.cntCopy, "copy_bytes": raw.cbCopy,
        "literal_records": raw.cntLiteral, "literal_bytes": raw.cbLiteral,
        "pool_bytes": raw.cbPool, "checksum": _checksum(summed),
    }
