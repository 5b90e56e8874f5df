#!/usr/bin/env python3
"""The peer of the Fraction bench: the same 10^6 mixed operations as
FractionBenchDoc with Python's fractions.Fraction (sums, differences,
products and quotients over the 45 fractions of the smallest limits sorted
by value), printing "bench <operations> <checksum>" with the same checksum
(7 n + 3 d of each result's value n/d, d 1 for 0).

Run: python3 bench/fraction_peer.py [OPERATIONS] (0: only the set-up).
"""
import sys
from fractions import Fraction

operations = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000
drawn = [Fraction(w * d + t, d) for w in range(3) for d in range(2, 7) for t in range(1, d)]
drawn = sorted(drawn)  # stable: ties keep their drawing order
n = len(drawn)
checksum = 0
for i in range(operations):
    a, b = i % n, (i * 7 + 3) % n
    x, y = drawn[a], drawn[b]
    k = i % 5
    if k == 0 or k == 1:
        r = x + y
    elif k == 2:
        r = x - y if a >= b else y - x
    elif k == 3:
        r = x * y
    else:
        r = x / y
    checksum += 7 * r.numerator + 3 * (1 if r.numerator == 0 else r.denominator)
print("bench", operations, checksum)
