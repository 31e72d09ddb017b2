#!/usr/bin/env python3
"""Checks the zv~ package a user installs: its layout, package-info.json (a MAJOR.MINOR.PATCH
version, the one the module posts, and a file list that names every file of the package),
binaries without symbols, the help patchers and their subpatchers (boxes, patchlines, zv~
boxes' inlets and outlets in the layout the host gives them, as zvhost's "outlets" command
prints it from the host runtime, and every cord out of a zv~ box from an outlet of the kind
its destination takes: signal outlets to MSP objects, the message outlet to the others;
every message wired to a top-level zv~ object run through the module and the reference
engine with zvhost, from an empty working folder and with no engine directory set, so the
module finds the package's engine beside itself; a box with @autostart 1 starts at
loadbang), each class's reference page (zv~'s and mcs.zv~'s) against what the module says
of that class (zvhost --describe: the creation options, each also as an @attribute and with
its value's type, the control words and the messages it takes), zv~'s also against the
reference engine's messages, which its source reads, and the init folder's object mappings
(each names a class of the module, the module's file, a help patcher and a tab it has).

usage: check-package.py PACKAGE_DIR --zvhost "CMD..." [--module PATH] [--module-name NAME]
                        [--source DIR]

zvhost loads the package's own module unless --module names another; --module-name is the
module's file name in externals/ (zv~.mxe64, the Windows build's; zv~.so natively); --source
is the tree whose reference engine the page documents (default: this one).

One line per check; the first failure prints FAIL with the reason and exits 1 (2 for a bad
command line). Standard library only.
"""
import argparse
import glob
import json
import os
import re
import shlex
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

MODULE_NAME = "zv~.mxe64"  # the module's name in the Windows package
# Files every package holds; {module} is the module's name.
LAYOUT = (
    "package-info.json",
    "externals/{module}",
    "bin/zv.exe",
    "extra/zv~/zvsched.m_amd64",
    "help/zv~.maxhelp",
    "docs/refpages/zv~.maxref.xml",
    "docs/refpages/mcs.zv~.maxref.xml",
    "init/zv~-objectmappings.txt",
)
PATCHERS = ("help/*.maxhelp", "examples/*.maxpat")
CLASSES = ("zv~", "mcs.zv~")  # the module's classes, in the order --describe lists them
REFPAGES = {name: "docs/refpages/%s.maxref.xml" % name for name in CLASSES}
MAPPINGS = "init/*.txt"
SIGNAL_KINDS = ("signal", "multichannelsignal")  # the outlet types a signal cord leaves
# The reference engine's messages: its dispatch on the selector, the one list the module
# cannot tell (an engine is a program of its own, which the object only starts).
ENGINE_SOURCE = "engines/reference/zvsched.cpp"
PLACEHOLDER = re.compile(r"@[A-Za-z_]+@")  # a configure_file variable left unsubstituted
TEXT_BOXES = ("newobj", "message", "comment")
VERSION = re.compile(r"\d+\.\d+\.\d+$")  # the form the host reads a package's version in
BINARIES = (".mxe64", ".exe", ".dll", ".m_amd64")  # Windows binaries a package may carry
RUN_BLOCKS = 10        # blocks run after a message: more than the default -fifo 5
ZVHOST_TIMEOUT = 120   # seconds for one zvhost run (Wine starts slowly)


class CheckFailed(Exception):
    pass


def ok(what):
    print("ok    " + what, flush=True)


def fail(what):
    raise CheckFailed(what)


# ---- files -------------------------------------------------------------------

def load_json(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError) as e:
        fail("%s: not JSON: %s" % (path, e))


def check_layout(pkg, module):
    for rel in LAYOUT:
        rel = rel.format(module=module)
        if not os.path.isfile(os.path.join(pkg, rel)):
            fail("layout: %s missing from %s" % (rel, pkg))
        ok("layout: " + rel)


def check_package_info(pkg, module, version):
    info = load_json(os.path.join(pkg, "package-info.json"))
    ok("package-info.json parses")
    if not isinstance(info, dict):
        fail("package-info.json: not an object")
    for key in ("name", "version", "author", "description"):
        value = info.get(key)
        if not isinstance(value, str) or not value.strip():
            fail("package-info.json: no %s" % key)
        if PLACEHOLDER.search(value):
            fail("package-info.json: %s %r still holds a configure placeholder" % (key, value))
    if info["name"] != "zv~":
        fail("package-info.json: name %r, not zv~" % info["name"])
    if "x64" not in info.get("os", {}).get("windows", {}).get("platform", []):
        fail("package-info.json: os.windows.platform does not name x64")
    # the module posts its release as the design has it ("0.54"); the package names the same
    # release in full, the parts left out as 0
    parts = version.split(".")
    full = ".".join(parts + ["0"] * (3 - len(parts)))
    if not VERSION.match(info["version"]):
        fail("package-info.json: version %r is not MAJOR.MINOR.PATCH" % info["version"])
    if info["version"] != full:
        fail("package-info.json: version %r, but the module posts zv~ version %s (%s)"
             % (info["version"], version, full))
    ok("package-info.json: zv~ %s for windows x64, the module's version %s" % (info["version"], version))
    filelist = info.get("filelist")
    if not isinstance(filelist, dict) or not filelist:
        fail("package-info.json: no filelist")
    for folder, names in sorted(filelist.items()):
        for name in names:
            if folder == "externals" and name == MODULE_NAME:
                name = module  # the module under the name this build gives it
            if not os.path.isfile(os.path.join(pkg, folder, name)):
                fail("package-info.json: filelist names %s/%s, which is missing" % (folder, name))
            ok("package-info.json: filelist %s/%s exists" % (folder, name))
    listed = {"%s/%s" % (folder, module if folder == "externals" and name == MODULE_NAME else name)
              for folder, names in filelist.items() for name in names}
    for rel in package_files(pkg):
        if rel != "package-info.json" and rel not in listed:
            fail("package-info.json: filelist does not name %s, which the package holds" % rel)
    ok("package-info.json: filelist names every file of the package")


def package_files(pkg):
    """Every file of the package, relative to it, with forward slashes."""
    return sorted(os.path.relpath(os.path.join(d, f), pkg).replace(os.sep, "/")
                  for d, _, files in os.walk(pkg) for f in files)


def coff_symbols(path):
    """The number of COFF symbols a PE file carries (0 once stripped), or None when it is
    no PE file."""
    with open(path, "rb") as f:
        head = f.read(4096)
    if len(head) < 0x40 or head[:2] != b"MZ":
        return None
    pe = struct.unpack_from("<I", head, 0x3C)[0]
    if pe + 24 > len(head) or head[pe:pe + 4] != b"PE\0\0":
        return None
    return struct.unpack_from("<I", head, pe + 4 + 12)[0]  # NumberOfSymbols


def check_stripped(pkg):
    """The binaries a user downloads carry no symbol table (a native trial's module is no
    PE file and is not looked at)."""
    found = 0
    for rel in package_files(pkg):
        if not rel.endswith(BINARIES):
            continue
        n = coff_symbols(os.path.join(pkg, rel))
        if n is None:
            continue
        if n:
            fail("%s: %d symbols: the package's binaries are stripped" % (rel, n))
        found += 1
    ok("%d binaries of the package, all stripped" % found)


# ---- patchers ----------------------------------------------------------------

def patcher_boxes(path, patcher):
    """The boxes of a patcher by id, after checking each box's fields."""
    if not isinstance(patcher, dict) or not isinstance(patcher.get("patcher"), dict):
        fail("%s: no patcher object" % path)
    p = patcher["patcher"]
    if not isinstance(p.get("boxes"), list) or not isinstance(p.get("lines"), list):
        fail("%s: patcher lacks boxes or lines" % path)
    boxes = {}
    for entry in p["boxes"]:
        b = entry.get("box") if isinstance(entry, dict) else None
        if not isinstance(b, dict):
            fail("%s: a boxes entry without box" % path)
        bid = b.get("id")
        where = "%s: box %s" % (path, bid)
        for key in ("maxclass", "id", "patching_rect", "numinlets", "numoutlets"):
            if key not in b:
                fail("%s has no %s" % (where, key))
        if bid in boxes:
            fail("%s: two boxes with the id %s" % (path, bid))
        rect = b["patching_rect"]
        if not (isinstance(rect, list) and len(rect) == 4
                and all(isinstance(v, (int, float)) for v in rect)):
            fail("%s: patching_rect %r is not four numbers" % (where, rect))
        for key in ("numinlets", "numoutlets"):
            if not isinstance(b[key], int) or b[key] < 0:
                fail("%s: %s %r" % (where, key, b[key]))
        if b["numoutlets"] and len(b.get("outlettype", [])) != b["numoutlets"]:
            fail("%s: outlettype %r for %d outlets" % (where, b.get("outlettype"), b["numoutlets"]))
        if b["maxclass"] in TEXT_BOXES and not isinstance(b.get("text"), str):
            fail("%s: %s box without text" % (where, b["maxclass"]))
        boxes[bid] = b
    return boxes, p["lines"]


def subpatchers(path, boxes):
    """(where, boxes, lines) of every patcher inside a box (a [p NAME] subpatcher), at any
    depth."""
    found = []
    for bid, b in sorted(boxes.items()):
        if isinstance(b.get("patcher"), dict):
            where = "%s [%s]" % (path, b.get("text", bid))
            inner, lines = patcher_boxes(where, {"patcher": b["patcher"]})
            found.append((where, inner, lines))
            found += subpatchers(where, inner)
    return found


def check_lines(path, boxes, lines):
    for entry in lines:
        line = entry.get("patchline") if isinstance(entry, dict) else None
        if not isinstance(line, dict):
            fail("%s: a lines entry without patchline" % path)
        ends = (("source", "numoutlets", "outlet"), ("destination", "numinlets", "inlet"))
        for end, count, word in ends:
            ref = line.get(end)
            if not (isinstance(ref, list) and len(ref) == 2 and isinstance(ref[1], int)):
                fail("%s: patchline %s %r is not [id, port]" % (path, end, ref))
            bid, port = ref
            if bid not in boxes:
                fail("%s: patchline %s %s: no such box" % (path, end, bid))
            if not 0 <= port < boxes[bid][count]:
                fail("%s: patchline %s [%s, %d]: the box has %d %ss"
                     % (path, end, bid, port, boxes[bid][count], word))
    ok("%s: %d boxes, %d patchlines between existing boxes and ports" % (path, len(boxes), len(lines)))


def zv_boxes(boxes):
    """The boxes of the module's classes (zv~, mcs.zv~): id -> their words, the class
    name first."""
    found = {}
    for bid, b in boxes.items():
        if b["maxclass"] == "newobj":
            words = box_words(b["text"])
            if words and words[0] in CLASSES and not words[0].literal:
                found[bid] = words
    return found


# ---- box text ----------------------------------------------------------------

class Word(str):
    """A word of box text; literal when quoted or escaped, so a symbol whatever it reads as."""
    literal = False


def box_words(text):
    """Splits box text as the host does: white space separates words, double quotes make
    one word of what they hold, a backslash takes the next character into the word; an
    unquoted ',' or ';' is a word of its own."""
    words, chars, literal, started, quoted = [], [], False, False, False

    def end_word():
        if started:
            w = Word("".join(chars))
            w.literal = literal
            words.append(w)

    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            chars.append(text[i + 1])
            literal = started = True
            i += 2
            continue
        if c == '"':
            quoted = not quoted
            literal = started = True
        elif not quoted and (c.isspace() or c in ",;"):
            end_word()
            if c in ",;":
                words.append(Word(c))
            chars, literal, started = [], False, False
        else:
            chars.append(c)
            started = True
        i += 1
    end_word()
    return words


def box_messages(text):
    """The messages a message box sends out of its outlet: split at commas; what follows a
    semicolon goes to named receivers, not the outlet."""
    messages, current = [], []
    for w in box_words(text):
        if w == ";" and not w.literal:
            break
        if w == "," and not w.literal:
            messages.append(current)
            current = []
        else:
            current.append(w)
    messages.append(current)
    return [m for m in messages if m]


NUMBER = re.compile(r"-?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$")
DOLLAR = re.compile(r"\$\d+$")


def zvhost_word(w):
    """A word as zvhost reads it: quoted when literal or when it holds anything zvhost
    would read otherwise (white space, a quote, a backslash, '#', nothing at all)."""
    if not getattr(w, "literal", False) and w and not re.search(r'[\s"\\#]', w):
        return str(w)
    return '"' + w.replace("\\", "\\\\").replace('"', '\\"') + '"'


def zvhost_send(words):
    """The zvhost command that sends a box's message; a dollar word (set by what feeds the
    box) is checked as 0."""
    words = [Word("0") if DOLLAR.match(w) and not w.literal else w for w in words]
    if NUMBER.match(words[0]) and not words[0].literal:
        words = [Word("list")] + words  # a message that starts with a number is a list
    return "send " + " ".join(zvhost_word(w) for w in words)


# ---- zvhost ------------------------------------------------------------------

class Zvhost:
    def __init__(self, command, module):
        # absolute paths, as zvhost runs in a folder of its own
        words = shlex.split(command)
        words = [os.path.abspath(w) if os.path.exists(w) else w for w in words]
        self.command = words + ["--module", os.path.abspath(module)]

    def run(self, script):
        """zvhost's exit status and output lines for a script read from standard input, run
        in an empty folder, as the host runs in a folder of its own with no engine in it."""
        try:
            with tempfile.TemporaryDirectory(prefix="zv-check-") as empty:
                r = subprocess.run(self.command + ["-"], input=script, capture_output=True,
                                   text=True, timeout=ZVHOST_TIMEOUT, cwd=empty)
        except (OSError, subprocess.TimeoutExpired) as e:
            fail("zvhost %s: %s" % (" ".join(self.command), e))
        return r.returncode, (r.stdout + r.stderr).splitlines()

    def describe(self):
        """zvhost --describe of the module: its exit status and output lines."""
        try:
            with tempfile.TemporaryDirectory(prefix="zv-check-") as empty:
                r = subprocess.run(self.command + ["--describe"], capture_output=True,
                                   text=True, timeout=ZVHOST_TIMEOUT, cwd=empty)
        except (OSError, subprocess.TimeoutExpired) as e:
            fail("zvhost %s --describe: %s" % (" ".join(self.command), e))
        return r.returncode, (r.stdout + r.stderr).splitlines()

    def new_line(self, words):
        """A box's words, its class first. No engine directory: the module finds the
        package's engine beside itself."""
        return " ".join(["new", words[0]] + [zvhost_word(w) for w in words[1:]])

    def shape(self, words):
        """(signal inlets, outlet types from left to right) of an object of a box with
        these words: the outlets as the host runtime lays them out, as a patch shows them
        ("signal" or "multichannelsignal" for a signal outlet, "" for a message outlet, as
        a patcher writes them)."""
        rc, out = self.run(self.new_line(words) + "\noutlets\nfree\n")
        inlets, outlets = None, None
        for line in out:
            m = re.match(r"new: inlets (\d+) signal-outlets (\d+) message-outlets (\d+)$", line)
            if m:
                inlets, sig_out, msg_out = (int(v) for v in m.groups())
            m = re.match(r"outlets:((?: (?:signal|multichannelsignal|message))*)$", line)
            if m:
                outlets = [w if w in SIGNAL_KINDS else "" for w in m.group(1).split()]
        if rc == 0 and inlets is not None and outlets is not None:
            if (len(outlets) - outlets.count(""), outlets.count("")) != (sig_out, msg_out):
                fail("zvhost: %s: the outlets %r are not the %d signal and %d message outlets "
                     "it counts" % (" ".join(words), outlets, sig_out, msg_out))
            return inlets, outlets
        fail("zvhost could not create %s (exit %d):\n  %s" % (" ".join(words), rc, "\n  ".join(out)))


def check_zv_box(path, zvhost, bid, box, args):
    """The box's inlets and outlets are those the object makes: signal inlets (the host
    always shows at least the left one), and its outlets from left to right as the host
    lays them out: the host puts each outlet left of those made before it, so the message
    outlet, which the object makes first, is the rightmost. Returns the outlet types."""
    inlets, outlets = zvhost.shape(args)
    want = (max(inlets, 1), len(outlets), outlets)
    have = (box["numinlets"], box["numoutlets"], box.get("outlettype", []))
    if have != want:
        fail("%s: box %s [%s]: numinlets %d, numoutlets %d, outlettype %r; the object has %d, %d, %r"
             % ((path, bid, box["text"]) + have + want))
    ok("%s: [%s] has %d inlets and %d outlets %r" % ((path, box["text"]) + want))
    return outlets


def takes_signals(box):
    """Whether a box is an MSP object, which a signal cord may reach: its class, or the
    object named in its text, ends in "~"."""
    if box["maxclass"] == "newobj":
        words = box_words(box["text"])
        return bool(words) and words[0].endswith("~")
    return box["maxclass"].endswith("~")


def check_zv_cords(path, boxes, lines, outlets_of):
    """Every cord out of a zv~ box leaves an outlet of the kind its destination takes, in
    the layout the host runtime reproduces: a signal outlet feeds an MSP object, the
    message outlet anything else (print, route, ...)."""
    cords = 0
    for entry in lines:
        src, dst = entry["patchline"]["source"], entry["patchline"]["destination"]
        if src[0] not in outlets_of:
            continue
        kind = outlets_of[src[0]][src[1]]
        target = boxes[dst[0]]
        name = target.get("text") or target["maxclass"]
        if (kind in SIGNAL_KINDS) != takes_signals(target):
            fail("%s: the cord from outlet %d of [%s] (a %s outlet) goes to [%s], which takes %s"
                 % (path, src[1], boxes[src[0]]["text"], kind or "message", name,
                    "signals" if takes_signals(target) else "messages"))
        cords += 1
    if outlets_of:
        ok("%s: %d cords out of zv~ leave outlets of the kind their destinations take" % (path, cords))


def check_message(path, zvhost, box_text, args, words):
    """Runs one message through a started object and the reference engine: no error, no
    engine complaint, and the engine answered its start."""
    send = zvhost_send(words)
    script = "\n".join([zvhost.new_line(args), "send zv~ start", "run 1", send,
                        "run %d" % RUN_BLOCKS, "send zv~ stop", "free", ""])
    rc, out = zvhost.run(script)
    bad = [l for l in out if l.startswith(("error:", "host:", "zvhost:"))
           or l.startswith("out: anything error ")]
    where = "%s: [%s( into [%s]" % (path, box_text, " ".join(args))
    if rc != 0 or bad:
        fail("%s: %s (exit %d):\n  %s" % (where, send, rc, "\n  ".join(bad or out)))
    if not any(l.startswith("out: anything ready") for l in out):
        fail("%s: the engine never answered its start:\n  %s" % (where, "\n  ".join(out)))
    ok("%s runs: %s" % (where, send))


def autostarts(args):
    """Whether box arguments ask for a start at loadbang (-autostart, or @autostart with a
    value other than 0; a later one wins)."""
    on = False
    for i, w in enumerate(args):
        if w == "-autostart":
            on = True
        elif w == "@autostart" and i + 1 < len(args):
            on = NUMBER.match(args[i + 1]) is not None and float(args[i + 1]) != 0
    return on


def check_autostart(path, zvhost, box_text, args):
    """A box that starts at loadbang: its engine answers without a "zv~ start"."""
    rc, out = zvhost.run("\n".join([zvhost.new_line(args), "loadbang", "run %d" % RUN_BLOCKS,
                                    "free", ""]))
    where = "%s: [%s] at loadbang" % (path, box_text)
    bad = [l for l in out if l.startswith(("error:", "host:", "zvhost:"))]
    if rc != 0 or bad or not any(l.startswith("out: anything ready") for l in out):
        fail("%s: no engine answered (exit %d):\n  %s" % (where, rc, "\n  ".join(out)))
    ok("%s starts its engine" % where)


def check_patcher(path, zvhost):
    boxes, lines = patcher_boxes(path, load_json(path))
    ok("%s parses" % path)
    check_lines(path, boxes, lines)
    objects = zv_boxes(boxes)
    if not any(w[0] == "zv~" for w in objects.values()) and path.endswith(
            os.path.join("help", "zv~.maxhelp")):
        fail("%s: no zv~ object box" % path)
    outlets_of = {}
    for bid in sorted(objects):
        outlets_of[bid] = check_zv_box(path, zvhost, bid, boxes[bid], objects[bid])
        if autostarts(objects[bid]):
            check_autostart(path, zvhost, boxes[bid]["text"], objects[bid])
    check_zv_cords(path, boxes, lines, outlets_of)
    # a subpatcher's boxes and cords are checked alike; its messages may be for another
    # engine (the VST3 engine's need a plug-in), so they are not run
    for where, inner, inner_lines in subpatchers(path, boxes):
        check_lines(where, inner, inner_lines)
        inner_objects = zv_boxes(inner)
        check_zv_cords(where, inner, inner_lines, {
            bid: check_zv_box(where, zvhost, bid, inner[bid], inner_objects[bid])
            for bid in sorted(inner_objects)})
    for entry in lines:
        src, dst = entry["patchline"]["source"], entry["patchline"]["destination"]
        box = boxes[src[0]]
        if dst[0] in objects and box["maxclass"] == "message":
            for words in box_messages(box["text"]):
                check_message(path, zvhost, box["text"], objects[dst[0]], words)


# ---- what the module and the engine take -------------------------------------

# A creation option's kind (zvhost --describe) -> the types its <objarg> and its <attribute>
# give: a flag is a word of its own in a box, and 0 or 1 in its @ form.
OPTION_TYPES = {"float": ("float", "float"), "int": ("int", "int"),
                "symbol": ("symbol", "symbol"), "flag": ("flag", "int")}


class Description:
    """What zvhost --describe prints of one of the module's classes: the version the module
    posts, the class's methods (name -> type), creation options (name -> kind) and control
    words."""

    def __init__(self, zvhost, name="zv~"):
        rc, out = zvhost.describe()
        where = "zvhost --describe, class %s" % name
        if rc != 0:
            fail("%s (exit %d):\n  %s" % (where, rc, "\n  ".join(out)))
        self.name = name
        self.version, self.methods, self.options, self.controls = None, {}, {}, []
        self.attributes = {}  # name -> settable by message
        current = None  # the class whose block a line is in
        for line in out:
            kind, _, rest = line.partition(": ")
            words = rest.split()
            if kind == "class":
                current = rest
            if kind == "post" and rest.startswith("zv~ version "):
                self.version = rest[len("zv~ version "):]
            elif current != name:
                continue
            elif kind == "method" and len(words) == 2:
                self.methods[words[0]] = words[1]
            elif kind == "option" and len(words) == 2:
                if words[1] not in OPTION_TYPES:
                    fail("%s: option %s of an unknown kind %s" % (where, words[0], words[1]))
                self.options[words[0]] = words[1]
            elif kind == "control" and len(words) == 1:
                self.controls.append(words[0])
            elif kind == "attribute" and len(words) in (2, 3):
                self.attributes[words[0]] = len(words) == 2
        for what, have in (("version line", self.version), ("methods", self.methods),
                           ("creation options", self.options), ("control words", self.controls)):
            if not have:
                fail("%s printed no %s:\n  %s" % (where, what, "\n  ".join(out)))
        ok("%s: version %s, %d methods, %d creation options, %d control words"
           % (where, self.version, len(self.methods), len(self.options), len(self.controls)))

    def messages(self):
        """The messages the class takes from users (its A_GIMME methods); a class that
        compiles into the audio chain ("dsp64") takes signals, which a page documents as the
        method "signal"."""
        names = sorted(n for n, t in self.methods.items() if t == "A_GIMME")
        return names + (["signal"] if "dsp64" in self.methods else [])


def engine_messages(root):
    """The reference engine's message names: its source compares the selector with each."""
    try:
        with open(os.path.join(root, ENGINE_SOURCE), encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        fail("cannot read the source %s: %s" % (ENGINE_SOURCE, e))
    found = sorted(set(re.findall(r'sel\s*==\s*"(\w+)"', text)))
    if not found:
        fail("%s: found no engine messages: has the source changed shape?" % ENGINE_SOURCE)
    return found


# ---- reference page ----------------------------------------------------------

def check_refpage_outlets(path, page, zvhost, name):
    """The page's outlets are those of an object made with no arguments, in the layout the
    host runtime reproduces: one <outlet> per outlet, its id counted from the left, of type
    signal or multichannelsignal for a signal outlet of that kind."""
    _, outlets = zvhost.shape([Word(name)])
    listed = {}
    for o in page.find("outletlist").iter("outlet"):
        if not (o.get("id") or "").isdigit():
            fail("%s: <outlet id=%r> is no outlet number" % (path, o.get("id")))
        listed[int(o.get("id"))] = o.get("type")
    if sorted(listed) != list(range(len(outlets))):
        fail("%s: outlets %s, but %s has %d outlets" % (path, sorted(listed), name, len(outlets)))
    for i, kind in enumerate(outlets):
        if (listed[i] in SIGNAL_KINDS or kind) and listed[i] != kind:
            fail("%s: <outlet id=\"%d\" type=\"%s\">, but outlet %d from the left is a %s outlet"
                 % (path, i, listed[i], i, kind or "message"))
    ok("%s: outlets %s from the left, as %s has them" % (path, " ".join(
        "%d:%s" % (i, listed[i]) for i in range(len(outlets))), name))


def check_refpage(pkg, described, root, zvhost):
    """The page of the described class; zv~'s also lists the reference engine's messages,
    which mcs.zv~'s page leaves to it."""
    name = described.name
    path = os.path.join(pkg, REFPAGES[name])
    try:
        page = ET.parse(path).getroot()
    except (OSError, ET.ParseError) as e:
        fail("%s: not well-formed XML: %s" % (path, e))
    ok("%s is well-formed XML" % path)
    if page.tag != "c74object" or page.get("name") != name:
        fail("%s: root is <%s name=%r>, not <c74object name=\"%s\">"
             % (path, page.tag, page.get("name"), name))
    for element in ("digest", "description", "inletlist", "outletlist", "objarglist", "methodlist",
                    "attributelist"):
        if page.find(element) is None:
            fail("%s: no <%s>" % (path, element))
    ok("%s: c74object %s with digest, description, inlets, outlets, arguments, methods"
       % (path, name))
    check_refpage_outlets(path, page, zvhost, name)

    objargs = {a.get("name"): a for a in page.iter("objarg")}
    attributes = {a.get("name"): a for a in page.find("attributelist").iter("attribute")}
    methods = {m.get("name"): m for m in page.iter("method")}
    options = described.options

    def typed(elements, name, want):
        return name in elements and elements[name].get("type") == want

    module = "the module (zvhost --describe)"
    table = (
        (module, "creation options", sorted(options),
         lambda n: typed(objargs, n, OPTION_TYPES[options[n]][0]),
         lambda n: "<objarg name=\"%s\" type=\"%s\">" % (n, OPTION_TYPES[options[n]][0])),
        (module, "attributes for the creation options", sorted(options),
         lambda n: typed(attributes, n[1:], OPTION_TYPES[options[n]][1]),
         lambda n: "<attribute name=\"%s\" type=\"%s\"> for its @ form"
         % (n[1:], OPTION_TYPES[options[n]][1])),
        (module, "attributes of the class", sorted(described.attributes),
         lambda n: n in attributes and attributes[n].get("get") == "1"
         and attributes[n].get("set") == ("1" if described.attributes[n] else "0"),
         lambda n: "<attribute name=\"%s\" get=\"1\" set=\"%s\">"
         % (n, "1" if described.attributes[n] else "0")),
        (module, "methods", described.messages(), lambda n: n in methods,
         lambda n: "<method name=\"%s\">" % n),
        (module, "control words", described.controls, lambda n: "zv~" in methods and re.search(
            r"\b%s\b" % re.escape(n), "".join(methods["zv~"].itertext())),
         lambda n: "%s in <method name=\"zv~\">" % n),
    ) + (((ENGINE_SOURCE, "engine messages", engine_messages(root), lambda n: n in methods,
           lambda n: "<method name=\"%s\"> (reference engine)" % n),) if name == "zv~" else ())
    for source, label, found, documented, form in table:
        for n in found:
            if not documented(n):
                fail("%s: %s takes %s, the page lacks %s" % (path, source, n, form(n)))
        ok("%s: documents the %s %s" % (path, label, " ".join(found)))


# ---- object mappings -----------------------------------------------------------

def help_tabs(path):
    """The tabs of a help patcher: its subpatchers shown on a tab, by their [p NAME] name."""
    boxes, _ = patcher_boxes(path, load_json(path))
    return {box_words(b["text"])[1] for b in boxes.values()
            if b.get("showontab") and isinstance(b.get("patcher"), dict)
            and len(box_words(b.get("text", ""))) == 2}


def check_mappings(pkg, module, descriptions):
    """Every "max objectfile NAME FILE HELP [TAB];" of the init folder maps a class the
    module registers to the module's file, and opens a help patcher the package has at a
    tab it has; every class but zv~ (whose file has its name) is mapped."""
    mapped = set()
    for path in sorted(glob.glob(os.path.join(pkg, MAPPINGS))):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for message in text.split(";"):
            words = message.split()
            if not words:
                continue
            if words[:2] != ["max", "objectfile"] or len(words) not in (5, 6):
                fail("%s: %r is no max objectfile NAME FILE HELP [TAB] line" % (path, message.strip()))
            name, file, helpname = words[2:5]
            if name not in descriptions:
                fail("%s: maps %s, which the module does not register" % (path, name))
            if file != os.path.splitext(module)[0]:
                fail("%s: maps %s to the file %s, not the module %s" % (path, name, file, module))
            help_path = os.path.join(pkg, "help", helpname + ".maxhelp")
            if not os.path.isfile(help_path):
                fail("%s: %s opens the help patcher %s, which the package lacks" % (path, name, helpname))
            if len(words) == 6 and words[5] not in help_tabs(help_path):
                fail("%s: %s opens the tab %s, which %s lacks" % (path, name, words[5], help_path))
            mapped.add(name)
            ok("%s: %s is the module's, with help %s" % (path, name, " ".join(words[4:])))
    for name in descriptions:
        if name != "zv~" and name not in mapped:
            fail("%s: no line maps the module's class %s" % (MAPPINGS, name))


# ---- main --------------------------------------------------------------------

def parse_args(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser(description="Checks the zv~ package.")
    p.add_argument("package", help="the package folder (NAME/ with package-info.json)")
    p.add_argument("--zvhost", required=True, help='the command that runs zvhost, e.g. "BUILD/dist/bin/zvhost"')
    p.add_argument("--module", help="the module zvhost loads (default: the package's own, externals/NAME)")
    p.add_argument("--module-name", default=MODULE_NAME,
                   help="the module's file name in externals/ (default %s; zv~.so for a native trial)" % MODULE_NAME)
    p.add_argument("--source", default=os.path.dirname(here),
                   help="the tree whose reference engine's messages the page lists (default: this one)")
    return p.parse_args(argv)


def check_package(opt):
    pkg = os.path.abspath(opt.package)
    check_layout(pkg, opt.module_name)
    module = opt.module or os.path.join(pkg, "externals", opt.module_name)
    zvhost = Zvhost(opt.zvhost, module)
    descriptions = {name: Description(zvhost, name) for name in CLASSES}
    described = descriptions["zv~"]
    check_package_info(pkg, opt.module_name, described.version)
    check_stripped(pkg)
    for pattern in PATCHERS:
        for path in sorted(glob.glob(os.path.join(pkg, pattern))):
            check_patcher(path, zvhost)
    for each in descriptions.values():
        check_refpage(pkg, each, opt.source, zvhost)
    check_mappings(pkg, opt.module_name, descriptions)
    print("package %s: every check passed" % pkg)


def main(argv):
    opt = parse_args(argv)
    try:
        check_package(opt)
    except CheckFailed as e:
        print("FAIL  " + str(e), flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
