"""The engine's writer: output frames and message sections in the binary or the ASCII
encoding, composed as bytes so that one block's answer leaves in one write."""

import math
import numbers
import struct

from .wire import BLOCK_SIZE, ITEM_FLOAT, ITEM_SEMI, ITEM_SYMBOL, SPACE_BYTES, is_number, to_float32

try:
    import numpy as _np
except ImportError:  # the frames are then array('f') or lists
    _np = None

def _number_text(v: float) -> str:
    """"%g" of v, as the C library writes it (a NaN with its sign bit set is "-nan")."""
    if v != v and math.copysign(1.0, v) < 0:
        return "-nan"
    return "%g" % v


def _float_item(v: float) -> bytes:
    try:
        return struct.pack("=Bf", ITEM_FLOAT, v)
    except OverflowError:  # beyond the range of a float: the infinity a C cast gives
        return struct.pack("=Bf", ITEM_FLOAT, math.copysign(math.inf, v))


def _name_bytes(a) -> bytes:
    return a if isinstance(a, bytes) else a.encode("utf-8", "surrogateescape")


def _symbol_text(name: bytes, last: bool) -> bytes:
    """A symbol's name as the object's word reader and tokenizer take it back: ',' and
    '\\' get a backslash, so does a '$' before a digit (else the word would be a dollar
    word) and a name that reads as a number. White space and ';' end the object's words
    before its tokenizer sees a backslash, so they travel as '_'. The empty name is a
    lone backslash, but as the last word that backslash would swallow the closing ';':
    there it is "_" too."""
    if not name:
        return b"_" if last else b"\\"
    out = bytearray(b"\\" if is_number(name) else b"")
    for i, c in enumerate(name):
        if c in SPACE_BYTES or c == 0x3B or c == 0:
            c = 0x5F
        elif c == 0x2C or c == 0x5C or (c == 0x24 and name[i + 1:i + 2].isdigit()):
            out.append(0x5C)
        out.append(c)
    return bytes(out)


def _check_atom(a):
    if isinstance(a, (str, bytes, numbers.Real)):
        return
    raise TypeError("an atom is a number or a str, not %s" % type(a).__name__)


def _check_message(m):
    if isinstance(m, (str, bytes)) or not hasattr(m, "__len__"):
        raise TypeError("a message is a list of atoms (selector first), not %s: %r"
                        % (type(m).__name__, m))
    for a in m:
        _check_atom(a)


def section(messages, binary: bool) -> bytes:
    """One message section: every message closed by ';', then the ';' that closes the
    section. Empty messages are skipped: they would end the section early."""
    if isinstance(messages, (str, bytes)):
        raise TypeError("the messages are a list of messages, not a %s" % type(messages).__name__)
    out = bytearray()
    for m in messages:
        _check_message(m)
        if len(m) == 0:
            continue
        if binary:
            for a in m:
                if isinstance(a, (str, bytes)):
                    name = _name_bytes(a)
                    out.append(ITEM_SYMBOL)
                    out += name.split(b"\0", 1)[0]  # a name ends at a zero byte inside it
                    out.append(0)
                else:
                    out += _float_item(float(a))
            out.append(ITEM_SEMI)
        else:
            # words separated by one space; the message's ';' follows the last one directly
            last = len(m) - 1
            for i, a in enumerate(m):
                if i:
                    out += b" "
                if isinstance(a, (str, bytes)):
                    out += _symbol_text(_name_bytes(a), i == last)
                else:
                    out += _number_text(float(a)).encode()
            out += b";\n"
    out += bytes([ITEM_SEMI]) if binary else b";\n"
    return bytes(out)


def _flat_samples(frame, channels: int):
    """The frame's samples, channel-major, as 32-bit floats (an array('f') or a numpy
    array); frame is channels sequences of 64 samples or one flat sequence."""
    want = BLOCK_SIZE * channels
    if frame is None:
        if channels == 0:
            return to_float32(())
        raise ValueError("write_block: an output frame of %d channels is needed, got None"
                         % channels)
    if _np is not None and isinstance(frame, _np.ndarray):
        flat = frame.astype(_np.float32, copy=False).reshape(-1)
        if flat.size != want:
            raise ValueError("write_block: an output frame is %d channels of %d samples; "
                             "got an array of shape %s" % (channels, BLOCK_SIZE, frame.shape))
        return flat
    if len(frame) > 0 and not isinstance(frame[0], numbers.Real):
        if len(frame) != channels or any(len(ch) != BLOCK_SIZE for ch in frame):
            raise ValueError("write_block: an output frame is %d channels of %d samples; got "
                             "%d channels of %s samples" % (channels, BLOCK_SIZE, len(frame),
                                                            sorted({len(ch) for ch in frame})))
        flat = to_float32(())
        for ch in frame:
            flat.extend(to_float32(ch))
        return flat
    if len(frame) != want:
        raise ValueError("write_block: an output frame is %d channels of %d samples (%d "
                         "values); got %d values" % (channels, BLOCK_SIZE, want, len(frame)))
    return to_float32(frame)


def frame(samples, channels: int, binary: bool) -> bytes:
    """One output frame: 64 samples per output channel, then the closing ';'."""
    flat = _flat_samples(samples, channels)
    n = BLOCK_SIZE * channels
    if binary:
        raw = flat.tobytes()
        out = bytearray(5 * n + 1)
        out[0:5 * n:5] = bytes([ITEM_FLOAT]) * n
        for j in range(4):
            out[1 + j:5 * n:5] = raw[j::4]
        out[5 * n] = ITEM_SEMI
        return bytes(out)
    if n == 0:
        return b";\n"
    return ("\n".join(map(_number_text, map(float, flat))) + "\n;\n").encode()
