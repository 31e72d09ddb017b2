"""What both directions of the stream share: the item codes of the binary encoding, the
word syntax of the ASCII encoding, and the conversions of samples to 32-bit floats."""

import enum
import re
from array import array

# Samples per channel in every frame, whatever the host's block size.
BLOCK_SIZE = 64

# The most channels an engine accepts in one direction.
MAX_CHANNELS = 4096

# Longest symbol or word the reader takes; a longer one means the stream is garbage.
MAX_WORD_BYTES = 1 << 20

ITEM_FLOAT = 1   # then 4 bytes: a single-precision value in native byte order
ITEM_SYMBOL = 2  # then the name's bytes and a zero byte
ITEM_SEMI = 4    # closes a message, a section or a frame


class Encoding(enum.Enum):
    """How both directions are encoded: "-extraflags b" or "-extraflags a"."""
    binary = "b"
    ascii = "a"


class ProtocolError(RuntimeError):
    """A Stream used in an order the object cannot follow."""


# White space of the ASCII text: what C's isspace accepts in the C locale.
SPACE_BYTES = b" \t\n\v\f\r"

# The number syntax both ends share: an optional '-', then digits with an optional point
# and fraction or a point and at least one digit, then optionally e or E, a sign and at
# least one digit. "+1", ".", "-", "1e" and "0x10" are symbols.
_NUMBER = re.compile(rb"-?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?")

# What a sample word may be besides a number: infinities and NaNs, as C++'s from_chars
# reads them.
_SPECIAL = re.compile(rb"(-?)(inf|infinity|nan(?:\([0-9A-Za-z_]*\))?)", re.IGNORECASE)


def is_number(word: bytes) -> bool:
    return _NUMBER.fullmatch(word) is not None


def sample_value(word: bytes):
    """The value of one sample word, or None when it is no number."""
    if _NUMBER.fullmatch(word):
        return float(word)
    m = _SPECIAL.fullmatch(word)
    if m is None:
        return None
    value = float("nan") if m.group(2)[:1] in b"nN" else float("inf")
    return -value if m.group(1) else value


def to_float32(values) -> array:
    """The values as 32-bit floats, rounded to nearest; beyond the range they become
    infinities, as a C cast makes them."""
    return values if isinstance(values, array) and values.typecode == "f" else array("f", values)
