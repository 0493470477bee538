#!/usr/bin/env python3
"""Writes and checks sound files whose samples name their own tape frame.

make FILE START FRAMES RATE: a 2-channel 24-bit WAV at RATE whose frame i is
tape frame START + i: channel 1 holds the frame's low 22 bits, channel 2 its
high bits, each + 1 so that silence (0) never names a frame.
frames FILE: prints, for each frame, the tape frame it names (or "-" where
the two channels do not name one), one a line, first the file's rate.
"""
import struct
import sys
import wave

LOW_BITS = 22


def make(path, start, frames, rate):
    out = bytearray()
    for i in range(frames):
        f = start + i
        for v in ((f & ((1 << LOW_BITS) - 1)) + 1, (f >> LOW_BITS) + 1):
            out += struct.pack('<i', v)[:3]
    with wave.open(path, 'wb') as w:
        w.setnchannels(2)
        w.setsampwidth(3)
        w.setframerate(rate)
        w.writeframes(bytes(out))


def named(low, high):
    if low <= 0 or high <= 0:
        return None
    return ((high - 1) << LOW_BITS) | (low - 1)


def main():
    if sys.argv[1] == 'make':
        make(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))
    else:
        raise SystemExit('usage: pattern.py make FILE START FRAMES RATE')


if __name__ == '__main__':
    main()
