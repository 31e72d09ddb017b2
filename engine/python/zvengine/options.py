"""The engine's command line: the vector the object starts an engine with."""

import dataclasses
import math
import re
import sys

from .wire import MAX_CHANNELS, SPACE_BYTES, Encoding


class ArgsError(ValueError):
    """A command line with a missing or bad option value."""


@dataclasses.dataclass
class Options:
    """What the command line says; defaults apply to options it leaves out."""
    encoding: Encoding = Encoding.binary
    in_channels: int = 2         # channels of every input frame
    out_channels: int = 2        # channels of every output frame
    sample_rate: float = 48000.0  # Hz; 0 when the host has none
    schedlib: str = ""           # scheduler library path, without its extension
    path: str = ""               # the "-path" value (the object sends "."); empty if absent
    extra: list = dataclasses.field(default_factory=list)  # the words after the options


_SPACE = SPACE_BYTES.decode()
# What C's strtol (base 10) and strtod read as a whole word, after leading white space.
_INTEGER = re.compile(r"[+-]?[0-9]+")
_DECIMAL = re.compile(r"[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?")
_HEX = re.compile(r"[+-]?0[xX](?:[0-9a-fA-F]+\.?[0-9a-fA-F]*|\.[0-9a-fA-F]+)(?:[pP][+-]?[0-9]+)?")


def _channels(text: str):
    t = text.lstrip(_SPACE)
    if not _INTEGER.fullmatch(t):
        return None
    v = int(t)
    return v if 0 <= v <= MAX_CHANNELS else None


def _rate(text: str):
    """A whole-word finite number, not negative (the object sends "%f" of the host's rate)."""
    t = text.lstrip(_SPACE)
    if _DECIMAL.fullmatch(t):
        v = float(t)
    elif _HEX.fullmatch(t):
        v = float.fromhex(t)
    else:
        return None
    return v if math.isfinite(v) and v >= 0 else None


def _encoding(text: str):
    return {"b": Encoding.binary, "a": Encoding.ascii}.get(text)


# option name -> (field of Options, reader of its value: None when the value is bad)
_OPTIONS = {
    "-schedlib": ("schedlib", str),
    "-extraflags": ("encoding", _encoding),
    "-path": ("path", str),
    "-inchannels": ("in_channels", _channels),
    "-outchannels": ("out_channels", _channels),
    "-r": ("sample_rate", _rate),
}


def parse_args(argv=None) -> Options:
    """Reads argv (sys.argv when None): argv[0], then "-schedlib P", "-extraflags b|a",
    "-path P", "-inchannels N", "-outchannels N", "-r SR", then extra words. Options may
    come in any order, each once: the first word that is not an option not yet seen starts
    the extra words, so an extra word may repeat an option's name. Raises ArgsError on a
    missing or bad value."""
    argv = sys.argv if argv is None else list(argv)
    o = Options()
    seen = set()
    i = 1
    while i < len(argv):
        name = argv[i]
        if name not in _OPTIONS or name in seen:
            break  # the extra words begin here
        if i + 1 >= len(argv):
            raise ArgsError("missing value after %s" % name)
        field, read = _OPTIONS[name]
        value = read(argv[i + 1])
        if value is None:
            raise ArgsError('bad value for %s: "%s"' % (name, argv[i + 1]))
        setattr(o, field, value)
        seen.add(name)
        i += 2
    o.extra = argv[i:]
    return o
