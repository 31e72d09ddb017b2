"""The Stream: the order of the answers, the frames it hands out and takes, and a reader
that has gone."""

import io
import os
import unittest

from zvengine import Encoding, ProtocolError, Stream

from fixtures import ASCII_PRIMING, BINARY_PRIMING, ascii_frame, binary_frame

try:
    import numpy
except ImportError:
    numpy = None

RAMP = [(i - 64) / 8 for i in range(128)]


def stream(data=b"", encoding=Encoding.binary, **kw):
    out = io.BytesIO()
    return Stream(io.BytesIO(data), out, encoding, 2, 2, **kw), out


class Order(unittest.TestCase):
    def test_the_opening_section_first_then_one_write_per_block(self):
        for enc, data, opening, block in (
                (Encoding.binary, BINARY_PRIMING, b"\x02hi\x00\x04\x04",
                 binary_frame(RAMP)[1:] + b"\x04"),
                (Encoding.ascii, ASCII_PRIMING, b"hi;\n;\n", ascii_frame(RAMP)[2:] + b";\n")):
            with self.subTest(encoding=enc):
                s, out = stream(data, enc)
                self.assertTrue(s.write_opening([["hi"]]))
                self.assertIsNotNone(s.read_block())
                self.assertTrue(s.write_block(RAMP))
                self.assertEqual(out.getvalue(), opening + block)

    def test_misuse_is_refused_and_writes_nothing(self):
        s, out = stream(BINARY_PRIMING)
        with self.assertRaisesRegex(ProtocolError, "write_block before write_opening"):
            s.write_block(RAMP)
        # with -fifo 0 there is nothing to read until the object has the opening section
        with self.assertRaisesRegex(ProtocolError, "read_block before write_opening"):
            s.read_block()
        self.assertEqual(out.getvalue(), b"")
        s.write_opening()
        with self.assertRaisesRegex(ProtocolError, "write_opening called twice"):
            s.write_opening()
        with self.assertRaises(ValueError):
            s.write_block(RAMP[:64])  # one channel of two
        self.assertEqual(out.getvalue(), b"\x04")

    def test_a_reader_that_has_gone(self):
        # with -fifo above 0 the object closes while answers are still due: the last
        # writes fail, quietly
        r, w = os.pipe()
        os.close(r)
        with os.fdopen(w, "wb") as out:
            s = Stream(io.BytesIO(), out, Encoding.binary, 2, 2)
            self.assertFalse(s.write_opening())
            self.assertFalse(s.write_block(RAMP))


class FrameShapes(unittest.TestCase):
    def test_frames_without_numpy(self):
        s, _ = stream(binary_frame(RAMP), use_numpy=False)
        s.write_opening()
        msgs, frame = s.read_block()
        self.assertEqual(len(frame), 2)
        self.assertEqual([list(ch) for ch in frame], [RAMP[:64], RAMP[64:]])

    @unittest.skipIf(numpy is None, "numpy is not installed")
    def test_frames_with_numpy(self):
        s, out = stream(binary_frame(RAMP))
        s.write_opening()
        msgs, frame = s.read_block()
        self.assertEqual((frame.shape, frame.dtype), ((2, 64), numpy.float32))
        self.assertEqual(frame[1][0], RAMP[64])
        # an array in, of any float type or shape with the right size
        s.write_block(numpy.asarray(RAMP, dtype=numpy.float64).reshape(4, 32))
        s.write_block(frame * 1)
        data = out.getvalue()[1:]
        self.assertEqual(data[:len(data) // 2], data[len(data) // 2:])
        self.assertEqual(data[:len(data) // 2], binary_frame(RAMP)[1:] + b"\x04")
        with self.assertRaises(ValueError):
            s.write_block(numpy.zeros((2, 63)))


if __name__ == "__main__":
    unittest.main()
