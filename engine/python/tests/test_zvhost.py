"""The example engine examples/gain.py run by the object through zvhost, against the C++
reference engine on the same script and input: the same console lines, and the same output
file, bit for bit in the binary encoding and within the six-digit text rounding in ASCII.

Run with ZV_DIST set to the build's dist tree (bin/zvhost, bin/zv.exe, extra/zv~)."""

import math
import os
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
LIBRARY = os.path.dirname(HERE)
EXAMPLE = os.path.join(LIBRARY, "examples", "gain.py")
DIST = os.environ.get("ZV_DIST", "")
ZVHOST = os.path.join(DIST, "bin", "zvhost")
SCHEDLIB = os.path.join(DIST, "extra", "zv~", "zvsched.m_amd64")
TIMEOUT = 60  # seconds for one zvhost run; a run takes well under one

BLOCKS = 6 + 12 + 4  # the blocks the script runs
FRAMES = 64 * BLOCKS


def write_wav(path, channels, frames):
    """A 32-bit float WAV of a signal with every bit in use: not exact in six digits."""
    samples = [math.sin(0.01 * (n * channels + c) * (c + 1)) * 0.9
               for n in range(frames) for c in range(channels)]
    data = struct.pack("<%df" % len(samples), *samples)
    fmt = struct.pack("<HHIIHH", 3, channels, 48000, 48000 * 4 * channels, 4 * channels, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def read_wav(path):
    """(channels, rate, samples) of a 32-bit float WAV, the samples as raw 32-bit words."""
    with open(path, "rb") as f:
        data = f.read()
    pos, fmt, body = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        if cid == b"fmt ":
            fmt = struct.unpack_from("<HHI", data, pos + 8)
        elif cid == b"data":
            body = data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    return fmt[1], fmt[2], body


def script(zvdir, ascii, fifo, ins, outs):
    return "\n".join([
        "new -zvdir %s -ninsig %d -noutsig %d -fifo %d%s" % (zvdir, ins, outs, fifo,
                                                             " -ascii" if ascii else ""),
        "send zv~ start",
        "send gain 0.5",
        "run 6",
        # symbols the object and the engines escape, numbers that travel narrowed
        'send ping 1 -2.5 0.1 1e+20 "two words" "a,b" "c;d" "back\\\\slash" "$1" "5" x',
        "send gain 0.3",
        "send nonsense 1",
        "run 12",
        "send zv~ stop",
        "send zv~ start",
        "run 4",
        "send zv~ stop",
    ]) + "\n"


class AgainstTheReferenceEngine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(ZVHOST):
            raise unittest.SkipTest("no zvhost at %s: set ZV_DIST" % ZVHOST)
        cls.tmp = tempfile.TemporaryDirectory()
        root = cls.tmp.name
        # the engine directory a user lays out: bin/zv.exe, the scheduler library where
        # the object's search finds it (it is only looked for: a script engine has no use
        # for it)
        cls.engine_dir = os.path.join(root, "engine")
        os.makedirs(os.path.join(cls.engine_dir, "bin"))
        os.makedirs(os.path.join(cls.engine_dir, "extra", "zv~"))
        os.symlink(EXAMPLE, os.path.join(cls.engine_dir, "bin", "zv.exe"))
        os.symlink(SCHEDLIB, os.path.join(cls.engine_dir, "extra", "zv~", "zvsched.m_amd64"))
        # "#!/usr/bin/env python3" finds this interpreter, with the library on its path
        interp = os.path.join(root, "interp")
        os.makedirs(interp)
        os.symlink(sys.executable, os.path.join(interp, "python3"))
        cls.env = dict(os.environ, PATH=interp + os.pathsep + os.environ.get("PATH", ""),
                       PYTHONPATH=LIBRARY + os.pathsep + os.environ.get("PYTHONPATH", ""))
        cls.inputs = {}
        for ch in (1, 2):
            cls.inputs[ch] = os.path.join(root, "in%d.wav" % ch)
            write_wav(cls.inputs[ch], ch, FRAMES)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def run_zvhost(self, zvdir, name, ascii, fifo, ins, outs, vector):
        out = os.path.join(self.tmp.name, name + ".wav")
        p = subprocess.run([ZVHOST, "--vector", str(vector), "--in", self.inputs[ins], "--out",
                            out, "-"], input=script(zvdir, ascii, fifo, ins, outs).encode(),
                           capture_output=True, env=self.env, timeout=TIMEOUT)
        return p, read_wav(out)

    def test_same_lines_and_output(self):
        cases = [  # ascii, fifo, inlets, outlets, host vector
            (False, 0, 2, 2, 64),
            (False, 5, 2, 3, 64),
            (False, 2, 1, 2, 32),
            (True, 0, 2, 2, 64),
            (True, 5, 2, 3, 64),
            (True, 2, 1, 2, 32),
        ]
        for ascii, fifo, ins, outs, vector in cases:
            with self.subTest(ascii=ascii, fifo=fifo, ins=ins, outs=outs, vector=vector):
                name = "%s-%d-%d-%d-%d" % ("a" if ascii else "b", fifo, ins, outs, vector)
                ref, ref_wav = self.run_zvhost(DIST, name + "-ref", ascii, fifo, ins, outs,
                                               vector)
                py, py_wav = self.run_zvhost(self.engine_dir, name + "-py", ascii, fifo, ins,
                                             outs, vector)
                self.assertEqual((ref.returncode, py.returncode), (0, 0), py.stderr)
                # the engine writes nothing on stderr: the failed last writes after a stop
                # with -fifo above 0 are no error
                self.assertEqual(py.stderr, b"")
                self.assertIn(b"out: anything pong", ref.stdout)
                self.assertEqual(py.stdout.decode(), ref.stdout.decode())
                self.assertEqual(py_wav[:2], ref_wav[:2])
                self.assertEqual(len(py_wav[2]), len(ref_wav[2]))
                self.assertEqual(len(py_wav[2]), 4 * outs * BLOCKS * vector)
                if not ascii:
                    self.assertEqual(py_wav[2], ref_wav[2], "samples not bit-identical")
                else:
                    self.assert_within_text_rounding(py_wav[2], ref_wav[2])

    def assert_within_text_rounding(self, a, b):
        # each side wrote "%g": six significant digits
        xs = struct.unpack("<%df" % (len(a) // 4), a)
        ys = struct.unpack("<%df" % (len(b) // 4), b)
        worst = max((abs(x - y) / max(abs(x), abs(y)) for x, y in zip(xs, ys) if x != y),
                    default=0.0)
        self.assertLessEqual(worst, 5e-6)


if __name__ == "__main__":
    unittest.main()
