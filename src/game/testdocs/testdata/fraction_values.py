#!/usr/bin/env python3
"""Writes fraction_values.txt: the exact values of Fraction's static
operations over every pair of the fractions drawn at the smallest limits
(whole part 0-2, denominator 2-6, numerator 1 to d - 1, in that order),
computed with Python's fractions module.

  pair <i> <j> <add> <add kept> <subtract> <subtract kept> <multiply> <divide>
  int <i> <n> <times n> <over n> <n over>
"""
from fractions import Fraction
import os

drawn = [Fraction(w * d + t, d) for w in range(3) for d in range(2, 7) for t in range(1, d)]


def text(v):
    return f"{v.numerator}/{v.denominator}"


lines = []
for i, x in enumerate(drawn):
    for j, y in enumerate(drawn):
        lines.append(" ".join(["pair", str(i), str(j)] + [text(v) for v in (x + y, x + y, x - y, x - y, x * y, x / y)]))
for i, x in enumerate(drawn):
    for n in range(2, 10):
        lines.append(" ".join(["int", str(i), str(n), text(x * n), text(x / n), text(n / x)]))
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "fraction_values.txt"), "w") as out:
    out.write("\n".join(lines) + "\n")
