"""The engine's command line, read as the C++ parse_args reads it."""

import unittest

from zvengine import ArgsError, Encoding, parse_args

OBJECT_LINE = ["zv.exe", "-schedlib", "/e/extra/zv~/zvsched", "-extraflags", "a", "-path", ".",
               "-inchannels", "3", "-outchannels", "0", "-r", "44100.000000"]


class ParseArgs(unittest.TestCase):
    def test_the_line_the_object_sends(self):
        o = parse_args(OBJECT_LINE + ["-foo", "0.000000", "-r", "x"])
        self.assertEqual((o.encoding, o.in_channels, o.out_channels, o.sample_rate),
                         (Encoding.ascii, 3, 0, 44100.0))
        self.assertEqual((o.schedlib, o.path), ("/e/extra/zv~/zvsched", "."))
        # the first word that is no option not yet seen starts the extra words
        self.assertEqual(o.extra, ["-foo", "0.000000", "-r", "x"])

    def test_defaults_and_order(self):
        o = parse_args(["zv.exe"])
        self.assertEqual((o.encoding, o.in_channels, o.out_channels, o.sample_rate, o.extra),
                         (Encoding.binary, 2, 2, 48000.0, []))
        o = parse_args(["zv.exe", "-r", "0", "-inchannels", "4096", "word"])
        self.assertEqual((o.sample_rate, o.in_channels, o.extra), (0.0, 4096, ["word"]))

    def test_values_read_as_strtol_and_strtod_read_them(self):
        ok = [("-inchannels", " +7", "in_channels", 7), ("-outchannels", "-0", "out_channels", 0),
              ("-r", "0x1p4", "sample_rate", 16.0), ("-r", " 1e3", "sample_rate", 1000.0),
              ("-r", ".5", "sample_rate", 0.5)]
        for opt, text, field, value in ok:
            with self.subTest(text=text):
                self.assertEqual(getattr(parse_args(["zv.exe", opt, text]), field), value)

    def test_errors(self):
        cases = [
            (["-r"], "missing value after -r"),
            (["-inchannels", "4097"], 'bad value for -inchannels: "4097"'),
            (["-outchannels", "-1"], 'bad value for -outchannels: "-1"'),
            (["-inchannels", "2 "], 'bad value for -inchannels: "2 "'),
            (["-inchannels", "1_0"], 'bad value for -inchannels: "1_0"'),
            (["-r", "inf"], 'bad value for -r: "inf"'),
            (["-r", "-1"], 'bad value for -r: "-1"'),
            (["-r", "1e"], 'bad value for -r: "1e"'),
            (["-extraflags", "x"], 'bad value for -extraflags: "x"'),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                with self.assertRaises(ArgsError) as e:
                    parse_args(["zv.exe"] + args)
                self.assertEqual(str(e.exception), text)


if __name__ == "__main__":
    unittest.main()
