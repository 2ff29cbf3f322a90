#!/usr/bin/env python3
"""Prints the table of the batch exponential: for i = 0..127, 2^(i/128) as
a nearest double H and the relative rest T = (2^(i/128) - H) / H rounded to
a double, as the bit patterns of T and of H less i << 45 (the exponent
that the reduction adds back)."""
import struct
from mpmath import mp, mpf

mp.prec = 300
N = 128


def bits(v):
    return struct.unpack("<Q", struct.pack("<d", v))[0]


for i in range(N):
    exact = mpf(2) ** (mpf(i) / N)
    h = float(exact)
    t = float((exact - mpf(h)) / mpf(h))
    print(f"    0x{bits(t):016x}, 0x{(bits(h) - (i << 45)) % 2**64:016x},")
