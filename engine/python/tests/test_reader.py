"""The reader of the object's stream: sections, frames, escapes and broken streams, in both
encodings."""

import io
import math
import unittest

from zvengine.reader import Reader
from zvengine.wire import MAX_WORD_BYTES

from fixtures import (ASCII_PRIMING, BINARY_PRIMING, SEMI, Pieces, ascii_frame, binary_frame,
                      item_float, item_symbol)

RAMP = [(i - 64) / 8 for i in range(128)]  # two channels, exact in "%g" too


def blocks(data, binary, channels=2):
    """Every block of data, then (malformed,) once the reader gives up."""
    r = Reader(io.BytesIO(data), binary, channels)
    out = []
    while (b := r.read_block()) is not None:
        out.append((b[0], list(b[1])))
    out.append((r.malformed,))
    return out


class Frames(unittest.TestCase):
    def test_a_frame_and_the_priming_frame_in_both_encodings(self):
        # a priming frame carries one 0: it reads as a frame of zeros, like a silent block
        for binary, frame, priming in ((True, binary_frame, BINARY_PRIMING),
                                       (False, ascii_frame, ASCII_PRIMING)):
            with self.subTest(binary=binary):
                got = blocks(priming + frame(RAMP) + frame(RAMP[::-1]), binary)
                self.assertEqual(got, [([], [0.0] * 128), ([], RAMP), ([], RAMP[::-1]), (False,)])

    def test_short_and_long_frames_are_filled_or_cut(self):
        for binary, frame in ((True, binary_frame), (False, ascii_frame)):
            with self.subTest(binary=binary):
                got = blocks(frame([1, 2, 3]) + frame(RAMP + [9, 9]), binary)
                self.assertEqual(got, [([], [1, 2, 3] + [0.0] * 125), ([], RAMP), (False,)])

    def test_no_input_channels(self):
        # the object sends the single 0 then, as in a priming frame
        self.assertEqual(blocks(BINARY_PRIMING * 2, True, 0), [([], []), ([], []), (False,)])
        self.assertEqual(blocks(b";\n0\n;\n" + ASCII_PRIMING, False, 0),
                         [([], []), ([], []), (False,)])

    def test_stray_code_bytes_are_skipped(self):
        data = b"\x00\x03" + SEMI + b"\xff" + item_float(1) + b"\x05" + SEMI
        self.assertEqual(blocks(data, True, 1), [([], [1.0] + [0.0] * 63), (False,)])

    def test_ascii_samples_are_single_precision_and_may_be_inf_or_nan(self):
        got = blocks(b";\n0.1 1e40 -inf NaN 1e-50 -0\n;\n", False, 1)
        samples = got[0][1]
        self.assertEqual(samples[0], 0.10000000149011612)
        self.assertEqual(samples[1:3], [math.inf, -math.inf])
        self.assertTrue(math.isnan(samples[3]))
        self.assertEqual(samples[4:6], [0.0, 0.0])
        self.assertEqual(math.copysign(1, samples[5]), -1)

    def test_a_frame_that_arrives_in_pieces(self):
        # wherever the pipe splits the frame, the samples are the same
        for binary, frame in ((True, binary_frame), (False, ascii_frame)):
            data = frame(RAMP)
            for cut in (1, 2, 5, 7, len(data) // 2, len(data) - 1):
                with self.subTest(binary=binary, cut=cut):
                    r = Reader(Pieces(data[:cut], data[cut:]), binary, 2)
                    self.assertEqual(list(r.read_block()[1]), RAMP)

    def test_never_reads_past_a_complete_frame(self):
        # with -fifo 1 the object sends one priming frame and then waits for the answer:
        # a reader that asked for more would wait for ever
        for binary, priming, frame in ((True, BINARY_PRIMING, binary_frame),
                                       (False, ASCII_PRIMING, ascii_frame)):
            for data in (priming, frame(RAMP), b"%s" % frame([1, 2])):
                with self.subTest(binary=binary, data=data[:12]):
                    r = Reader(Pieces(data, stop_at_end=False), binary, 2)
                    self.assertIsNotNone(r.read_block())


class Messages(unittest.TestCase):
    def test_forwarded_messages_come_with_the_next_frame(self):
        binary = (item_symbol(b"gain") + item_float(0.5) + SEMI + item_symbol(b"ping") + SEMI
                  + binary_frame([1]) + item_symbol(b"x") + SEMI + binary_frame([2]))
        ascii = b"gain 0.5;\nping;\n" + ascii_frame([1]) + b"x;\n" + ascii_frame([2])
        for enc, data in ((True, binary), (False, ascii)):
            with self.subTest(binary=enc):
                got = blocks(data, enc, 1)
                self.assertEqual([b[0] for b in got[:2]], [[["gain", 0.5], ["ping"]], [["x"]]])
                self.assertEqual(got[1][1][0], 2.0)

    def test_ascii_words(self):
        cases = [
            # text the object writes -> atoms
            (b"foo 1 2.5 -3 1e5 .5 1.", ["foo", 1.0, 2.5, -3.0, 1e5, 0.5, 1.0]),
            (b"s +1 0x10 - . 1e 1e+ --1 inf nan", ["s", "+1", "0x10", "-", ".", "1e", "1e+",
                                                   "--1", "inf", "nan"]),
            # a backslash takes the next byte, whatever it is, and makes the word a symbol
            (b"s a\\ b c\\;d e\\,f g\\\\h \\5 \\-1", ["s", "a b", "c;d", "e,f", "g\\h", "5",
                                                       "-1"]),
            (b"s \\$1 $1 $ a,b", ["s", "$1", "$1", "$", "a,b"]),  # dollar words stay symbols
            (b"s tab\there  two\n\nlines\r", ["s", "tab", "here", "two", "lines"]),
            (b"\xc3\xa9t\xc3\xa9 \xff", ["\u00e9t\u00e9", "\udcff"]),  # bytes kept as they are
        ]
        for text, atoms in cases:
            with self.subTest(text=text):
                got = blocks(text + b";\n" + ascii_frame([0]), False, 1)
                self.assertEqual(got[0][0], [atoms])

    def test_a_semicolon_ends_a_word_and_an_escaped_one_does_not(self):
        got = blocks(b"a;b\\;c ;\n" + ascii_frame([0]), False, 1)
        self.assertEqual(got[0][0], [["a"], ["b;c"]])

    def test_binary_symbols(self):
        data = (item_symbol(b"") + item_symbol(b"a b;c") + item_symbol(b"5") + item_float(5)
                + SEMI + binary_frame([0]))
        self.assertEqual(blocks(data, True, 1)[0][0], [["", "a b;c", "5", 5.0]])


class BrokenStreams(unittest.TestCase):
    def test_a_stream_cut_anywhere_is_its_end_not_malformed(self):
        for binary, data in (
                (True, item_symbol(b"ping") + item_float(1) + SEMI + binary_frame(RAMP)),
                (False, b"ping 1 a\\ b;\n" + ascii_frame(RAMP))):
            for cut in range(len(data.rstrip(b"\n"))):
                with self.subTest(binary=binary, cut=cut):
                    self.assertEqual(blocks(data[:cut], binary), [(False,)])

    def test_malformed_frames(self):
        cases = [
            (True, SEMI + item_float(1) + item_symbol(b"x") + SEMI),   # a symbol among samples
            (False, b";\n1\nfoo\n;\n"),                                 # a word that is no number
            (False, b";\n1\n+1\n;\n"),
        ]
        for binary, data in cases:
            with self.subTest(data=data):
                self.assertEqual(blocks(data, binary, 1), [(True,)])

    def test_an_escaped_sample_word_reads_by_its_value(self):
        # as the C++ reader takes it; the object never escapes a sample
        self.assertEqual(blocks(b";\n1\n\\5\n;\n", False, 1)[0][1][:2], [1.0, 5.0])

    def test_over_long_words(self):
        longest = b"x" * MAX_WORD_BYTES
        for binary, ok, bad in (
                (True, item_symbol(longest) + SEMI, item_symbol(longest + b"x") + SEMI),
                (False, longest + b";\n", longest + b"x;\n")):
            frame = binary_frame([0]) if binary else ascii_frame([0])
            with self.subTest(binary=binary):
                got = blocks(ok + frame, binary, 1)
                self.assertEqual(len(got[0][0][0][0]), MAX_WORD_BYTES)
                self.assertEqual(blocks(bad + frame, binary, 1), [(True,)])


if __name__ == "__main__":
    unittest.main()
