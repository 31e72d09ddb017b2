"""Small fixtures of the Python engine library's tests: byte streams as the object writes
them, and an input file that hands its bytes over in given pieces."""

import struct


def item_float(v):
    return struct.pack("=Bf", 1, v)


def item_symbol(name: bytes):
    return b"\x02" + name + b"\x00"


SEMI = b"\x04"


def binary_frame(samples):
    """An input frame as the object writes it: ';', the float items, ';'."""
    return SEMI + b"".join(item_float(v) for v in samples) + SEMI


def ascii_frame(samples):
    return b";\n" + b"".join(b"%g\n" % v for v in samples) + b";\n"


BINARY_PRIMING = SEMI + item_float(0) + SEMI  # 04 01 00 00 00 00 04
ASCII_PRIMING = b";\n0;\n"


class Pieces:
    """A binary input file whose reads return the given pieces one by one; a read after
    the last piece is the end of the file, or fails the test when stop_at_end is false
    (a reader that asks for more than the object has written would wait for ever)."""

    def __init__(self, *pieces, stop_at_end=True):
        self.pieces = list(pieces)
        self.stop_at_end = stop_at_end

    def read1(self, n):
        if not self.pieces:
            if self.stop_at_end:
                return b""
            raise AssertionError("read past what the object has written")
        piece = self.pieces.pop(0)
        assert len(piece) <= n
        return piece
