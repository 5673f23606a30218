#!/usr/bin/python3
"""Copies a file with one byte changed, for the end-to-end launchers whose
stored file is damaged:  flip_byte.py IN OUT OFFSET  (the byte's lowest bit is
flipped; a negative OFFSET counts from the end)."""
import sys

data = bytearray(open(sys.argv[1], "rb").read())
data[int(sys.argv[3])] ^= 0x01
with open(sys.argv[2], "wb") as out:
    out.write(data)
