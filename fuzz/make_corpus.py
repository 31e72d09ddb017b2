#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/: small
inputs that reach each reader's cases (items, sections and frames of both
encodings, the tokenizer's numbers, escapes, dollar words and long words).
Run it again after changing a target's input layout; the files are committed."""
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def flt(f):
    return b"\x01" + struct.pack("<f", f)


def sym(name):
    return b"\x02" + name + b"\x00"


SEMI = b"\x04"


def tokenizer():
    texts = {
        "words": b"foo bar;",
        "semicolon-comma": b"a;b a,b 1;2 ;;",
        "numbers": b"1, -1, 1., .5, -.5, 007",
        "exponents": b"1e5 1.e5 1E+2 5e-2 1.5e-3",
        "not-numbers": b"- +1 . -. 1e 1e+ --1 1- 1.2.3 1e5.5 0x10 12ab",
        "dollars": b"$1 $12 $0 a$1 1$2 $1-foo $ $a",
        "escaped-dollar": b"\\$1 \\\\$1",
        "escapes": b"a\\ b a\\\\b \\; a\\;b; \\5",
        "trailing-backslash": b"12\\",
        "lone-backslash": b"\\",
        "white": b" \t\r\n\x0b\x0cx\ny",
        "long-word": b"x" * 4100,
        "many-atoms": b" ".join(b"w%d" % i for i in range(40)) + b";",
    }
    seeds = {name: b"\x00" + text for name, text in texts.items()}
    # refused allocations: the first resize, a doubling, the final resize
    many = texts["many-atoms"]
    for n in (2, 3, 4, 5):
        seeds["many-atoms-refuse-%d" % n] = bytes([n]) + many
    return seeds


def items():
    return {
        "float-one": flt(1.0),
        "symbol": sym(b"foo"),
        "empty-symbol": b"\x02\x00",
        "semicolon": SEMI,
        "stray-bytes": b"\x00\x03\x05\xff" + SEMI + b"\x07" + flt(-2.5),
        "float-cut": b"\x01\x00\x00\x80",
        "symbol-no-zero": b"\x02abc",
        "symbol-4095": sym(b"s" * 4095),
        "symbol-4096": b"\x02" + b"s" * 4096 + SEMI,
        "mixed": sym(b"a") + flt(1.0) + SEMI + sym(b"b") + SEMI + SEMI,
    }


BINARY, ASCII, BINARY_OPENING, ASCII_OPENING = 0, 1, 2, 3


def sections():
    ab = sym(b"a") + flt(1.0) + SEMI + sym(b"b") + SEMI + SEMI
    return {
        "binary-two-messages": bytes([BINARY]) + ab,
        "binary-empty": bytes([BINARY]) + SEMI,
        "binary-float-list": bytes([BINARY]) + flt(1) + SEMI + flt(1) + flt(2) + flt(3) + SEMI + SEMI,
        "binary-cut": bytes([BINARY]) + sym(b"a") + flt(1.0),
        "binary-opening": bytes([BINARY_OPENING]) + ab + SEMI + ab,
        "binary-refuse": bytes([BINARY | (3 << 2)]) + ab + ab,
        "ascii-message": bytes([ASCII]) + b"foo 1;\n;\n",
        "ascii-empty": bytes([ASCII]) + b";\n",
        "ascii-semi-word": bytes([ASCII]) + b";abc\nnext 2;\n;\n",
        "ascii-space-before-semi": bytes([ASCII]) + b"foo 1 ;\nbar;\n;\n",
        "ascii-comma-dollar": bytes([ASCII]) + b"a, b $1 \\; c;\n;\n",
        "ascii-long-word": bytes([ASCII]) + b"w" * 4095 + b";\n;\n",
        "ascii-cut": bytes([ASCII]) + b"foo 1",
        "ascii-opening": bytes([ASCII_OPENING]) + b"hello 1 2;\n;\n1 2 3;\n;\n",
        "ascii-refuse": bytes([ASCII | (5 << 2)]) + b"a b c d e f g h;\n;\n",
    }


def frames():
    def shape(binary, n_out, n_in):
        return bytes([(0 if binary else 1) | (n_out << 1) | (n_in << 4)])

    def bin_frame(count, value=0.25):
        return b"".join(flt(value) for _ in range(count)) + SEMI

    def ascii_frame(count, value="0.25"):
        return ("\n".join([value] * count) + "\n;\n").encode()

    full2 = bin_frame(128)
    msg = sym(b"level") + flt(0.5) + SEMI + SEMI
    return {
        "binary-two-blocks": shape(1, 2, 2) + b"\x40\x00" + full2 + msg + full2 + SEMI,
        "binary-short": shape(1, 2, 1) + b"\x40\x00" + bin_frame(74) + SEMI,
        "binary-only-semi": shape(1, 2, 0) + b"\x20\x00" + SEMI + SEMI,
        "binary-malformed": shape(1, 1, 1) + b"\x40\x00" + flt(1) + sym(b"x") + bin_frame(63) + SEMI,
        "binary-extra-channel": shape(1, 1, 1) + b"\x40\x00" + bin_frame(128) + SEMI,
        "binary-no-outputs": shape(1, 0, 2) + b"\x40\x00" + bin_frame(64) + SEMI,
        "binary-section-cut": shape(1, 1, 1) + b"\x10\x00" + bin_frame(64) + sym(b"a"),
        "binary-refuse": shape(1, 1, 1) + b"\x40\x02" + bin_frame(64) + msg + bin_frame(64) + msg,
        "ascii-two-blocks": shape(0, 2, 2) + b"\x40\x00" + ascii_frame(128) + b"level 0.5;\n;\n"
        + ascii_frame(128) + b";\n",
        "ascii-semi-after-number": shape(0, 1, 1) + b"\x40\x00" + b"0.5;\n;\n",
        "ascii-word-dropped": shape(0, 1, 1) + b"\x40\x00" + b"abc ;\n;\n",
        "ascii-long-number": shape(0, 1, 0) + b"\x40\x00" + b"1" * 100 + b";\n;\n",
        "ascii-short": shape(0, 2, 1) + b"\x20\x00" + ascii_frame(74, "-1e-3") + b";\n",
        "ascii-refuse": shape(0, 1, 1) + b"\x40\x03" + ascii_frame(64) + b"a 1;\nb 2;\n;\n",
    }


def numbers():
    samples = {"zero": 0.0, "minus-zero": -0.0, "one": 1.0, "tenth": 0.1, "third": -1.0 / 3,
               "small": 1.17549435e-38, "denormal": 1e-45, "big": 3.4028235e38,
               "rounding": 0.000123456789, "millions": 9999995.0, "inf": float("inf"),
               "nan": float("nan")}
    words = {"zero": b"0", "minus-zero": b"-0.0", "one": b"1.", "tenth": b".1",
             "third": b"-0.333333", "small": b"1.17549e-38", "denormal": b"1e-45",
             "big": b"3.40282e+38", "rounding": b"0.000123457", "millions": b"1e39",
             "inf": b"inf", "nan": b"nan"}
    seeds = {name: struct.pack("<f", v) + words[name] for name, v in samples.items()}
    for i, word in enumerate([b"1" * 79, b"0x1p3", b"1e", b"--1", b"+1", b"1.2.3", b"1,5",
                              b"-.5e+2", b"00001", b"1e-50", b"7;8", b"1\x002"]):
        seeds["word-%d" % i] = struct.pack("<f", 0.5) + word
    return seeds


def main():
    for target, seeds in (("tokenizer", tokenizer()), ("items", items()),
                          ("sections", sections()), ("frames", frames()),
                          ("numbers", numbers())):
        folder = os.path.join(HERE, "corpus", target)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for name, data in seeds.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
