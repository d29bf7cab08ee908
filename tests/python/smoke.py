"""vlmcore as installed: imported from the given package directory, over the given library,
makes and rebuilds a delta. Arguments: the package directory, the library it must load."""
import os
import sys

import vlmcore

package, library = (os.path.realpath(p) for p in sys.argv[1:3])
# The file the process mapped: the name given to the loader may be the soname alone.
with open("/proc/self/maps") as maps:
    mapped = {line.split()[-1] for line in maps if "libvlmcore.so" in line}
if len(mapped) != 1:
    sys.exit(f"libvlmcore mapped from {sorted(mapped)}")
loaded = os.path.realpath(mapped.pop())
if os.path.dirname(os.path.realpath(vlmcore.__file__)) != package:
    sys.exit(f"vlmcore was imported from {vlmcore.__file__}, not {package}")
if not os.path.samefile(loaded, library):
    sys.exit(f"vlmcore loaded {loaded}, not {library}")
old = bytes(range(256)) * 400
new = old[:30000] + b"installed" + old[30000:]
if vlmcore.rebuild(old, vlmcore.make_delta(new, old, author=3)) != new:
    sys.exit("the round trip differs")
print(f"python: vlmcore from {package} over {loaded}")
