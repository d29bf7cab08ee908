#!/usr/bin/env python3
"""Runs one command and appends its wall time (microseconds) and peak RSS (KiB) to a record file.

Usage: timeit.py RECORD ERRFILE COMMAND [ARG...]

The clock runs from just before the command is started to its end, so the cost of the harness
around it (a shell, date) stays out of the figure: on small inputs that cost is as large as the
work measured. The peak RSS comes from /usr/bin/time, started inside the clock: a peak read here
would be this interpreter's, which a child keeps across exec. The command's output goes to
/dev/null and its standard error to ERRFILE; its exit status is this script's.
"""
import os
import subprocess
import sys
import time


def main() -> int:
    record, errfile, argv = sys.argv[1], sys.argv[2], sys.argv[3:]
    memfile = errfile + ".mem"
    with open(errfile, "wb") as err:
        t0 = time.perf_counter_ns()
        code = subprocess.call(["/usr/bin/time", "-f", "%M", "-o", memfile, *argv],
                               stdout=subprocess.DEVNULL, stderr=err)
        t1 = time.perf_counter_ns()
    if code == 0:
        with open(memfile) as f:
            kib = f.read().split()[-1]
        with open(record, "a") as f:
            f.write(f"{(t1 - t0) // 1000} {kib}\n")
    return code


if __name__ == "__main__":
    sys.exit(main())
