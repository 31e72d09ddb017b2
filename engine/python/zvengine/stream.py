"""The engine's end of the stream: one block read, one block answered, in the only order
the object follows."""

import os
import sys

from .reader import Reader
from .wire import BLOCK_SIZE, Encoding, ProtocolError
from . import writer

try:
    import numpy as _np
except ImportError:  # frames are then lists of array('f')
    _np = None


class Stream:
    """Reads one block of the object's stream at a time and writes the answers. The files
    stay the caller's (the Stream never closes them): in_file and out_file are binary
    files, such as sys.stdin.buffer and sys.stdout.buffer. Frames are numpy arrays of
    shape (channels, 64) when numpy is there (use_numpy=None) or asked for (True), else
    lists of one array('f') of 64 samples per channel: frame[c][i] is sample i of channel
    c either way."""

    def __init__(self, in_file, out_file, encoding: Encoding, in_channels: int,
                 out_channels: int, use_numpy=None):
        if in_channels < 0 or out_channels < 0:
            raise ValueError("channel counts are never negative")
        if use_numpy and _np is None:
            raise ImportError("use_numpy=True, but numpy cannot be imported")
        self._np = _np if use_numpy is None or use_numpy else None
        self._binary = Encoding(encoding) is Encoding.binary
        self._reader = Reader(in_file, self._binary, in_channels)
        self._out = out_file
        self.in_channels = in_channels
        self.out_channels = out_channels
        self._opened = False

    @property
    def malformed(self) -> bool:
        """After read_block gave None: True when the stream was malformed (a symbol or a
        word that is no number inside a frame, an over-long symbol) rather than ended."""
        return self._reader.malformed

    def read_block(self):
        """(messages, frame): the messages the object forwarded in front of the next input
        frame, each a list whose first atom is the selector (numbers are floats, symbols
        str), and the frame's audio, 64 samples per input channel. A frame that ends early
        (a priming frame carries a single 0) is filled up with zeros, values beyond the
        channels are dropped. None at the end of the input (the object has closed the
        engine: exit then) or on a malformed stream. ProtocolError before write_opening:
        with -fifo 0 the object writes nothing until it has read the opening section."""
        if not self._opened:
            raise ProtocolError("read_block before write_opening: the object sends its blocks "
                                "only once it has read the opening message section")
        block = self._reader.read_block()
        if block is None:
            return None
        messages, samples = block
        n, k = self.in_channels, BLOCK_SIZE
        if self._np is not None:
            return messages, self._np.frombuffer(samples, dtype=self._np.float32).reshape(n, k)
        return messages, [samples[c * k:(c + 1) * k] for c in range(n)]

    def write_opening(self, messages=()) -> bool:
        """Writes the opening message section, the first thing the object reads: exactly
        once, before the first read_block and write_block. False when the object has
        stopped reading; ProtocolError when the opening section was already written."""
        if self._opened:
            raise ProtocolError("write_opening called twice: the opening message section "
                                "goes out once, before the first block")
        data = writer.section(messages, self._binary)
        self._opened = True
        return self._send(data)

    def write_block(self, frame, messages=()) -> bool:
        """Writes the answer to one input frame: the output frame (out_channels sequences of
        64 samples, or one flat sequence of them channel-major, or a numpy array of that
        size; None with 0 output channels) and its message section, in one write, flushed.
        Answer every frame read_block gave, priming frames included. False when the object
        has stopped reading (normal after a stop with -fifo above 0); ProtocolError before
        write_opening; ValueError for a frame of the wrong size."""
        if not self._opened:
            raise ProtocolError("write_block before write_opening: the object reads the "
                                "opening message section before any block")
        data = writer.frame(frame, self.out_channels, self._binary) + \
            writer.section(messages, self._binary)
        return self._send(data)

    def _send(self, data: bytes) -> bool:
        try:
            fd = self._out.fileno()
        except (AttributeError, OSError, ValueError):
            fd = None
        try:
            if fd is None:
                self._out.write(data)
                self._out.flush()
                return True
            # past the file's own buffer, so a failed write leaves nothing behind that
            # the interpreter would try again (and report) at exit
            self._out.flush()
            view = memoryview(data)
            while view:
                view = view[os.write(fd, view):]
            return True
        except OSError:
            return False


def stdio_stream(options, use_numpy=None) -> Stream:
    """The Stream an engine runs on: standard input and output, as the options say."""
    return Stream(sys.stdin.buffer, sys.stdout.buffer, options.encoding,
                  options.in_channels, options.out_channels, use_numpy)
