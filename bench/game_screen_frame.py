#!/usr/bin/env python3
"""The game screen's headless frame beside the first-light bundle's.

Usage: game_screen_frame.py TQ_APP SCREEN_BUNDLE FIRSTLIGHT_BUNDLE [ROUNDS]

SCREEN_BUNDLE is a game bundle whose document class is
tq.gamedocs.ScreenPlayDoc (a Trainer level 0 on the game screen; the
app/GameBundleTest runs build one with bundleWithDocument). Both run under
tq-app headless on a 1280 x 800 device (the same pixel count); the game
screen with one stroke in progress the whole time (a finger down at frame 5
moving every frame inside the answer's place, so every frame stamps ink).
Each round runs both, alternated, for a short and a long number of frames;
the cost of one frame is the CPU time (user + system of the child) of the
long run less the short one, over the frames between. Prints each side's
median and spread and the ratio of the medians.
"""
import os
import resource
import statistics
import subprocess
import sys
import tempfile

SHORT, LONG = 300, 1800


def scenario(frames, stroke):
    lines = []
    if stroke:
        lines.append("frame 5 touch down 0 300 350")
        for f in range(6, frames):
            x = 260 + (f * 7) % 200
            y = 320 + (f * 5) % 60
            lines.append("frame %d touch move 0 %d %d" % (f, x, y))
    lines.append("frame %d quit" % frames)
    return "\n".join(lines) + "\n"


def cpu_of(app, bundle, frames, stroke, workdir):
    path = os.path.join(workdir, "s.txt")
    with open(path, "w") as f:
        f.write(scenario(frames, stroke))
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(workdir, "data"))
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run([app, "--scenario", path, "--device", "1280x800", "--random-seed", "3", bundle], env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    app, screen, firstlight = sys.argv[1:4]
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 7
    per = {"screen": [], "firstlight": [], "screen, no stroke": []}
    with tempfile.TemporaryDirectory() as work:
        for r in range(rounds):
            order = [("screen", screen, True), ("firstlight", firstlight, False), ("screen, no stroke", screen, False)]
            if r % 2:
                order.reverse()
            for name, bundle, stroke in order:
                long_cpu = cpu_of(app, bundle, LONG, stroke, work)
                short_cpu = cpu_of(app, bundle, SHORT, stroke, work)
                per[name].append((long_cpu - short_cpu) / (LONG - SHORT) * 1000)
    for name, values in per.items():
        med = statistics.median(values)
        print("%s: median %.3f ms CPU a frame, min %.3f, max %.3f (%d rounds)" % (name, med, min(values), max(values),
                                                                            len(values)))
    print("ratio (screen / first light, medians): %.2f" %
          (statistics.median(per["screen"]) / statistics.median(per["firstlight"])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
