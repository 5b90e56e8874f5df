#!/usr/bin/env python3
"""Checks that every source file of src/ and tools/ compiles on its own.

The builds join each folder's files into unity batches, so a file can use a
header or a name that only an earlier file of its batch brought in, and
compile only as long as the batches stay as they are. This configures a
second, non-unity tree (compile commands only, nothing is built), takes each
file's command from it with the generated headers of an existing build, and
runs the compiler's syntax check on the file alone, precompiled-header
contents included as plain headers.

usage: scripts/check-standalone.py [BUILD_DIR] [JOBS]
  BUILD_DIR  a configured and built tree (default build/), for the
             generated headers
  JOBS       checks at once (default 2); the whole tree takes about an hour
             of one core
Prints each file that fails with its first errors; exits 1 if any failed.
"""
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import tempfile

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build"))
jobs = int(sys.argv[2]) if len(sys.argv) > 2 else 2

with tempfile.TemporaryDirectory() as plain:
    subprocess.run(["cmake", "-S", root, "-B", plain, "-G", "Ninja", "-DTQ_UNITY_BUILD=OFF",
                    "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON", "-DTQ_BUILD_BENCH=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    entries = json.load(open(os.path.join(plain, "compile_commands.json")))
    commands = []
    for e in entries:
        f = e["file"]
        if not (f.startswith(os.path.join(root, "src") + "/") or f.startswith(os.path.join(root, "tools") + "/")):
            continue
        c = e["command"].replace(plain, build)
        pch = re.search(r"-include (\S*cmake_pch\.hxx)", c)
        if pch:
            headers = re.findall(r'#include "([^"]+)"', open(pch.group(1)).read()) if os.path.exists(pch.group(1)) else []
            c = c.replace(pch.group(0), " ".join("-include " + h for h in headers))
        c = re.sub(r" -o \S+", " ", c).replace(" -c ", " -fsyntax-only ")
        commands.append((f, c, e["directory"].replace(plain, build)))

    def check(item):
        f, c, d = item
        r = subprocess.run(c, shell=True, capture_output=True, text=True, cwd=d if os.path.isdir(d) else build)
        return f, r.returncode, [l for l in r.stderr.splitlines() if " error: " in l][:3]

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for f, code, errors in pool.map(check, commands):
            if code:
                failed += 1
                print(os.path.relpath(f, root))
                for line in errors:
                    print("  " + line)
    print(f"{len(commands)} files, {failed} do not compile on their own")
    sys.exit(1 if failed else 0)
