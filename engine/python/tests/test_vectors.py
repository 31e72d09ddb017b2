"""The wire's test vectors (tests/wire/vectors.txt in the zv~ tree, the table the C++ ends are
checked against too): the reader on every line an engine reads, the writer on every line an
engine writes."""

import io
import math
import os
import re
import struct
import unittest

from zvengine import writer
from zvengine.reader import END, SEMI, Reader
from zvengine.wire import BLOCK_SIZE, is_number

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.environ.get("ZV_WIRE_VECTORS",
                       os.path.join(HERE, "..", "..", "..", "tests", "wire", "vectors.txt"))

_ESCAPES = {"n": b"\n", "t": b"\t", "r": b"\r", "v": b"\v", "f": b"\f", "\\": b"\\",
            '"': b'"', "0": b"\0"}
_TOKEN = re.compile(r'\s*(?:"((?:[^"\\]|\\.)*)"(?:\*(\d+))?|(\|)|(\()|\)(?:\*(\d+))?|([^\s|()"]+))')


def _unescape(text):
    out, i = bytearray(), 0
    while i < len(text):
        c = text[i]
        if c != "\\":
            out += c.encode("latin-1")
            i += 1
        elif text[i + 1] == "x":
            out.append(int(text[i + 2:i + 4], 16))
            i += 4
        else:
            out += _ESCAPES[text[i + 1]]
            i += 2
    return bytes(out)


def _tokens(line):
    """(kind, value, repeat) for each token: text, bar, open, close or word."""
    out, pos = [], 0
    line = line.rstrip()
    while pos < len(line):
        m = _TOKEN.match(line, pos)
        if not m or m.end() == pos:
            raise ValueError("cannot read %r" % line[pos:])
        pos = m.end()
        text, times, bar, opened, close_times, word = m.groups()
        if text is not None:
            out.append(("text", _unescape(text), int(times or 1)))
        elif bar:
            out.append(("bar", None, 1))
        elif opened:
            out.append(("open", None, 1))
        elif word is not None:
            out.append(("word", word, 1))
        else:
            out.append(("close", None, int(close_times or 1)))
    return out


def _bytes(tokens, at):
    """The bytes of tokens from at up to an unmatched ")" or the end, and where that is."""
    out = bytearray()
    while at < len(tokens):
        kind, value, times = tokens[at]
        if kind == "close":
            break
        at += 1
        if kind == "text":
            out += value * times
        elif kind == "open":
            inner, at = _bytes(tokens, at)
            out += inner * tokens[at][2]
            at += 1
        else:
            out.append(int(value, 16))
    return bytes(out), at


def _f32(v):
    """v as a 32-bit float, rounded to nearest; beyond the range an infinity."""
    try:
        return struct.unpack("=f", struct.pack("=f", v))[0]
    except OverflowError:
        return math.copysign(math.inf, v)


class Vector:
    def __init__(self, number, line):
        self.line = number
        t = _tokens(line)
        self.direction, self.encoding, self.unit, self.use = (w for _, w, _ in t[:4])
        end = 5
        while end < len(t) and t[end][0] != "bar":
            end += 1
        self.bytes, _ = _bytes(t[5:end], 0)
        self.atoms, self.samples, self.channels, self.valid, self.result = [], [], 0, 64, ""
        frame = self.unit in ("frame", "sample")
        for kind, value, times in t[end + 1:]:
            if kind == "bar":
                frame = True
            elif kind == "text":
                self.atoms.append(value * times)
            elif value in (";", ","):
                self.atoms.append(value)
            elif value.startswith("channels="):
                self.channels, frame = int(value[9:]), True
            elif value.startswith("valid="):
                self.valid = int(value[6:])
            elif value in ("end", "malformed", "number", "symbol", "none"):
                self.result = value
            elif frame:
                v, _, n = value.partition("*")
                self.samples += [_f32(float(v))] * int(n or 1)
            else:
                self.atoms.append(float(value))

    binary = property(lambda self: self.encoding == "binary")
    writes = property(lambda self: "w" in self.use)
    reads = property(lambda self: "r" in self.use)
    to_engine = property(lambda self: self.direction != "from-engine")
    from_engine = property(lambda self: self.direction != "to-engine")

    def messages(self):
        """The atoms as messages, each closed by ";" in the table."""
        out, cur = [], []
        for a in self.atoms:
            if a == ";":
                out.append(cur)
                cur = []
            else:
                cur.append(a)
        return out

    def __str__(self):
        return "vectors.txt line %d" % self.line


def _table():
    if not os.path.exists(TABLE):
        return None
    with open(TABLE, encoding="latin-1") as f:
        return [Vector(n, line) for n, line in enumerate(f, 1)
                if line.strip() and not line.startswith("#")]


def _sample_text(f):
    return "nan" if math.isnan(f) else "%.9g" % _f32(f)


def _atom_text(a, binary):
    """An atom as it travels: a number narrowed to a float in binary, every digit in ASCII."""
    if isinstance(a, str):
        a = a.encode("utf-8", "surrogateescape")
    if isinstance(a, bytes):
        return repr(a)
    if math.isnan(a):
        return "nan"
    return _sample_text(a) if binary else "%.17g" % a


def _messages_text(msgs, binary):
    return " ".join(" ".join(_atom_text(a, binary) for a in m) + " ;" for m in msgs)


def _samples_text(samples):
    return " ".join(map(_sample_text, samples))


def _read(data, binary, channels):
    """What one read_block makes of data: (messages text, samples text), or the failure."""
    r = Reader(io.BytesIO(data), binary, channels)
    block = r.read_block()
    if block is None:
        return "malformed" if r.malformed else "end"
    messages, samples = block
    return _messages_text(messages, binary), _samples_text(samples)


@unittest.skipIf(_table() is None, "no wire table at %s (a copy outside the zv~ tree)" % TABLE)
class Vectors(unittest.TestCase):
    table = _table()

    def lines(self, unit):
        return [v for v in self.table if v.unit == unit]

    def test_items(self):
        for v in self.lines("item"):
            with self.subTest(str(v)):
                if v.reads and v.to_engine:
                    kind, value = Reader(io.BytesIO(v.bytes), True, 0)._next_item()
                    got = "end" if kind == END else ";" if kind == SEMI else _atom_text(value, True)
                    want = v.result or (";" if v.atoms == [";"] else _atom_text(v.atoms[0], True))
                    self.assertEqual(got, want)
                if v.writes and v.from_engine and v.atoms != [";"]:
                    self.assertEqual(writer.section([v.atoms[:1]], True), v.bytes + b"\x04\x04")

    def test_blocks_an_engine_reads(self):
        for v in (v for v in self.lines("block") if v.reads):
            with self.subTest(str(v)):
                got = _read(v.bytes, v.binary, v.channels)
                samples = v.samples + [0.0] * (BLOCK_SIZE * v.channels - len(v.samples))
                want = v.result or (_messages_text(v.messages(), v.binary), _samples_text(samples))
                self.assertEqual(got, want)

    def test_sections_an_engine_writes(self):
        for v in self.lines("section"):
            with self.subTest(str(v)):
                if v.writes:
                    self.assertEqual(writer.section(v.messages(), v.binary), v.bytes)

    def test_frames_an_engine_writes(self):
        for v in self.lines("frame"):
            with self.subTest(str(v)):
                if v.writes:
                    self.assertEqual(writer.frame(v.samples, v.channels, v.binary), v.bytes)

    def test_number_syntax_of_message_words(self):
        for v in self.lines("number"):
            with self.subTest(str(v)):
                number = v.result == "number"
                self.assertEqual(is_number(v.bytes), number)
                r = Reader(io.BytesIO(b"w " + v.bytes + b";\n;\n0;\n"), False, 0)
                messages, _ = r.read_block()
                atom = messages[0][1]
                self.assertEqual(isinstance(atom, float), number)
                if not number:
                    self.assertEqual(atom.encode("utf-8", "surrogateescape"), v.bytes)

    def test_sample_words(self):
        for v in self.lines("sample"):
            with self.subTest(str(v)):
                want = "none" if v.result == "none" else _sample_text(v.samples[0])
                if v.reads and v.to_engine:
                    got = _read(b";\n" + v.bytes + b"\n;\n", False, 1)
                    self.assertEqual("none" if got == "malformed" else got[1].split(" ")[0], want)
                if v.writes and v.from_engine:
                    text = writer.frame([v.samples[0]] + [0.0] * (BLOCK_SIZE - 1), 1, False)
                    self.assertEqual(text.split(b"\n")[0], v.bytes)


if __name__ == "__main__":
    unittest.main()
