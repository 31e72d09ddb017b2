#!/usr/bin/env python3
"""The LV2 engine against a host that is not it: the same plug-in, control values and input
through zvhost and through lv2apply, or, for a plug-in whose output depends on the block size
(lv2apply runs one frame at a time, the engine 64) or that has CV ports (which lv2apply
refuses), through lv2run, the test's own lilv host, at 64 frames a run. Binary encoding:
bit-identical, once the reference's input starts with the fifo priming frames' silence the
plug-in also sees in the engine. ASCII: within the six-digit rounding of the text samples.
lv2run itself is held to lv2apply first: at one frame a run, bit-identical on every case
lv2apply can run. Then the engine's messages and defaults, mda's synths playing notes (against
lv2run given the same note events: lv2apply takes none), and presets and saved state.

    compare.py DIST_DIR WORK_DIR LV2_TEST_PATH LV2RUN
"""
import math
import os
import re
import shutil
import struct
import subprocess
import sys

BLOCK = 64
RATE = 48000
BLOCKS = 40                      # blocks run through zvhost per case
TIMEOUT = 60                     # seconds any one program may take
# "%g" both ways, six significant digits: half a unit in the sixth digit of the sample in,
# the same of the sample out, and a little more for what a filter sums of the first
ASCII_RELATIVE = 1.2e-5          # of the sample the reference gives
ASCII_FLOOR = 2e-6               # of the reference's peak, for samples near zero

SWH = "http://plugin.org.uk/swh-plugins/"
FOMP = "http://drobilla.net/plugins/fomp/"
MDA = "http://drobilla.net/plugins/mda/"
MDA_PRESETS = "/usr/lib/lv2/mda.lv2"   # Debian's mda-lv2
# (name, uri, controls, inlets/outlets, fifo, reference): the reference is lv2apply (None)
# or lv2run at that many frames a run, for plug-ins whose samples depend on the block size
CASES = [
    ("amp", SWH + "amp", ["gain", "6"], 1, 0, None),
    ("amp primed", SWH + "amp", ["gain", "-10.5"], 1, 5, None),
    ("lowpass, state across blocks", SWH + "buttlow_iir", ["cutoff", "1000", "resonance", "0.5"], 1, 3, None),
    ("stereo to mid/side", SWH + "matrixStMS", [], 2, 2, None),
    # every control at its default: the cutoff's is 440 Hz, its bounds fractions of the rate
    ("Moog low-pass, defaults", FOMP + "mvclpf1", [], 1, 0, BLOCK),
    ("Moog low-pass, primed", FOMP + "mvclpf4", ["res", "0.7", "in_gain", "6"], 1, 4, BLOCK),
    ("Moog high-pass, cutoff given", FOMP + "mvchpf1", ["freq", "150"], 1, 1, BLOCK),
    # lv2:isLive, which it lists as a required feature, is a hint: the engine loads it
    ("reverb, lv2:isLive", FOMP + "reverb", [], 2, 2, None),
]


def write_wav(path, channels, frames):
    """32-bit float WAV of frames (a list of per-frame tuples)."""
    data = b"".join(struct.pack("<%df" % channels, *f) for f in frames)
    fmt = struct.pack("<HHIIHH", 3, channels, RATE, RATE * 4 * channels, 4 * channels, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def read_wav(path):
    """(channels, frames) of a 32-bit float WAV; any chunk order, unknown chunks skipped."""
    with open(path, "rb") as f:
        b = f.read()
    assert b[:4] == b"RIFF" and b[8:12] == b"WAVE", path + ": no WAV file"
    at, channels, data = 12, None, None
    while at + 8 <= len(b):
        cid, size = b[at:at + 4], struct.unpack("<I", b[at + 4:at + 8])[0]
        body = b[at + 8:at + 8 + size]
        if cid == b"fmt ":
            tag, channels, _, _, _, bits = struct.unpack("<HHIIHH", body[:16])
            if tag == 0xFFFE:
                tag = struct.unpack("<H", body[24:26])[0]
            assert tag == 3 and bits == 32, path + ": not 32-bit float"
        elif cid == b"data":
            data = body
        at += 8 + size + (size & 1)
    n = len(data) // (4 * channels)
    flat = struct.unpack("<%df" % (n * channels), data[:n * 4 * channels])
    return channels, [flat[i * channels:(i + 1) * channels] for i in range(n)]


def signal(frames, channels):
    """Two detuned sines and a little deterministic noise per channel, below full scale."""
    out, seed = [], 12345
    for i in range(frames):
        row = []
        for c in range(channels):
            seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
            noise = (seed / 0x7FFFFFFF - 0.5) * 0.05
            row.append(0.4 * math.sin(2 * math.pi * (220 + 110 * c) * i / RATE) +
                       0.2 * math.sin(2 * math.pi * 3150 * i / RATE + c) + noise)
        out.append(tuple(row))
    return out


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=TIMEOUT, **kw)


def zvhost(dist, work, script, wav_in=None, wav_out=None, lv2_path=None):
    path = os.path.join(work, "script.zvh")
    with open(path, "w") as f:
        f.write("\n".join(script) + "\n")
    cmd = [os.path.join(dist, "bin", "zvhost")]
    if wav_in:
        cmd += ["--in", wav_in]
    if wav_out:
        cmd += ["--out", wav_out]
    env = dict(os.environ, LV2_PATH=lv2_path) if lv2_path else None
    r = run(cmd + [path], env=env)
    return r.returncode, r.stdout.splitlines(), r.stderr


def reference(lv2run, block, ref_in, ref_out, uri, controls):
    """lv2apply (block None) or lv2run at block frames a run, on ref_in; None or the failure."""
    cmd = ["lv2apply"] if block is None else [lv2run, "-b", str(block)]
    cmd += ["-i", ref_in, "-o", ref_out]
    for i in range(0, len(controls), 2):
        cmd += ["-c", controls[i], controls[i + 1]]
    r = run(cmd + [uri])
    return None if r.returncode == 0 else "%s failed: %s" % (cmd[0], r.stderr)


def same_samples(a, b):
    """None when two sample lists (of per-frame tuples) are bit for bit the same, else where not."""
    if len(a) != len(b):
        return "%d frames, not %d" % (len(a), len(b))
    for i, (x, y) in enumerate(zip(a, b)):
        for c in range(len(x)):
            if struct.pack("<f", x[c]) != struct.pack("<f", y[c]):
                return "frame %d channel %d: %r, not %r" % (i, c, x[c], y[c])
    return None


def compare_case(dist, work, lv2run, name, uri, controls, channels, fifo, block, ascii):
    frames = signal(BLOCKS * BLOCK, channels)
    zv_in, zv_out = os.path.join(work, "in.wav"), os.path.join(work, "zv.wav")
    ref_in, ref_out = os.path.join(work, "ref-in.wav"), os.path.join(work, "ref.wav")
    write_wav(zv_in, channels, frames)
    # the engine answers the fifo priming frames first: the plug-in hears their zeros
    write_wav(ref_in, channels, [(0.0,) * channels] * (fifo * BLOCK) + frames)
    enc = " -ascii" if ascii else ""
    code, lines, err = zvhost(dist, work, [
        "new -zvdir %s/engines/lv2 -ninsig %d -noutsig %d -fifo %d%s" % (dist, channels, channels, fifo, enc),
        "send zv~ start %s %s" % (uri, " ".join(controls)),
        "run %d" % BLOCKS, "send zv~ stop", "free"], zv_in, zv_out)
    if code != 0 or any(l.startswith("error:") for l in lines):
        return "zvhost failed (%d): %s %s" % (code, lines, err)
    if not any(l.startswith("out: anything ready " + uri + " ") for l in lines):
        return "the engine did not start the plug-in: %s %s" % (lines, err)
    why = reference(lv2run, block, ref_in, ref_out, uri, controls)
    if why:
        return why
    _, want = read_wav(ref_out)
    if block is None and not ascii:
        # the test's own host, held to lv2apply where lv2apply can run the plug-in
        run_out = os.path.join(work, "lv2run.wav")
        why = reference(lv2run, 1, ref_in, run_out, uri, controls) or same_samples(read_wav(run_out)[1], want)
        if why:
            return "lv2run at 1 frame a run is not lv2apply: " + why
    _, got = read_wav(zv_out)
    want = want[:len(got)]
    if len(got) != BLOCKS * BLOCK or len(want) != len(got):
        return "lengths differ: zvhost %d, the reference %d frames" % (len(got), len(want))
    peak = max(abs(v) for row in want for v in row) or 1.0
    worst = 0.0  # the largest difference, as a share of what the rounding allows
    for i, (g, w) in enumerate(zip(got, want)):
        for c in range(channels):
            if not ascii:
                if struct.pack("<f", g[c]) != struct.pack("<f", w[c]):
                    return "frame %d channel %d: %r, the reference %r" % (i, c, g[c], w[c])
                continue
            share = abs(g[c] - w[c]) / (ASCII_RELATIVE * abs(w[c]) + ASCII_FLOOR * peak)
            if share > 1:
                return "frame %d channel %d: %r, the reference %r: beyond the text rounding" % (i, c, g[c], w[c])
            worst = max(worst, share)
    print("  %-32s %-6s %d frames x %d channels against %-17s %s" % (
        name, "ascii" if ascii else "binary", len(got), channels,
        "lv2apply:" if block is None else "lv2run -b %d:" % block,
        "at most %.0f%% of the text rounding apart" % (100 * worst) if ascii else "bit-identical"))
    return None


def check_messages(dist, work):
    """set, get and ports through the object, and starts the engine refuses: a control without
    its value, a control the plug-in does not have, a plug-in that is not installed."""
    for enc in ("", " -ascii"):
        code, lines, err = zvhost(dist, work, [
            "new -zvdir %s/engines/lv2 -ninsig 1 -noutsig 2 -fifo 0%s" % (dist, enc),
            "send zv~ start %samp gain 6" % SWH,
            "send ports", "send get gain", "send set gain -3", "send set nope 1", "send set input 1",
            "send get", "send nonsense",
            "run 1", "send get gain", "run 1", "send zv~ stop",
            "send zv~ start %samp gain" % SWH, "run 1", "send zv~ start %samp loudness 2" % SWH, "run 1",
            "send zv~ start http://example.org/no-such-plug-in", "run 1", "free"])
        # each start the engine opened says the object's latency first (none at -fifo 0)
        latency = "out: anything zv~ latency 0"
        want = [
            latency,
            "out: anything ready %samp 1 1" % SWH,
            "out: anything plugin Simple amplifier Steve Harris 0.0" if not enc else
            "out: anything plugin Simple_amplifier Steve_Harris 0.0",
            "out: anything latency 0",
            "out: anything params 1",
            "out: anything port gain control in 6",
            "out: anything port input audio in 1",
            "out: anything port output audio out 1",
            "out: anything param gain %s  0.542857 6 0" % ("Amps gain (dB)" if not enc else "Amps_gain_(dB)"),
            "out: anything error noparam set nope",
            "out: anything error noparam set input",
            "out: anything error badargs get",
            "out: anything error unknown nonsense",
            "out: anything param gain %s  0.478571 -3 0" % ("Amps gain (dB)" if not enc else "Amps_gain_(dB)"),
            latency,
            "out: anything error a control symbol without its value: gain",
            latency,
            "out: anything error no control input loudness",
            latency,
            "out: anything error no LV2 plug-in http://example.org/no-such-plug-in installed "
            "(LV2_PATH or the standard places)",
        ]
        got = [l for l in lines if l.startswith("out:")]
        if got != want:
            return "messages%s:\n  got  %s\n  want %s" % (enc, "\n       ".join(got), "\n       ".join(want))
        if "no such" not in err.lower() and "no-such-plug-in" not in err:
            return "no reason on stderr for the missing plug-in: " + err
        # every run the engine ended is reported, and the host holds nothing afterwards
        if sum(l.startswith("error: zv~: ") for l in lines) != 3 or any(l.startswith("host:") for l in lines):
            return "messages%s: the ends of the refused starts: %s" % (enc, lines)
    print("  messages: the opening, ports, get, set, errors, refused starts: as documented")
    return None


def check_defaults(dist, work, lv2run):
    """A lv2:sampleRate control starts at its default as written, in Hz: only its bounds are
    fractions of the rate. And why the Moog filters are held to lv2run at 64 frames a run:
    their samples at one frame a run are others."""
    ready = "out: anything ready %smvclpf1 1 1" % FOMP
    latency = "out: anything zv~ latency 0"  # the object's, at every start
    for enc in ("", " -ascii"):
        code, lines, err = zvhost(dist, work, [
            "new -zvdir %s/engines/lv2 -ninsig 1 -noutsig 1 -fifo 0%s" % (dist, enc),
            "send zv~ start %smvclpf1" % FOMP, "send get freq", "send get res", "run 1",
            "send zv~ stop", "send zv~ start %smvclpf1 freq 1000" % FOMP, "send get freq", "run 1",
            "free"])
        want = [latency, ready, "value freq 440", "value res 0.25", latency, ready, "value freq 1000"]
        # the object's latency, the opening's first line, and each get's plain value (its
        # display) by symbol
        got = []
        for l in lines:
            w = l.split(" ")
            if l.startswith(("out: anything ready ", "out: anything zv~ latency ")):
                got.append(l)
            elif l.startswith("out: anything param "):
                got.append("value %s %s" % (w[3], w[-2]))
        if code != 0 or got != want:
            return "defaults%s:\n  got  %s\n  want %s %s" % (
                enc, "\n       ".join(got), "\n       ".join(want), err)
    wav_in = os.path.join(work, "in.wav")
    write_wav(wav_in, 1, signal(BLOCKS * BLOCK, 1))
    outs = []
    for block in (1, BLOCK):
        outs.append(os.path.join(work, "moog-%d.wav" % block))
        why = reference(lv2run, block, wav_in, outs[-1], FOMP + "mvclpf1", [])
        if why:
            return why
    a, b = read_wav(outs[0])[1], read_wav(outs[1])[1]
    print("  defaults: a rate-relative control starts at its default in Hz; the Moog filter at 1 "
          "and at %d frames a run: %d of %d samples differ" % (
              BLOCK, sum(x != y for x, y in zip(a, b)), len(a)))
    return None


def check_atom_ports(dist, work, lv2_path):
    """The test plug-in: silence unless its atom buffers are right, else in times gain."""
    fifo, gain = 2, 0.75
    frames = signal(BLOCKS * BLOCK, 1)
    zv_in, zv_out = os.path.join(work, "in.wav"), os.path.join(work, "zv.wav")
    write_wav(zv_in, 1, frames)
    for enc in ("", " -ascii"):
        code, lines, err = zvhost(dist, work, [
            "new -zvdir %s/engines/lv2 -ninsig 1 -noutsig 1 -fifo %d%s" % (dist, fifo, enc),
            "send zv~ start urn:zv:test:atomgain gain %g" % gain, "send ports",
            "run %d" % BLOCKS, "send zv~ stop", "free"], zv_in, zv_out, lv2_path)
        name = "zv~_test:_gain_with_atom_ports" if enc else "zv~ test: gain with atom ports"
        want = ["out: anything zv~ latency %d" % (fifo * BLOCK),
                "out: anything ready urn:zv:test:atomgain 1 1",
                "out: anything plugin %s  0.0" % name, "out: anything latency 0",
                "out: anything params 1", "out: anything port events atom in", "out: anything port in audio in 1",
                "out: anything port out audio out 1", "out: anything port gain control in 0.75",
                "out: anything port notify atom out"]
        got = [l for l in lines if l.startswith("out:")]
        if code != 0 or got != want:
            return "atom ports%s: %s %s" % (enc, got, err)
        _, out = read_wav(zv_out)
        heard = [(0.0,)] * (fifo * BLOCK) + frames
        for i, row in enumerate(out):
            x = struct.unpack("<f", struct.pack("<f", heard[i][0]))[0]
            if enc:
                x = float("%g" % x)  # the text the object sends
            want_v = struct.unpack("<f", struct.pack("<f", x * gain))[0]
            if abs(row[0] - want_v) > (ASCII_RELATIVE * abs(want_v) + 1e-9 if enc else 0):
                return "atom ports%s: frame %d is %r, not %r" % (enc, i, row[0], want_v)
    print("  atom ports and urid:map: the plug-in's own gain, in both encodings")
    return None


def peak_hz(samples, rate, lo=50, hi=4000):
    """The strongest frequency, to 1 Hz, of a Hann-windowed stretch: 10 Hz steps, then 1 Hz
    steps around the best (Goertzel, pure Python)."""
    n = len(samples)
    windowed = [v * (0.5 - 0.5 * math.cos(2 * math.pi * i / (n - 1))) for i, v in enumerate(samples)]

    def power(hz):
        coeff = 2 * math.cos(2 * math.pi * hz / rate)
        s1 = s2 = 0.0
        for v in windowed:
            s1, s2 = v + coeff * s1 - s2, s1
        return s1 * s1 + s2 * s2 - coeff * s1 * s2

    coarse = max(range(lo, hi + 1, 10), key=power)
    return max(range(max(lo, coarse - 10), min(hi, coarse + 10) + 1), key=power)


def rms(rows):
    return math.sqrt(sum(v * v for row in rows for v in row) / (len(rows) * len(rows[0]))) if rows else 0.0


# (synth, note words, pitch in Hz, fifo, ascii): a note on, ON blocks, its note off, OFF blocks
SYNTHS = [
    ("DX10", "69 100", 440.0, 0, False),
    ("DX10", "57 80 3", 220.0, 3, False),   # a channel given: lv2run's events on the same one
    ("DX10", "81 127 16", 880.0, 2, False),
    ("DX10", "69 100", 440.0, 1, True),
]
ON, OFF = 60, 500
# DX10 and JX10 of mda-lv2 1.2.10 tune for 44.1 kHz whatever rate they are given (DX10
# retunes once a control changes, JX10 never): at 48 kHz they play 1.5 semitones sharp, in
# lv2run too. At 44.1 kHz their pitch is the note's.
SYNTH_RATE = 44100


def check_synths(dist, work, lv2run):
    """A note plays an mda synth at its pitch (the spectrum's peak) and it falls silent after
    the note off; the samples are lv2run's, given the same note events at the frames the
    engine plays them (the start of the frame after the message: fifo priming frames first)."""
    zv_out, ref_out = os.path.join(work, "zv.wav"), os.path.join(work, "ref.wav")
    for synth, words, hz, fifo, ascii in SYNTHS:
        w = words.split()
        off = " ".join([w[0], "0"] + w[2:])
        what = "%s note %s, fifo %d%s" % (synth, words, fifo, " ascii" if ascii else "")
        code, lines, err = zvhost(dist, work, [
            "new -zvdir %s/engines/lv2 -ninsig 0 -noutsig 2 -fifo %d -sr %d%s" % (
                dist, fifo, SYNTH_RATE, " -ascii" if ascii else ""),
            "send zv~ start %s%s" % (MDA, synth), "send note " + words, "run %d" % ON,
            "send note " + off, "run %d" % OFF, "send zv~ stop", "free"], None, zv_out)
        if code != 0 or any(l.startswith("error:") or " error " in l for l in lines):
            return "%s: zvhost failed (%d): %s %s" % (what, code, lines, err)
        channel = w[2] if len(w) > 2 else "1"
        why = reference_notes(lv2run, ref_out, MDA + synth, (ON + OFF) * BLOCK,
                              [(fifo * BLOCK, w[0], w[1], channel),
                               ((fifo + ON) * BLOCK, w[0], "0", channel)])
        if why:
            return why
        _, got = read_wav(zv_out)
        _, want = read_wav(ref_out)
        if len(got) != (ON + OFF) * BLOCK:
            return "%s: %d frames, not %d" % (what, len(got), (ON + OFF) * BLOCK)
        if not ascii:
            why = same_samples(got, want)
            if why:
                return "%s: not lv2run's samples: %s" % (what, why)
        start = (fifo + 20) * BLOCK
        stretch = [row[0] for row in got[start:start + 4096]]
        loud, peak = rms(got[start:start + 4096]), peak_hz(stretch, SYNTH_RATE)
        tail = rms(got[-20 * BLOCK:])
        if loud < 1e-3 or abs(peak - hz) > hz * 0.01 or tail > 1e-5:
            return "%s: rms %g, peak %d Hz (not %g), after the note off rms %g" % (what, loud, peak, hz, tail)
        print("  synth %-32s %speak %d Hz, silent after the note off" % (
            what, "lv2run's samples bit for bit, " if not ascii else "", peak))
    return None


def reference_notes(lv2run, out, uri, frames, notes):
    cmd = [lv2run, "-b", str(BLOCK), "-f", str(frames), "-r", str(SYNTH_RATE), "-o", out]
    for frame, pitch, velocity, channel in notes:
        cmd += ["-n", str(frame), pitch, velocity, channel]
    r = run(cmd + [uri])
    return None if r.returncode == 0 else "lv2run failed: %s" % r.stderr


def mda_presets(synth):
    """The synth's presets as mda-lv2 writes them: (label, {symbol: value}), by label."""
    with open(os.path.join(MDA_PRESETS, synth + "-presets.ttl")) as f:
        text = f.read()
    presets = []
    for block in text.split("a pset:Preset")[1:]:
        label = re.search(r'rdfs:label "([^"]*)"', block).group(1)
        values = dict(re.findall(r'lv2:symbol "([^"]+)" ;\s*pset:value ([-0-9.eE]+)', block))
        presets.append((label, {k: float(v) for k, v in values.items()}))
    return sorted(presets)


def params_of(lines):
    """{symbol: plain value} of the last "params" listing (each param's display)."""
    at = max(i for i, l in enumerate(lines) if l.startswith("out: anything params "))
    got = {}
    for l in lines[at + 1:]:
        if not l.startswith("out: anything param "):
            break
        w = l.split(" ")
        got[w[3]] = float(w[-2])
    return got


def check_presets(dist, work):
    """program N is the synth's N-th preset by label; save writes the state, load brings a
    changed control back, and the file is a preset that names the plug-in."""
    for synth, programs in (("DX10", (0, 5, 31)), ("JX10", (2,))):
        presets = mda_presets(synth)
        for n in programs:
            code, lines, err = zvhost(dist, work, [
                "new -zvdir %s/engines/lv2 -ninsig 0 -noutsig 2 -fifo 0" % dist,
                "send zv~ start %s%s" % (MDA, synth), "send program %d" % n, "send params",
                "run 1", "free"])
            label, values = presets[n]
            got = params_of(lines)
            wrong = [k for k, v in values.items() if abs(got.get(k, float("nan")) - v) > 1e-5]
            if code != 0 or wrong:
                return "%s program %d (%s): %s differ: %s %s" % (synth, n, label, wrong, lines, err)
        print("  presets: %s program %s is its preset by label (%s, ...)" % (
            synth, "/".join(map(str, programs)), presets[programs[0]][0]))
    for enc in ("", " -ascii"):
        state = os.path.join(work, "dx10 state.ttl")   # a space: one symbol all the same
        if os.path.exists(state):
            os.remove(state)
        code, lines, err = zvhost(dist, work, [
            "new -zvdir %s/engines/lv2 -ninsig 0 -noutsig 2 -fifo 0%s" % (dist, enc),
            "send zv~ start %sDX10" % MDA, "send set decay 0.2", "send setn Mod_Init 0.75",
            "send save \"%s\"" % state, "send set decay 0.9", "send set mod_init 0",
            "send get decay", "run 1",
            "send zv~ stop", "send zv~ start %sDX10" % MDA, "send load \"%s\"" % state,
            "send get decay", "send get mod_init", "run 1", "free"])
        shown = state.replace(" ", "_") if enc else state
        got = [l[len("out: anything "):] for l in lines
               if l.startswith(("out: anything param ", "out: anything saved", "out: anything loaded"))]
        name = "Mod_Init" if enc else "Mod Init"
        want = ["saved " + shown, "param decay Decay  0.9 0.9 0", "loaded " + shown,
                "param decay Decay  0.2 0.2 0", "param mod_init %s  0.75 0.75 0" % name]
        if code != 0 or got != want:
            return "save and load%s:\n  got  %s\n  want %s\n%s" % (enc, got, want, err)
        with open(state) as f:
            text = f.read()
        if "pset:Preset" not in text or "<%sDX10>" % MDA not in text:
            return "the saved state is no preset of DX10:\n" + text
    print("  presets: save, a change, load: the saved controls back, in both encodings")
    return None


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    dist, work, lv2_test_path = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
    lv2run = os.path.abspath(sys.argv[4])
    if shutil.which("lv2apply") is None:
        sys.exit("compare: no lv2apply (Debian: lilv-utils)")
    os.makedirs(work, exist_ok=True)
    failures = []
    for ascii in (False, True):
        for name, uri, controls, channels, fifo, block in CASES:
            why = compare_case(dist, work, lv2run, name, uri, controls, channels, fifo, block, ascii)
            if why:
                failures.append("%s (%s): %s" % (name, "ascii" if ascii else "binary", why))
    for why in (check_messages(dist, work), check_defaults(dist, work, lv2run),
                check_atom_ports(dist, work, lv2_test_path), check_synths(dist, work, lv2run),
                check_presets(dist, work)):
        if why:
            failures.append(why)
    for f in failures:
        print("FAIL " + f, file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
