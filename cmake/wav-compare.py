#!/usr/bin/env python3
"""Compares the samples of two 32-bit float WAV files, as the native and the Windows
builds write them: same rate, channels and frame count, and every sample equal within
TOLERANCE (absolute). Headers are not compared (libsndfile may add a dated PEAK chunk).
The tolerance only absorbs last-bit differences of the two platforms' math libraries
(sin in the engine's oscillator); a lost, doubled or shifted block or a wrong gain is
many orders of magnitude larger.
Usage: wav-compare.py A.wav B.wav [TOLERANCE]     exit 0 same, 1 different, 2 unreadable"""
import struct
import sys

WAVE_FORMAT_IEEE_FLOAT = 3
WAVE_FORMAT_EXTENSIBLE = 0xFFFE


def read_wav(path):
    """(rate, channels, samples) of a 32-bit float WAV file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a RIFF WAVE file")
    fmt = samples = None
    pos = 12
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", body)
            if fmt[0] == WAVE_FORMAT_EXTENSIBLE and len(body) >= 26:
                fmt = (struct.unpack_from("<H", body, 24)[0],) + fmt[1:]
        elif cid == b"data":
            samples = struct.unpack(f"<{len(body) // 4}f", body[:len(body) // 4 * 4])
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise ValueError(f"{path}: no fmt or data chunk")
    tag, channels, rate, _, _, bits = fmt
    if tag != WAVE_FORMAT_IEEE_FLOAT or bits != 32:
        raise ValueError(f"{path}: not 32-bit float samples (format {tag}, {bits} bits)")
    return rate, channels, samples


def main(argv):
    if len(argv) not in (3, 4):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    tolerance = float(argv[3]) if len(argv) == 4 else 1e-9
    try:
        a, b = read_wav(argv[1]), read_wav(argv[2])
    except (OSError, ValueError, struct.error) as e:
        print(f"wav-compare: {e}", file=sys.stderr)
        return 2
    if a[:2] != b[:2] or len(a[2]) != len(b[2]):
        print(f"wav-compare: shapes differ: {a[0]} Hz x {a[1]} ch x {len(a[2])} samples"
              f" against {b[0]} Hz x {b[1]} ch x {len(b[2])} samples")
        return 1
    diffs = [abs(x - y) for x, y in zip(a[2], b[2]) if x != y]
    worst = max(diffs, default=0.0)
    frames = len(a[2]) // a[1] if a[1] else 0
    print(f"wav-compare: {frames} frames x {a[1]} channels at {a[0]} Hz;"
          f" {len(diffs)} samples not bit-identical, largest difference {worst:.3g}")
    if worst > tolerance:
        print(f"wav-compare: the samples differ by more than {tolerance:g}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
