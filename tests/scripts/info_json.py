#!/usr/bin/env python3
"""vlm info --json, read by a real JSON parser: every documented key with its type and value,
for a version 3 delta (with and without --records), a read-only NEW file, a version 2 delta
(no status record) and a path that needs escaping. Arguments: the vlm program, a work
directory."""
import datetime
import json
import os
import random
import shutil
import struct
import subprocess
import sys

vlm, work = sys.argv[1], sys.argv[2]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
os.environ["VLMCORE_DRIVE_C"] = work
failures = []


def expect(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


def info(*args):
    run = subprocess.run([vlm, "info", *args], capture_output=True, check=False)
    expect(f"exit status of info {args}", run.returncode, 0)
    expect(f"standard error of info {args}", run.stderr, b"")
    text = run.stdout.decode("utf-8")
    expect(f"one line from info {args}", text.count("\n"), 1)
    return json.loads(text)


KEYS = {"file", "format_version", "author_id", "old_size", "new_size", "status", "copy_records",
        "copy_bytes", "literal_records", "literal_bytes", "pool_bytes", "checksum"}
STATUS_KEYS = {"created", "last_access", "last_write", "file_size", "allocated_size",
               "attributes", "attribute_names"}

rng = random.Random(7)
old = bytes(rng.getrandbits(8) for _ in range(30000))
new = old[:12000] + b"inserted text, not in OLD" * 9 + old[12500:]
paths = {n: os.path.join(work, n) for n in ("old", "new", "d.vlm", "d2.vlm")}
for name, data in (("old", old), ("new", new)):
    with open(paths[name], "wb") as f:
        f.write(data)
# A last-write time the delta can hold exactly (even seconds), in local time.
when = datetime.datetime(2024, 2, 29, 13, 37, 42)
os.utime(paths["new"], (when.timestamp(), when.timestamp()))
os.chmod(paths["new"], 0o444)
subprocess.run([vlm, "-q", "--author", "0xBEEF", "delta", paths["new"], paths["old"],
                paths["d.vlm"]], check=True)

plain = info("--json", paths["d.vlm"])
expect("keys", set(plain), KEYS)
full = info("--records", "--json", paths["d.vlm"])
expect("keys with --records", set(full), KEYS | {"records"})
expect("the rest with --records", {k: v for k, v in full.items() if k != "records"}, plain)
for key in KEYS - {"file", "status", "checksum"}:
    expect(f"{key} is a JSON number", type(plain[key]), int)
expect("file", plain["file"], paths["d.vlm"])
expect("format_version", plain["format_version"], 3)
expect("author_id", plain["author_id"], 0xBEEF)
expect("old_size", plain["old_size"], len(old))
expect("new_size", plain["new_size"], len(new))

status = plain["status"]
expect("status keys", set(status), STATUS_KEYS)
expect("last_write", status["last_write"], when.isoformat())
expect("file_size", status["file_size"], len(new))
expect("attributes", status["attributes"] & 1, 1)
expect("attribute_names", "read-only" in status["attribute_names"], True)
for key in ("created", "last_access", "last_write"):
    if status[key] is not None:
        datetime.datetime.fromisoformat(status[key])   # raises unless ISO 8601

# The totals agree with the records, and the records with the delta's own bytes.
with open(paths["d.vlm"], "rb") as f:
    delta = f.read()
count = struct.unpack_from("<I", delta, 39)[0]
records = full["records"]
expect("record count", len(records), count)
expect("covered", plain["copy_bytes"] + plain["literal_bytes"], len(new))
expect("copy records", plain["copy_records"], sum(r["from"] == "old" for r in records))
expect("literal records", plain["literal_records"], sum(r["from"] == "pool" for r in records))
expect("pool_bytes", plain["pool_bytes"], len(delta) - 67 - 8 * count)
at = 0
for i, r in enumerate(records):
    expect(f"record {i} keys", set(r), {"new_offset", "length", "from", "offset"})
    source, length = struct.unpack_from("<iI", delta, 67 + 8 * i)
    expect(f"record {i}", (r["new_offset"], r["length"], r["from"], r["offset"]),
           (at, length, "old" if source >= 0 else "pool", source if source >= 0 else -source - 1))
    if r["from"] == "old":
        expect(f"record {i} bytes", new[at:at + length], old[r["offset"]:r["offset"] + length])
    at += length

# The checksum trailer: the delta's last 56 bytes, hashes in their canonical order.
checksum = plain["checksum"]
expect("checksum", (checksum["algorithm"], checksum["new_size"]), ("xxh3-128", len(new)))
expect("checksum hashes", (checksum["old_hash"], checksum["new_hash"]),
       (delta[-56:-40].hex(), delta[-40:-24].hex()))
plain_path = os.path.join(work, "plain.vlm")
subprocess.run([vlm, "-q", "--no-checksum", "delta", paths["new"], paths["old"], plain_path],
               check=True)
expect("no checksum", info("--json", plain_path)["checksum"], None)

# Version 2: the same delta without its status record.
with open(paths["d2.vlm"], "wb") as f:
    f.write(delta[:23] + struct.pack("<I", 2) + delta[27:43] + delta[67:])
v2 = info("--json", paths["d2.vlm"])
expect("version 2", (v2["format_version"], v2["status"]), (2, None))
expect("version 2 sizes", (v2["old_size"], v2["new_size"], v2["pool_bytes"]),
       (len(old), len(new), plain["pool_bytes"]))

# A name with a quote, a backslash, a tab and a non-ASCII letter comes back as it was given.
odd = os.path.join(work, 'a "quoted"\\\tname \u00e9.vlm')
shutil.copy(paths["d.vlm"], odd)
expect("escaped file name", info("--json", odd)["file"], odd)
expect("no file_bytes for a UTF-8 name", "file_bytes" in info("--json", odd), False)

# Names that are not UTF-8: the output stays valid UTF-8 for a strict decoder (info() decodes
# strictly), "file" has U+FFFD for each byte that is not part of a UTF-8 sequence, and
# "file_bytes" gives the exact bytes in hexadecimal.
for raw, shown in ((b"caf\xe9.vlm", "caf\ufffd.vlm"), (b"\xff\xfe", "\ufffd\ufffd"),
                   (b"\xed\xa0\x80.vlm", "\ufffd\ufffd\ufffd.vlm"),   # a surrogate's bytes
                   (b"\xc0\xaf", "\ufffd\ufffd"),                       # an overlong "/"
                   (b"ok \xe2\x82\xac \xe2\x82", "ok \u20ac \ufffd\ufffd")):
    name = os.path.join(os.fsencode(work), raw)
    shutil.copy(paths["d.vlm"], name)
    got = info("--json", name)
    expect(f"file of {raw!r}", got["file"], work + "/" + shown)
    expect(f"file_bytes of {raw!r}", bytes.fromhex(got["file_bytes"]), name)

if failures:
    print("FAIL\n" + "\n".join(failures))
    sys.exit(1)
print("info --json: all passed")
