"""The writer of the engine's answers: frames and message sections, byte for byte."""

import math
import unittest

from zvengine import writer

from fixtures import SEMI, item_float, item_symbol


class Sections(unittest.TestCase):
    def test_binary(self):
        cases = [
            ([], SEMI),
            ([["a", 1], ["b"]], item_symbol(b"a") + item_float(1) + SEMI + item_symbol(b"b")
             + SEMI + SEMI),
            ([[], ["x"], ()], item_symbol(b"x") + SEMI + SEMI),  # empty ones would end it early
            ([["", "a b;c", "nul\0cut", 2 ** 40, 1e300, -1e300]],
             item_symbol(b"") + item_symbol(b"a b;c") + item_symbol(b"nul") + item_float(2 ** 40)
             + item_float(math.inf) + item_float(-math.inf) + SEMI + SEMI),
            ([[1, 2]], item_float(1) + item_float(2) + SEMI + SEMI),  # a list
        ]
        for msgs, data in cases:
            with self.subTest(msgs=msgs):
                self.assertEqual(writer.section(msgs, True), data)

    def test_ascii(self):
        cases = [
            ([], b";\n"),
            ([["ready", 2, 2, 48000.0]], b"ready 2 2 48000;\n;\n"),
            ([["n", 0.1, 1e6, 1234567, -0.0, math.inf, math.nan, 2 ** 40]],
             b"n 0.1 1e+06 1.23457e+06 -0 inf nan 1.09951e+12;\n;\n"),
            # what the object's reader and tokenizer would split, drop or read as a number
            ([["s", "a,b", "c\\d", "$1", "a$1b", "$", "$x", "5", "-1e3", "+1", "1e"]],
             b"s a\\,b c\\\\d \\$1 a\\$1b $ $x \\5 \\-1e3 +1 1e;\n;\n"),
            # white space and ';' cannot travel: they become '_'
            ([["s", "a b", "c;d", "tab\there", "nul\0"]], b"s a_b c_d tab_here nul_;\n;\n"),
            # the empty symbol: a lone backslash, but "_" as the last word (the backslash
            # would take the closing ';' into the word)
            ([["s", "", "x"], ["t", ""], [""]], b"s \\ x;\nt _;\n_;\n;\n"),
            ([["caf\u00e9", "\udcff", b"raw"]], b"caf\xc3\xa9 \xff raw;\n;\n"),
        ]
        for msgs, text in cases:
            with self.subTest(msgs=msgs):
                self.assertEqual(writer.section(msgs, False), text)

    def test_what_is_no_message_is_refused(self):
        for msgs in ("hello", ["hello"], [[None]], [["a", [1]]], [5]):
            with self.subTest(msgs=msgs):
                with self.assertRaises(TypeError):
                    writer.section(msgs, True)


class Frames(unittest.TestCase):
    def test_channels_or_flat_give_the_same_bytes(self):
        chans = [[i / 4 for i in range(64)], [-i for i in range(64)]]
        flat = chans[0] + chans[1]
        want = b"".join(item_float(v) for v in flat) + SEMI
        self.assertEqual(writer.frame(chans, 2, True), want)
        self.assertEqual(writer.frame(flat, 2, True), want)
        text = b"".join(b"%g\n" % v for v in flat) + b";\n"
        self.assertEqual(writer.frame(chans, 2, False), text)

    def test_samples_are_single_precision(self):
        # "%g" of the float, as the C++ writer writes it; out of range is an infinity
        self.assertEqual(writer.frame([0.1, 1e40, -1e40, 1e-50] + [0] * 60, 1, False)[:25],
                         b"0.1\ninf\n-inf\n0\n0\n0\n0\n0\n0\n")
        self.assertEqual(writer.frame([1e40] + [0] * 63, 1, True)[:5], item_float(math.inf))

    def test_no_output_channels(self):
        self.assertEqual(writer.frame(None, 0, True), SEMI)
        self.assertEqual(writer.frame([], 0, False), b";\n")

    def test_a_frame_of_the_wrong_size_is_refused(self):
        for frame in ([0.0] * 63, [0.0] * 129, [[0.0] * 64], [[0.0] * 64, [0.0] * 63], None):
            with self.subTest(n=None if frame is None else len(frame)):
                with self.assertRaises(ValueError):
                    writer.frame(frame, 2, True)


if __name__ == "__main__":
    unittest.main()
