"""The documents' engines, run: the Python README's example is examples/gain.py byte for byte
(which test_zvhost holds to the reference engine) and its session, laid out and run as the
README says, prints what the README shows; docs/protocol.md's Python example is the same file
from its imports on; and an engine written from that page alone, without the library, fills
the object's short priming frames itself and passes nine-digit ASCII samples exactly.

Run with ZV_DIST set to the build's dist tree (bin/zvhost)."""

import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
LIBRARY = os.path.dirname(HERE)
SOURCE = os.path.dirname(os.path.dirname(LIBRARY))
README = os.path.join(LIBRARY, "README.md")
PROTOCOL = os.path.join(SOURCE, "docs", "protocol.md")
EXAMPLE = os.path.join(LIBRARY, "examples", "gain.py")
DIST = os.environ.get("ZV_DIST", "")
ZVHOST = os.path.join(DIST, "bin", "zvhost")
TIMEOUT = 60  # seconds for one zvhost run; a run takes well under one


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def python_blocks(path):
    """The ```python blocks of a Markdown file, in order."""
    return re.findall(r"^```python\n(.*?)^```$", read(path), re.S | re.M)


def indented_block(lines, first):
    """The lines of the 4-space indented block that starts at lines[first], unindented."""
    out = []
    for line in lines[first:]:
        if not line.startswith("    "):
            break
        out.append(line[4:])
    return out


def interpreter_env(root):
    """PATH with this interpreter as python3 first, for "#!/usr/bin/env python3"."""
    interp = os.path.join(root, "interp")
    os.makedirs(interp)
    os.symlink(sys.executable, os.path.join(interp, "python3"))
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PATH"] = interp + os.pathsep + os.environ.get("PATH", "")
    return env


def wav_samples(path):
    """The samples of a 32-bit float WAV file's data chunk, interleaved."""
    with open(path, "rb") as f:
        wav = f.read()
    at = 12
    while at + 8 <= len(wav):
        cid, size = wav[at:at + 4], struct.unpack_from("<I", wav, at + 4)[0]
        if cid == b"data":
            return struct.unpack_from("<%df" % (size // 4), wav, at + 8)
        at += 8 + size + (size & 1)
    raise AssertionError(path + ": no data chunk")


def needs_zvhost(case):
    if not os.path.exists(ZVHOST):
        case.skipTest("no zvhost at %s: set ZV_DIST" % ZVHOST)


class PythonReadme(unittest.TestCase):
    def test_example_is_examples_gain_py(self):
        blocks = python_blocks(README)
        self.assertEqual(len(blocks), 1, "the README shows one engine")
        self.assertEqual(blocks[0], read(EXAMPLE))

    def test_session_prints_what_the_readme_shows(self):
        """The README's own shell lines, in a folder laid out as the source tree and the build."""
        needs_zvhost(self)
        lines = read(README).splitlines()
        layout = indented_block(lines, lines.index("    mkdir -p myengine/bin 'myengine/extra/zv~'"))
        at = lines.index("    $ cat try.zvh")
        session = indented_block(lines, at)
        run_at = next(i for i, l in enumerate(session) if l.startswith("$ ") and i > 0)
        script, command, want = session[1:run_at], session[run_at][2:], session[run_at + 1:]
        self.assertTrue(command.startswith("PYTHONPATH=engine/python BUILD/dist/bin/zvhost"), command)
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "engine"))
            os.symlink(LIBRARY, os.path.join(root, "engine", "python"))
            os.makedirs(os.path.join(root, "BUILD"))
            os.symlink(os.path.abspath(DIST), os.path.join(root, "BUILD", "dist"))
            with open(os.path.join(root, "try.zvh"), "w") as f:
                f.write("\n".join(script) + "\n")
            env = interpreter_env(root)
            p = subprocess.run(["bash", "-ec", "\n".join(layout)], cwd=root, env=env,
                               capture_output=True, timeout=TIMEOUT)
            self.assertEqual(p.returncode, 0, p.stderr.decode())
            p = subprocess.run(["bash", "-c", command], cwd=root, env=env, capture_output=True,
                               timeout=TIMEOUT)
            self.assertEqual(p.returncode, 0, p.stderr.decode())
            self.assertEqual(p.stdout.decode().splitlines(), want)


class ProtocolPage(unittest.TestCase):
    def test_python_example_is_gain_py_from_its_imports_on(self):
        example = read(EXAMPLE)
        blocks = python_blocks(PROTOCOL)
        self.assertEqual(len(blocks), 1)
        self.assertTrue(blocks[0].startswith("import sys\nimport zvengine\n"), blocks[0][:40])
        self.assertEqual(blocks[0], example[example.index("import sys\n"):])

    # An ASCII engine from the page alone: it fills short frames with zeros, answers each frame
    # with "got N" (the samples the frame held) and "%.9g" samples that six digits cannot
    # carry: 1/3 + (64 * frame + i) / 1024 + channel, as a 32-bit float.
    RAW_ENGINE = r'''#!/usr/bin/env python3
import os, struct, sys
argv = sys.argv
nin = int(argv[argv.index("-inchannels") + 1])
nout = int(argv[argv.index("-outchannels") + 1])
inp = sys.stdin.buffer

def write(data):
    while data:
        data = data[os.write(1, data):]

def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]

write(b"ready;\n;\n")
frame = 0
while True:
    line = inp.readline()
    if not line:
        sys.exit(0)                    # the object has closed the run
    if line.strip() != b";":
        continue                       # a forwarded message: none are sent here
    samples = []
    while True:                        # one sample a line, the last may carry the closing ;
        word = inp.readline().strip()
        if word.rstrip(b";"):
            samples.append(float(word.rstrip(b";")))
        if word.endswith(b";") or not word:
            break
    got = len(samples)
    samples = (samples + [0.0] * (64 * nin))[:64 * nin]   # a short frame: filled with zeros
    words = [b"%.9g" % f32(1 / 3 + (64 * frame + i) / 1024 + c)
             for c in range(nout) for i in range(64)]
    try:
        write(b"\n".join(words) + b"\n;\n" + b"got %d;\n;\n" % got)
    except BrokenPipeError:
        sys.exit(0)                    # the answers still due when the object closed
    frame += 1
'''

    def test_engine_without_the_library(self):
        needs_zvhost(self)
        fifo, ins, outs, blocks = 3, 2, 2, 8
        with tempfile.TemporaryDirectory() as root:
            engine = os.path.join(root, "raw")
            os.makedirs(os.path.join(engine, "bin"))
            os.makedirs(os.path.join(engine, "extra", "zv~"))
            exe = os.path.join(engine, "bin", "zv.exe")
            with open(exe, "w") as f:
                f.write(self.RAW_ENGINE)
            os.chmod(exe, 0o755)
            open(os.path.join(engine, "extra", "zv~", "zvsched.m_amd64"), "w").close()
            out = os.path.join(root, "out.wav")
            script = ("new -zvdir %s -ascii -fifo %d -ninsig %d -noutsig %d\nsend zv~ start\n"
                      "run %d\nsend zv~ stop\n" % (engine, fifo, ins, outs, blocks))
            p = subprocess.run([ZVHOST, "--out", out, "-"], input=script.encode(),
                               env=interpreter_env(root), capture_output=True, timeout=TIMEOUT)
            self.assertEqual(p.returncode, 0, p.stderr.decode())
            self.assertEqual(p.stderr, b"")
            # every priming frame held one sample, every real one 64 per channel
            got = [l for l in p.stdout.decode().splitlines() if l.startswith("out:")]
            self.assertEqual(got, ["out: anything zv~ latency %d" % (64 * fifo),
                                   "out: anything ready"] + ["out: anything got 1"] * fifo +
                             ["out: anything got %d" % (64 * ins)] * (blocks - fifo))
            samples = wav_samples(out)
            self.assertEqual(len(samples), 64 * blocks * outs)
            for frame in range(blocks):  # block b plays the engine's answer to frame b
                for i in range(64):
                    for c in range(outs):
                        want = struct.unpack("<f", struct.pack(
                            "<f", 1 / 3 + (64 * frame + i) / 1024 + c))[0]
                        self.assertEqual(samples[(64 * frame + i) * outs + c], want,
                                         "frame %d sample %d channel %d" % (frame, i, c))


if __name__ == "__main__":
    unittest.main()
