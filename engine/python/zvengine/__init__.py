"""Write a zv~ engine in Python: the command line it is started with (parse_args), and
its end of the stream (Stream: read_block, write_opening, write_block) in both encodings.
Standard library only; numpy is used for the frames when it is installed."""

import os

from .options import ArgsError, Options, parse_args
from .stream import Stream, stdio_stream
from .wire import BLOCK_SIZE, MAX_CHANNELS, Encoding, ProtocolError

__all__ = ["ArgsError", "BLOCK_SIZE", "Encoding", "MAX_CHANNELS", "Options", "ProtocolError",
           "Stream", "parse_args", "stdio_stream"]


def _release():
    """The version the installed package records, or in the source tree the tree's own
    version file, engine/VERSION."""
    try:
        from ._version import version
    except ImportError:
        try:
            with open(os.path.join(os.path.dirname(__file__), "..", "..", "VERSION"),
                      encoding="ascii") as f:
                return f.readline().strip()
        except OSError:
            return "unknown"
    return version


__version__ = _release()
