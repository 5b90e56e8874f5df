#!/usr/bin/env python3
"""Writes a synthetic library of the runtime API library's size (544
classes, 5963 methods, 36 of them interface members and constructors) for
measuring what the declaration tool's output costs to build and load.

    make_library.py OUT_DIR [--classes N] [--bodies DECLGEN]

Without --bodies every method is @pending (no invoker unpacks arguments, no
body compiles). With --bodies DECLGEN (the tool's path) nothing is pending:
the tool is run once to learn the body prototypes, and each class file gets
a <Thing>.cpp of trivial bodies, as hand-written code would stand. --classes
scales the library down (the interfaces stay).

Then configure with -DTQ_SYNTHETIC_LIBRARY=OUT_DIR and build tq_synthetic
(bench/build_cost.sh does all of it and times the build).
"""
import argparse
import glob
import os
import re
import subprocess
import sys
import tempfile

CLASSES = 532
INTERFACES = 12
PACKAGES = 16
# Per class: class initializer, constructor, 9 members; per interface: its
# initializer, constructor and two members. The rest tops up to 5963.
TARGET_METHODS = 5963


def main(out, classes=CLASSES, declgen=None):
    global CLASSES
    CLASSES = classes
    pending = "" if declgen else "@pending "
    os.makedirs(out, exist_ok=True)
    files = []
    methods = 0
    for i in range(INTERFACES):
        pkg = "synth.p%d" % (i % PACKAGES)
        name = "IThing%d" % i
        with open(os.path.join(out, name + ".decl"), "w") as f:
            f.write("package %s {\n  public interface %s {\n" % (pkg, name))
            f.write("    function size():int;\n    function get label():String;\n  }\n}\n")
        files.append(name)
        methods += 4
    extra = TARGET_METHODS - methods - CLASSES * 11 - 1  # the entry script's initializer
    for i in range(CLASSES):
        pkg = "synth.p%d" % (i % PACKAGES)
        name = "Thing%d" % i
        base = " extends synth.p%d.Thing%d" % ((i - 1) % PACKAGES, i - 1) if i % 4 else ""
        # Roots of the first chains implement the interfaces.
        j = i // 4
        implements = i % 4 == 0 and j < INTERFACES
        iface = " implements synth.p%d.IThing%d" % (j % PACKAGES, j) if implements else ""
        with open(os.path.join(out, name + ".decl"), "w") as f:
            if base:
                f.write("import synth.p%d.Thing%d;\n" % ((i - 1) % PACKAGES, i - 1))
            if iface:
                f.write("import synth.p%d.IThing%d;\n" % (j % PACKAGES, j))
            f.write("package %s {\n  public class %s%s%s {\n" % (pkg, name, base, iface))
            f.write("    public var count%d:int;\n    public var ratio%d:Number;\n" % (i, i))
            f.write("    private var _label%d:String;\n    public static const KIND%d:String = \"k\";\n" % (i, i))
            f.write("    %spublic function %s(a:int = 0, b:String = null);\n" % (pending, name))
            if implements:
                f.write("    %spublic function size():int;\n" % pending)
                f.write("    %spublic function get label():String;\n" % pending)
            else:
                f.write("    %spublic function size%d():int;\n" % (pending, i))
                f.write("    %spublic function get title%d():String;\n" % (pending, i))
            f.write("    %spublic function set label%d(v:String):void;\n" % (pending, i))
            f.write("    %spublic function get label%d():String;\n" % (pending, i))
            for k in range(4):
                f.write("    %spublic function op%d_%d(x:Number, y:int = 1, ...rest):Number;\n" % (pending, i, k))
            n = 1 + (1 if extra > 0 else 0)
            for k in range(n):
                f.write("    %spublic static function make%d_%d(s:String):%s;\n" % (pending, i, k, name))
            extra -= n - 1
            f.write("  }\n}\n")
        files.append(name)
    with open(os.path.join(out, "library.decl"), "w") as f:
        f.write("library synthetic {\n  abc 46.16;\n  kind api;\n  uris \"synth\";\n")
        f.write("  files %s;\n" % ", ".join('"%s.decl"' % n for n in files))
        items = ", ".join("synth.p%d.%s" % ((int(n[6:]) if n.startswith("IThing") else int(n[5:])) % PACKAGES, n)
                          for n in files)
        f.write("  script Main entry { class %s; }\n}\n" % items)


    if declgen:
        write_bodies(out, declgen)


# A trivial definition for every prototype of the tool's body headers.
PROTOTYPE = re.compile(r"^(.+?) (\w+)\((pc::Frame(?:Of<[\w:]+>)?& f, .*)\);$")


def write_bodies(out, declgen):
    with tempfile.TemporaryDirectory() as gen:
        subprocess.run([declgen, "--manifest", os.path.join(out, "library.decl"), "--out", gen], check=True)
        for header in glob.glob(os.path.join(gen, "bodies", "*.bodies.h")):
            stem = os.path.basename(header)[: -len(".bodies.h")]
            lines = ["// Trivial bodies of the synthetic library (written by make_library.py).",
                     '#include "bodies/%s.bodies.h"' % stem, "", "namespace synthetic::impl {"]
            for line in open(header):
                m = PROTOTYPE.match(line.strip())
                if not m:
                    continue
                ret, name, params = m.groups()
                body = "{}" if ret == "void" else "{ return {}; }"
                lines.append("%s %s(%s) %s" % (ret, name, params, body))
            lines.append("}  // namespace synthetic::impl")
            with open(os.path.join(out, stem + ".cpp"), "w") as f:
                f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--classes", type=int, default=CLASSES)
    ap.add_argument("--bodies", metavar="DECLGEN")
    a = ap.parse_args()
    main(a.out, a.classes, a.bodies)
