"""The Python package vlmcore against its contract: round trips on random and structured inputs,
every refusal kind with its code, progress and cancel, paths of every kind, info's keys, silence
on standard error, and loading the library through VLMCORE_LIBRARY.

Run with the package on PYTHONPATH and the library in VLMCORE_LIBRARY (ctest does both);
VLM_TOOL names the built vlm, whose info --json keys info() must have."""

from __future__ import annotations

import json
import os
import pathlib
import random
import resource
import struct
import subprocess
import sys
import threading

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

import vlmcore

MAGIC = b"\xdb\xdbVellomar (tm) Delta\xdb\xdb"


def _random(n: int, seed: int) -> bytes:
    return random.Random(seed).randbytes(n)


OLD = _random(200_000, 1)
NEW = OLD[:50_000] + b"a change in the middle" * 20 + OLD[60_000:150_000] + _random(3000, 2)


@pytest.fixture()
def files(tmp_path: pathlib.Path) -> dict:
    """NEW and OLD in a directory of their own; drive C (the error log's) is another."""
    work = tmp_path / "w"
    work.mkdir()
    (tmp_path / "c").mkdir()
    os.environ["VLMCORE_DRIVE_C"] = str(tmp_path / "c")
    (work / "new").write_bytes(NEW)
    (work / "old").write_bytes(OLD)
    return {n: work / n for n in ("new", "old", "delta", "rebuilt")}


# ---- Round trips ----------------------------------------------------------------------------

@settings(max_examples=150, deadline=None)
@given(new=st.binary(min_size=1, max_size=3000), old=st.binary(min_size=1, max_size=3000))
def test_round_trip_of_random_bytes(new: bytes, old: bytes) -> None:
    if new == old:
        with pytest.raises(vlmcore.SameDataError):
            vlmcore.make_delta(new, old)
        return
    assert vlmcore.rebuild(old, vlmcore.make_delta(new, old)) == new


# NEW as OLD edited: runs of OLD copied, literal bytes put in, OLD bytes left out, repeats.
_edit = st.one_of(
    st.tuples(st.just("copy"), st.integers(0, 19_999), st.integers(1, 5000)),
    st.tuples(st.just("insert"), st.binary(min_size=1, max_size=300)),
    st.tuples(st.just("repeat"), st.integers(1, 255), st.integers(1, 2000)),
)


@settings(max_examples=80, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(seed=st.integers(0, 2**32 - 1), edits=st.lists(_edit, min_size=1, max_size=12),
       author=st.integers(0, 2**32 - 1))
def test_round_trip_of_edited_files(seed: int, edits: list, author: int) -> None:
    old = _random(20_000, seed)
    new = b"".join(old[e[1]:e[1] + e[2]] if e[0] == "copy"
                   else e[1] if e[0] == "insert" else bytes([e[1]]) * e[2] for e in edits)
    if not new or new == old:
        return
    delta = vlmcore.make_delta(new, old, author=author)
    assert vlmcore.rebuild(old, delta) == new
    got = vlmcore.info(delta)
    assert (got["author_id"], got["old_size"], got["new_size"]) == (author, len(old), len(new))
    assert got["copy_bytes"] + got["literal_bytes"] == len(new)


def test_inputs_of_every_bytes_kind() -> None:
    delta = vlmcore.make_delta(bytearray(NEW), memoryview(OLD))
    assert delta == vlmcore.make_delta(NEW, OLD)
    assert vlmcore.rebuild(memoryview(OLD), bytearray(delta)) == NEW
    with pytest.raises(TypeError):
        vlmcore.make_delta("text", OLD)  # type: ignore[arg-type]


@pytest.mark.parametrize("kind", [str, os.fsencode, pathlib.Path])
def test_files_round_trip_with_paths_of_each_kind(files: dict, kind) -> None:
    p = {n: kind(str(v)) for n, v in files.items()}
    vlmcore.make_delta_file(p["new"], p["old"], p["delta"], author=0xBEEF)
    assert vlmcore.check_file(p["new"], p["old"], p["delta"])
    vlmcore.rebuild_file(p["rebuilt"], p["old"], p["delta"])
    assert files["rebuilt"].read_bytes() == NEW
    assert os.stat(files["rebuilt"]).st_mtime // 2 == os.stat(files["new"]).st_mtime // 2
    assert vlmcore.rebuild(OLD, files["delta"].read_bytes()) == NEW


def test_check_file_says_false_when_new_differs(files: dict) -> None:
    vlmcore.make_delta_file(files["new"], files["old"], files["delta"])
    files["rebuilt"].write_bytes(NEW[:-1] + b"?")
    assert vlmcore.check_file(files["rebuilt"], files["old"], files["delta"]) is False
    files["rebuilt"].write_bytes(NEW + b"more")
    assert vlmcore.check_file(files["rebuilt"], files["old"], files["delta"]) is False


# ---- info -----------------------------------------------------------------------------------

def test_info_has_the_keys_and_values_of_vlm_info_json(files: dict) -> None:
    os.utime(files["new"], (1_700_000_000, 1_700_000_000))
    vlmcore.make_delta_file(files["new"], files["old"], files["delta"], author=42)
    from_path = vlmcore.info(files["delta"])
    from_bytes = vlmcore.info(files["delta"].read_bytes())
    assert from_path["file"] == str(files["delta"]) and from_bytes["file"] is None
    assert {k: v for k, v in from_path.items() if k != "file"} == \
        {k: v for k, v in from_bytes.items() if k != "file"}
    tool = os.environ.get("VLM_TOOL")
    if not tool:
        pytest.skip("VLM_TOOL does not name the vlm program")
    run = subprocess.run([tool, "info", "--json", str(files["delta"])], capture_output=True,
                         check=True)
    assert from_path == json.loads(run.stdout)


def test_info_of_a_version_2_delta_has_no_status() -> None:
    pool = b"literal!"
    v2 = MAGIC + struct.pack("<IIIII", 2, 9, 100, 8, 1) + struct.pack("<iI", -1, 8) + pool
    got = vlmcore.info(v2)
    assert got["format_version"] == 2 and got["status"] is None
    assert vlmcore.rebuild(b"x" * 100, v2) == pool


# ---- Refusals -------------------------------------------------------------------------------

def _v3(old_size: int, new_size: int, records: list, pool: bytes, version: int = 3) -> bytes:
    status = struct.pack("<6HIII", 0, 0, 0, 0, 0, 0, new_size, 0, 0)
    body = b"".join(struct.pack("<iI", s, n) for s, n in records)
    return (MAGIC + struct.pack("<IIIII", version, 0, old_size, new_size, len(records)) + status
            + body + pool)


GOOD = _v3(len(OLD), 30, [(0, 20), (-1, 10)], b"0123456789")

MEMORY_REFUSALS = [
    ("empty", lambda: vlmcore.make_delta(b"", OLD), "File \"NEW\" is empty."),
    ("empty", lambda: vlmcore.rebuild(OLD, b""), "File \"DELTA\" is empty."),
    ("same_data", lambda: vlmcore.make_delta(OLD, bytes(OLD)), "contain the same data."),
    ("not_a_delta", lambda: vlmcore.rebuild(OLD, b"no delta at all, just text"),
     "does not appear to be a delta file."),
    ("wrong_old", lambda: vlmcore.rebuild(OLD[:-1], GOOD), "is derived from"),
    ("unknown_version", lambda: vlmcore.rebuild(OLD, _v3(len(OLD), 30, [(0, 30)], b"", 4)),
     "I don't know how to read."),
    ("damaged", lambda: vlmcore.rebuild(OLD, GOOD[:-1]), "is damaged"),
    ("damaged", lambda: vlmcore.rebuild(OLD, _v3(len(OLD), 30, [(len(OLD) - 5, 30)], b"")),
     "is damaged"),
    ("invalid_argument", lambda: vlmcore.make_delta(NEW, OLD, author=2**32), "author"),
]


@pytest.mark.parametrize("code,call,text", MEMORY_REFUSALS,
                         ids=[f"{c}-{i}" for i, (c, _, _) in enumerate(MEMORY_REFUSALS)])
def test_refusals_in_memory(code: str, call, text: str) -> None:
    with pytest.raises(vlmcore.Error) as caught:
        call()
    assert caught.value.code == code
    assert text in caught.value.message
    assert not caught.value.message.startswith("\r\n")


def test_refusals_carry_their_numbers() -> None:
    with pytest.raises(vlmcore.WrongOldError) as wrong:
        vlmcore.rebuild(OLD[:-1], GOOD)
    assert wrong.value.numbers == {"old_size_needed": len(OLD)}
    with pytest.raises(vlmcore.DamagedError) as damaged:
        vlmcore.rebuild(OLD, _v3(len(OLD), 30, [(0, 10), (len(OLD) - 5, 20)], b""))
    assert damaged.value.numbers["record"] == 1 and damaged.value.numbers["check"] > 0


def _sparse(path: pathlib.Path, size: int) -> None:
    with open(path, "wb") as f:
        f.truncate(size)


def test_refusals_on_files(files: dict) -> None:
    tmp_path = files["new"].parent

    def refused(code: str, call, path, text: str) -> None:
        with pytest.raises(vlmcore.Error) as caught:
            call()
        assert (caught.value.code, caught.value.path) == (code, path)
        assert text in caught.value.message

    missing = tmp_path / "missing"
    refused("not_found", lambda: vlmcore.make_delta_file(missing, files["old"], files["delta"]),
            missing, f'Cannot find file "{missing}".')
    refused("exists", lambda: vlmcore.make_delta_file(files["new"], files["old"], files["old"]),
            files["old"], "You already have a file named")
    refused("invalid_argument", lambda: vlmcore.rebuild_file("", files["old"], files["delta"]),
            "", "pbNewFileP is null or begins with a blank.")
    (tmp_path / "empty").write_bytes(b"")
    refused("empty", lambda: vlmcore.make_delta_file(tmp_path / "empty", files["old"],
                                                     files["delta"]),
            tmp_path / "empty", "is empty.")
    _sparse(tmp_path / "huge", 2**31)
    refused("too_large", lambda: vlmcore.make_delta_file(tmp_path / "huge", files["old"],
                                                         files["delta"]),
            tmp_path / "huge", "is too large")
    refused("cannot_write", lambda: vlmcore.make_delta_file(files["new"], files["old"],
                                                            tmp_path / "no dir" / "d"),
            tmp_path / "no dir" / "d", "Cannot write file")
    refused("not_a_delta", lambda: vlmcore.rebuild_file(files["rebuilt"], files["old"],
                                                        files["new"]),
            files["new"], "does not appear to be a delta file.")
    refused("not_a_delta", lambda: vlmcore.check_file(files["new"], files["old"], files["old"]),
            files["old"], "does not appear to be a delta file.")
    refused("not_a_delta", lambda: vlmcore.info(files["old"]), files["old"],
            "does not appear to be a delta file.")
    assert sorted(os.listdir(tmp_path)) == ["empty", "huge", "new", "old"]


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads files whatever their mode")
def test_cannot_read(files: dict) -> None:
    os.chmod(files["old"], 0)
    with pytest.raises(vlmcore.CannotReadError) as caught:
        vlmcore.make_delta_file(files["new"], files["old"], files["delta"])
    assert caught.value.path == files["old"]


def test_no_memory_in_a_child_with_little_address_space() -> None:
    # A sound delta of a NEW of 2 GiB - 1 bytes, made of copies of a small OLD: rebuilding it
    # needs a block the child's address space cannot hold.
    script = """
import resource, struct, sys, vlmcore
MAGIC = b"\\xdb\\xdbVellomar (tm) Delta\\xdb\\xdb"
old = bytes(range(256)) * 4096
new_size, records = 2**31 - 1, []
left = new_size
while left:
    n = min(left, len(old))
    records.append(struct.pack("<iI", 0, n))
    left -= n
status = struct.pack("<6HIII", 0, 0, 0, 0, 0, 0, new_size, 0, 0)
delta = (MAGIC + struct.pack("<IIIII", 3, 0, len(old), new_size, len(records)) + status
         + b"".join(records))
resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
try:
    vlmcore.rebuild(old, delta)
except vlmcore.Error as e:
    print(e.code)
"""
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, timeout=120,
                         check=False)
    assert (run.returncode, run.stdout, run.stderr) == (0, b"no_memory\n", b"")


# ---- Progress and cancel --------------------------------------------------------------------

BIG_OLD = _random(3 << 20, 3)
BIG_NEW = BIG_OLD[:1 << 20] + b"changed" * 100 + BIG_OLD[(1 << 20) + 500:]


@pytest.mark.parametrize("operation", ["make_delta", "rebuild"])
def test_progress_runs_from_0_to_all(operation: str) -> None:
    calls = []
    record = lambda done, total: calls.append((done, total))  # noqa: E731
    if operation == "make_delta":
        vlmcore.make_delta(BIG_NEW, BIG_OLD, progress=record)
    else:
        vlmcore.rebuild(BIG_OLD, vlmcore.make_delta(BIG_NEW, BIG_OLD), progress=record)
    assert len(calls) >= 2 and calls[0] == (0, len(BIG_NEW)) and calls[-1][0] == len(BIG_NEW)
    assert all(total == len(BIG_NEW) for _, total in calls)
    assert [d for d, _ in calls] == sorted(d for d, _ in calls)
    # At most one call per 1 % (and the 50 ms ones, which a build this short hardly has).
    assert len(calls) <= 110


class Stop(Exception):
    pass


def _stop_at(n: int):
    calls = []

    def progress(done: int, total: int) -> None:
        calls.append(done)
        if len(calls) == n:
            raise Stop()
    return progress


@pytest.mark.parametrize("at", [1, 2])
def test_a_raising_progress_cancels_in_memory(at: int) -> None:
    with pytest.raises(Stop):
        vlmcore.make_delta(BIG_NEW, BIG_OLD, progress=_stop_at(at))
    delta = vlmcore.make_delta(BIG_NEW, BIG_OLD)
    with pytest.raises(Stop):
        vlmcore.rebuild(BIG_OLD, delta, progress=_stop_at(at))


@pytest.mark.parametrize("at", [1, 2])
def test_a_raising_progress_cancels_on_files_and_leaves_nothing(files: dict,
                                                                at: int) -> None:
    files["new"].write_bytes(BIG_NEW)
    files["old"].write_bytes(BIG_OLD)
    with pytest.raises(Stop):
        vlmcore.make_delta_file(files["new"], files["old"], files["delta"], progress=_stop_at(at))
    assert not files["delta"].exists()
    vlmcore.make_delta_file(files["new"], files["old"], files["delta"])
    with pytest.raises(Stop):
        vlmcore.rebuild_file(files["rebuilt"], files["old"], files["delta"],
                             progress=_stop_at(at))
    assert sorted(os.listdir(files["new"].parent)) == ["delta", "new", "old"]


# ---- The host: threads, standard error, loading ---------------------------------------------

def test_calls_from_several_threads_at_once() -> None:
    inputs = [(_random(50_000, s), _random(50_000, s + 100)) for s in range(6)]
    inputs = [(old[:20_000] + new[:500] + old[20_000:], old) for new, old in inputs]
    out: dict = {}

    def work(i: int) -> None:
        new, old = inputs[i]
        out[i] = vlmcore.rebuild(old, vlmcore.make_delta(new, old))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(inputs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert [out[i] for i in range(len(inputs))] == [new for new, _ in inputs]


def _child(code: str, env: dict) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-c", code], capture_output=True, env=env,
                          timeout=60, check=False)


def test_nothing_on_standard_error_even_when_refused(tmp_path: pathlib.Path) -> None:
    code = f"""
import vlmcore
for call in (lambda: vlmcore.make_delta(b"a", b"a"), lambda: vlmcore.rebuild(b"a", b"b"),
             lambda: vlmcore.make_delta_file("{tmp_path}/x", "{tmp_path}/y", "{tmp_path}/z")):
    try:
        call()
    except vlmcore.Error as e:
        print(e.code)
"""
    run = _child(code, dict(os.environ, VLMCORE_DRIVE_C=str(tmp_path)))
    assert (run.stdout, run.stderr) == (b"same_data\nnot_a_delta\nnot_found\n", b"")


def test_the_library_from_vlmcore_library_alone(tmp_path: pathlib.Path) -> None:
    library = os.environ.get("VLMCORE_LIBRARY")
    if not library:
        pytest.skip("VLMCORE_LIBRARY is not set")
    env = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
    code = "import vlmcore; print(vlmcore.rebuild(b'old bytes!', vlmcore.make_delta(b'new', b'old bytes!')))"
    run = _child(code, env)
    assert (run.returncode, run.stdout) == (0, b"b'new'\n"), run.stderr
    run = _child("import vlmcore", dict(env, VLMCORE_LIBRARY=str(tmp_path / "none.so")))
    assert run.returncode != 0 and b"VLMCORE_LIBRARY" in run.stderr


# ---- The checksum ---------------------------------------------------------------------------

@settings(max_examples=60, deadline=None)
@given(new=st.binary(min_size=1, max_size=2000), old=st.binary(min_size=1, max_size=2000),
       flip=st.integers(0, 1999))
def test_checksum_verifies_and_refuses_another_old_of_the_same_size(new: bytes, old: bytes,
                                                                    flip: int) -> None:
    if new == old:
        return
    delta = vlmcore.make_delta(new, old)
    plain = vlmcore.make_delta(new, old, checksum=False)
    assert delta[:len(plain)] == plain and len(delta) == len(plain) + 56
    assert vlmcore.verify(old, delta) is True
    assert vlmcore.info(delta)["checksum"]["new_size"] == len(new)
    assert vlmcore.info(plain)["checksum"] is None
    other = bytearray(old)
    other[flip % len(old)] ^= 0x01
    assert vlmcore.verify(bytes(other), delta) is False
    with pytest.raises(vlmcore.OtherOldError):
        vlmcore.rebuild(bytes(other), delta)
    assert len(vlmcore.rebuild(bytes(other), plain)) == len(new)   # no checksum: none to tell
    with pytest.raises(vlmcore.NoChecksumError):
        vlmcore.verify(old, plain)


def test_verify_files_and_a_wrong_new_hash(files: dict) -> None:
    vlmcore.make_delta_file(files["new"], files["old"], files["delta"])
    assert vlmcore.verify(files["old"], str(files["delta"])) is True
    data = bytearray(files["delta"].read_bytes())
    data[-40] ^= 1   # the first byte of NEW's hash
    files["delta"].write_bytes(bytes(data))
    assert vlmcore.verify(files["old"], files["delta"]) is False
    with pytest.raises(vlmcore.OtherNewError):
        vlmcore.rebuild_file(files["rebuilt"], files["old"], files["delta"])
    assert not files["rebuilt"].exists()
    with pytest.raises(TypeError):
        vlmcore.verify(OLD, files["delta"])  # type: ignore[arg-type]
