# SPDX-License-Identifier: BSD-2-Clause
"""python repair_wheel.py WHEEL OUT_DIR: makes the wheel that pip wheel
built (linked to the build machine's libraries) into one that installs on
a machine without them, and writes it into OUT_DIR.

auditwheel copies every shared library the package's objects link, other
than the system's own (libc, libstdc++, ...), into tq8.libs/ (libsndfile,
libsoxr, libogg and the codec libraries libsndfile links), points the
objects' run paths at it and names the wheel's platform tag. This then adds
each copied library's licence to the wheel's licences folder: its Debian
copyright file and, in BUNDLED.txt, the Debian package and version it came
from (whose source Debian's archive keeps). The plug-in module, which the
host library loads at run time, lies in the wheel beside it, so auditwheel
reads its needs as it reads the extension's.

Needs auditwheel and wheel (from PyPI) in the running Python, patchelf,
and a Debian machine (dpkg) for the licences.
"""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
from typing import Dict


def run(*args: str) -> str:
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def linked_libraries(tree: str) -> Dict[str, str]:
    """Each library the shared objects under tree load, by name and by file
    name, with the path the dynamic linker finds it at (ldd: for the
    objects' own architecture, and every library they load in turn)."""
    found: Dict[str, str] = {}
    for obj in glob.glob(os.path.join(tree, "**", "*.so*"), recursive=True):
        for line in run("ldd", obj).splitlines():
            name, arrow, path = line.strip().partition(" => ")
            if arrow and path.startswith("/"):
                path = path.split(" (")[0]
                # auditwheel names a copy after the file, whose name may be
                # longer than the one linked (libFLAC.so.12.0.0).
                found[name] = found[os.path.basename(os.path.realpath(path))] = path
    return found


def debian_package(path: str) -> str:
    """The Debian package that installed a library (tried as given, then on
    the other side of the /lib - /usr/lib merge)."""
    real = os.path.realpath(path)
    candidates = [real, path]
    for p in list(candidates):
        if p.startswith("/usr/lib/"):
            candidates.append(p[len("/usr"):])
        elif p.startswith("/lib/"):
            candidates.append("/usr" + p)
    for p in candidates:
        found = subprocess.run(["dpkg", "-S", p], capture_output=True, text=True)
        if found.returncode == 0:
            return found.stdout.split(": ")[0].strip()  # NAME:ARCH where several architectures are installed
    raise SystemExit(f"repair_wheel: no Debian package owns {path}, so its licence is unknown")


def main() -> None:
    if len(sys.argv) != 3:
        raise SystemExit("usage: python repair_wheel.py WHEEL OUT_DIR")
    wheel, out_dir = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="tq8-repair-") as work:
        subprocess.run([sys.executable, "-m", "auditwheel", "repair", "--wheel-dir", os.path.join(work, "repaired"),
                        wheel], check=True)
        (repaired,) = glob.glob(os.path.join(work, "repaired", "*.whl"))
        run(sys.executable, "-m", "wheel", "unpack", "--dest", os.path.join(work, "built"), wheel)
        linked = linked_libraries(os.path.join(work, "built"))
        run(sys.executable, "-m", "wheel", "unpack", "--dest", os.path.join(work, "tree"), repaired)
        (tree,) = glob.glob(os.path.join(work, "tree", "*"))
        (dist_info,) = glob.glob(os.path.join(tree, "*.dist-info"))
        licences = os.path.join(dist_info, "licenses")
        os.makedirs(licences, exist_ok=True)

        lines = ["Shared libraries in tq8.libs/, copied from the Debian packages named (their",
                 "sources: Debian's archive, apt-get source PACKAGE=VERSION); the licence of",
                 "each package is its .copyright file here.", ""]
        for copied in sorted(os.listdir(os.path.join(tree, "tq8.libs"))):
            # auditwheel names a copy NAME-HASH.so.N after the library file NAME.so.N.
            soname = re.sub(r"-[0-9a-f]{8}(?=\.so)", "", copied)
            if soname not in linked:
                raise SystemExit(f"repair_wheel: {copied} is a copy of no library the wheel's objects load")
            package = debian_package(linked[soname])
            version, source, source_version = run(
                "dpkg-query", "-W", "-f=${Version}|${source:Package}|${source:Version}", package).split("|")
            name = package.split(":")[0]
            shutil.copyfile(f"/usr/share/doc/{name}/copyright", os.path.join(licences, f"{name}.copyright"))
            lines.append(f"tq8.libs/{copied}: {soname} from {name} {version} (source package {source} {source_version})")
        with open(os.path.join(licences, "BUNDLED.txt"), "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")

        os.makedirs(out_dir, exist_ok=True)
        # wheel pack writes the RECORD anew, with the added files.
        run(sys.executable, "-m", "wheel", "pack", "--dest-dir", out_dir, tree)
    print(f"repair_wheel: {os.path.join(out_dir, os.path.basename(repaired))}")


if __name__ == "__main__":
    main()
