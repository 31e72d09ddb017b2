"""The engine's reader of the object's stream: forwarded messages and input frames, in
the binary or the ASCII encoding. Reads only what the object has written: a read never
waits for bytes past the item or frame it is in, so it cannot wait on the object while
the object waits on the engine."""

import struct
from array import array

from .wire import (BLOCK_SIZE, ITEM_FLOAT, ITEM_SEMI, ITEM_SYMBOL, MAX_WORD_BYTES,
                   SPACE_BYTES, is_number, sample_value)

# What one read of the stream gives.
FLOAT, SYMBOL, SEMI, END, BAD = range(5)

_BACKSLASH = 0x5C
_SEMICOLON = 0x3B
# Bytes after which float() agrees with the sample syntax, so a frame of only these
# needs no word-by-word check.
_PLAIN_NUMBER_BYTES = b"0123456789.-eE" + SPACE_BYTES


def _symbol_name(raw: bytes) -> str:
    # every byte comes back as it was when the name is encoded the same way again
    return raw.decode("utf-8", "surrogateescape")


class Reader:
    """Reads one block at a time: the messages forwarded in front of an input frame and
    the frame. in_file is a binary file; read1 is used where it has one."""

    def __init__(self, in_file, binary: bool, in_channels: int):
        self._read = getattr(in_file, "read1", None) or in_file.read
        self._binary = binary
        self._want = BLOCK_SIZE * in_channels
        self._buf = b""
        self._pos = 0
        self._fills = 0  # counts the reads of the file, so a bulk try is made once per read
        self.malformed = False

    # ---- bytes ----------------------------------------------------------------

    def _fill(self) -> bool:
        """Reads what the file has (waiting for at least one byte); False at its end."""
        data = self._read(65536)
        if not data:
            return False
        self._buf = self._buf[self._pos:] + data
        self._pos = 0
        self._fills += 1
        return True

    def _getc(self) -> int:
        if self._pos == len(self._buf) and not self._fill():
            return -1
        c = self._buf[self._pos]
        self._pos += 1
        return c

    def _peekc(self) -> int:
        if self._pos == len(self._buf) and not self._fill():
            return -1
        return self._buf[self._pos]

    def _take(self, n: int):
        """n bytes, or None when the file ends first."""
        while len(self._buf) - self._pos < n:
            if not self._fill():
                return None
        data = self._buf[self._pos:self._pos + n]
        self._pos += n
        return data

    # ---- items and words ------------------------------------------------------

    def _next_item(self):
        """One binary item as (kind, value); stray code bytes are skipped."""
        while True:
            c = self._getc()
            if c < 0:
                return END, None
            if c == ITEM_SEMI:
                return SEMI, None
            if c == ITEM_FLOAT:
                data = self._take(4)
                if data is None:
                    return END, None
                return FLOAT, struct.unpack("=f", data)[0]
            if c == ITEM_SYMBOL:
                parts, size = [], 0
                while True:
                    if self._pos == len(self._buf) and not self._fill():
                        return END, None
                    end = self._buf.find(b"\0", self._pos)
                    stop = len(self._buf) if end < 0 else end
                    size += stop - self._pos
                    if size > MAX_WORD_BYTES:
                        return BAD, None
                    parts.append(self._buf[self._pos:stop])
                    self._pos = stop
                    if end >= 0:
                        self._pos += 1
                        return SYMBOL, _symbol_name(b"".join(parts))

    def _next_word(self):
        """One ASCII word or semicolon as (kind, value). A backslash takes the next byte
        into the word whatever it is (white space and ';' included) and makes the word a
        symbol; a comma has no meaning of its own here."""
        c = self._getc()
        while c >= 0 and c in SPACE_BYTES:
            c = self._getc()
        if c < 0:
            return END, None
        if c == _SEMICOLON:
            return SEMI, None
        word = bytearray()
        escaped = False
        while True:
            if c == _BACKSLASH:
                escaped = True
                c = self._getc()
                if c < 0:
                    break  # a trailing backslash is dropped
            elif c < 0 or c in SPACE_BYTES or c == _SEMICOLON:
                if c >= 0:
                    self._pos -= 1  # left for the next read
                break
            if len(word) == MAX_WORD_BYTES:
                return BAD, None
            word.append(c)
            c = self._getc()
        word = bytes(word)
        if not escaped and is_number(word):
            return FLOAT, float(word)
        return SYMBOL, _symbol_name(word)

    # ---- sections and frames --------------------------------------------------

    def _section(self):
        """The messages in front of a frame; None when the stream ended or was malformed.
        The section ends at a ';' that opens it or follows another one (the ';' that
        opens the input frame)."""
        next_token = self._next_item if self._binary else self._next_word
        messages, cur = [], []
        while True:
            kind, value = next_token()
            if kind == END or kind == BAD:
                return self._fail(kind)
            if kind != SEMI:
                cur.append(value)
            elif not cur:
                return messages
            else:
                messages.append(cur)
                cur = []

    def _audio_binary(self):
        """The samples of a binary frame up to its closing ';', or None."""
        want, n = self._want, 0
        samples = array("f", bytes(4 * want))
        tried = -1
        while True:
            if n == 0 and tried != self._fills:
                # the whole frame at once when it is there and is what the object writes
                tried = self._fills
                size = 5 * want
                b, p = self._buf, self._pos
                if (len(b) - p > size and b[p + size] == ITEM_SEMI
                        and b[p:p + size:5] == b"\x01" * want):
                    raw = bytearray(4 * want)
                    for j in range(4):
                        raw[j::4] = b[p + 1 + j:p + size:5]
                    samples = array("f", raw)
                    self._pos = p + size + 1
                    return samples
            c = self._getc()
            if c == ITEM_FLOAT:
                data = self._take(4)
                if data is None:
                    return self._fail(END)
                if n < want:
                    samples[n] = struct.unpack("=f", data)[0]
                n += 1
            elif c == ITEM_SEMI:
                return samples  # a short frame stays filled up with zeros
            elif c < 0:
                return self._fail(END)
            elif c == ITEM_SYMBOL:
                return self._fail(BAD)
            # else a stray code byte, skipped

    def _audio_ascii(self):
        """The samples of an ASCII frame up to its closing ';', or None."""
        want = self._want
        while True:
            end = self._buf.find(b";", self._pos)
            if end >= 0:
                break
            if not self._fill():
                return self._fail(END)
        chunk = self._buf[self._pos:end]
        if b"\\" in chunk or len(chunk) > MAX_WORD_BYTES:
            return self._audio_words()
        words = chunk.split()
        try:
            if chunk.translate(None, _PLAIN_NUMBER_BYTES):
                values = [sample_value(w) for w in words]
                if None in values:
                    raise ValueError
            else:
                values = [float(w) for w in words]
        except ValueError:
            return self._fail(BAD)
        self._pos = end + 1
        if len(values) < want:
            values.extend([0.0] * (want - len(values)))
        return array("f", values[:want])

    def _audio_words(self):
        """The samples of an ASCII frame word by word, for a frame with backslashes."""
        want, n = self._want, 0
        samples = array("f", bytes(4 * want))
        while True:
            kind, value = self._next_word()
            if kind == SEMI:
                return samples
            if kind == END or kind == BAD:
                return self._fail(kind)
            if kind == SYMBOL:
                value = sample_value(value.encode("utf-8", "surrogateescape"))
                if value is None:
                    return self._fail(BAD)
            if n < want:
                samples[n] = value
            n += 1

    def _fail(self, kind):
        self.malformed = kind == BAD
        return None

    def read_block(self):
        """(messages, samples): the forwarded messages and the frame's 64 samples per
        input channel, channel-major, as array('f'); None at the end of the input or on
        a malformed stream (then malformed says which)."""
        messages = self._section()
        if messages is None:
            return None
        samples = self._audio_binary() if self._binary else self._audio_ascii()
        if samples is None:
            return None
        return messages, samples
