/* An engine that runs one LV2 plug-in out of process: "zv~ start URI [SYMBOL VALUE]..."
   loads it with those control values; signal inlet i feeds its i-th audio input, its i-th
   audio output feeds signal outlet i. While it runs it takes the messages the VST3 engine
   takes, in the same words with the same answers (its control ports are the parameters,
   its presets the programs, its state the preset files), and "ports". */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lv2plugin.h"
#include "zvengine.h"

namespace {

using zve::Atom;
using zve::kBlockSize;
using zve::Message;

enum { EXIT_OK = 0, EXIT_FAIL = 1, EXIT_USAGE = 2 };

constexpr int kMidiChannels = 16;
constexpr int kMidiTop = 127; /* highest pitch and velocity */

struct engine {
    lv2_plugin *plugin = nullptr;
    std::vector<lv2_port *> audio_in, audio_out; /* in index order: inlet / outlet i */
    std::vector<lv2_port *> params;              /* the control ports, in index order */
    long latency = 0;                            /* the last latency said, in samples */
    std::vector<Message> answers;                /* this block's message section */
};

Atom sym(const std::string &s)
{
    return Atom::symbol(s);
}

/* A whole number within [lo, hi]. */
bool whole(const Atom &a, double lo, double hi)
{
    return a.is_float() && a.f >= lo && a.f <= hi && a.f == floor(a.f);
}

/* The parameter an atom names: its symbol, its name (a '_' in the word also matches a
   space of the name, as ASCII engines write one), "#INDEX" or a number that is its port
   index; null if no control port is named so. */
lv2_port *find_param(const engine &e, const Atom &a)
{
    long index = -1;
    if (a.is_float()) {
        if (!whole(a, 0, 4294967295.0))
            return nullptr;
        index = (long)a.f;
    } else if (a.s.size() > 1 && a.s[0] == '#' &&
               a.s.find_first_not_of("0123456789", 1) == std::string::npos) {
        index = strtol(a.s.c_str() + 1, nullptr, 10);
    }
    if (index >= 0 || a.is_float()) {
        for (lv2_port *p : e.params)
            if ((long)p->index == index)
                return p;
        return nullptr;
    }
    for (lv2_port *p : e.params)
        if (p->symbol == a.s)
            return p;
    for (lv2_port *p : e.params)
        if (p->name == a.s)
            return p;
    for (lv2_port *p : e.params) {
        std::string t = p->name;
        std::replace(t.begin(), t.end(), ' ', '_');
        if (t == a.s)
            return p;
    }
    return nullptr;
}

/* The value within the port's range as 0 to 1 (0 for a port without one). */
double normalized(const lv2_port &p)
{
    if (!(p.max > p.min))
        return 0;
    return std::clamp(((double)p.value - p.min) / ((double)p.max - p.min), 0.0, 1.0);
}

/* What a value shows as: its label, On/Off for a toggle, else the number. */
std::string display(const lv2_port &p)
{
    for (const auto &point : p.points)
        if (point.first == p.value)
            return point.second;
    if (p.toggled)
        return p.value > 0 ? "On" : "Off";
    char text[32];
    snprintf(text, sizeof text, "%g", (double)p.value);
    return text;
}

/* "param SYMBOL NAME UNITS NORMALIZED DISPLAY STEPS", as the VST3 engine lists one. */
Message param_message(const lv2_port &p)
{
    return {sym("param"),
            sym(p.symbol),
            sym(p.name),
            sym(p.units),
            Atom::number(normalized(p)),
            sym(display(p)),
            Atom::number(p.steps)};
}

/* A whole word as a number: the object writes floats with "%f" and longs as integers. */
bool word_number(const std::string &w, float &out)
{
    char *end;
    double v = strtod(w.c_str(), &end);
    if (w.empty() || *end != '\0' || !isfinite(v))
        return false;
    out = (float)v;
    return true;
}

const char *kind_name(lv2_kind k)
{
    switch (k) {
    case lv2_kind::audio:
        return "audio";
    case lv2_kind::control:
        return "control";
    case lv2_kind::atom:
        return "atom";
    case lv2_kind::cv:
        return "cv";
    case lv2_kind::none:
        break;
    }
    return "none";
}

/* The start words after the URI: SYMBOL VALUE pairs for control inputs; err set on a
   bad one. */
bool apply_start_values(engine &e, const std::vector<std::string> &words, std::string &err)
{
    if ((words.size() - 1) % 2 != 0) {
        err = "a control symbol without its value: " + words.back();
        return false;
    }
    for (size_t i = 1; i + 1 < words.size(); i += 2) {
        lv2_port *port = lv2_plugin_control(e.plugin, words[i]);
        float v;
        if (!port || !port->input) {
            err = "no control input " + words[i];
            return false;
        }
        if (!word_number(words[i + 1], v)) {
            err = "not a number for " + words[i] + ": " + words[i + 1];
            return false;
        }
        port->value = v;
    }
    return true;
}

/* "port SYMBOL KIND in|out" plus the value of a control port, or for an audio port the
   signal inlet or outlet it is wired to (counted from 1; 0: none, it gets silence). */
void answer_ports(engine &e, int nin, int nout)
{
    int ins = 0, outs = 0;
    for (const lv2_port &p : lv2_plugin_ports(e.plugin)) {
        Message m = {sym("port"), sym(p.symbol), sym(kind_name(p.kind)),
                     sym(p.input ? "in" : "out")};
        if (p.kind == lv2_kind::control) {
            m.push_back(Atom::number(p.value));
        } else if (p.kind == lv2_kind::audio) {
            int ch = p.input ? ++ins : ++outs;
            m.push_back(Atom::number(ch <= (p.input ? nin : nout) ? ch : 0));
        }
        e.answers.push_back(std::move(m));
    }
}

/* One forwarded message; its answers go to this block's section. */
void handle(engine &e, const Message &m, int nin, int nout)
{
    const std::string sel = m[0].is_symbol() ? m[0].s : "list";
    const size_t n = m.size();
    auto answer = [&](Message a) { e.answers.push_back(std::move(a)); };
    auto fail = [&](const char *what) { answer({sym("error"), sym(what), sym(sel)}); };

    if (sel == "params" && n == 1) {
        answer({sym("params"), Atom::number(e.params.size())});
        for (const lv2_port *p : e.params)
            answer(param_message(*p));
    } else if ((sel == "set" || sel == "setn") && n == 3 && m[2].is_float()) {
        lv2_port *p = find_param(e, m[1]);
        if (!p)
            answer({sym("error"), sym("noparam"), sym(sel), m[1]});
        else if (!p->input)
            answer({sym("error"), sym("readonly"), sym(sel), m[1]});
        else if (sel == "set")
            p->value = p->max > p->min ? std::clamp((float)m[2].f, p->min, p->max) : (float)m[2].f;
        else
            p->value = p->min + (float)std::clamp(m[2].f, 0.0, 1.0) * (p->max - p->min);
    } else if (sel == "get" && n == 2) {
        const lv2_port *p = find_param(e, m[1]);
        if (!p)
            answer({sym("error"), sym("noparam"), sym(sel), m[1]});
        else
            answer(param_message(*p));
    } else if (sel == "note" && (n == 3 || n == 4) && whole(m[1], 0, kMidiTop) &&
               whole(m[2], 0, kMidiTop) && (n == 3 || whole(m[3], 1, kMidiChannels))) {
        if (!lv2_plugin_takes_notes(e.plugin))
            fail("nonotes");
        else
            lv2_plugin_note(e.plugin, (int)m[1].f, (int)m[2].f, n == 4 ? (int)m[3].f - 1 : 0);
    } else if (sel == "program" && n == 2 && whole(m[1], 0, 1e9)) {
        const size_t count = lv2_plugin_preset_count(e.plugin);
        std::string err;
        if (count == 0)
            fail("noprograms");
        else if (m[1].f >= (double)count)
            answer({sym("error"), sym("noprogram"), m[1], sym("programs"), Atom::number(count)});
        else if (!lv2_plugin_preset(e.plugin, (size_t)m[1].f, err))
            answer(zve::words("error", "program: " + err));
    } else if (sel == "bypass" && n == 2 && whole(m[1], 0, 1)) {
        lv2_port *enabled = lv2_plugin_enabled_port(e.plugin);
        if (!enabled)
            fail("nobypass");
        else
            enabled->value = m[1].f > 0 ? 0.0f : 1.0f;
    } else if ((sel == "save" || sel == "load") && n == 2 && m[1].is_symbol() && !m[1].s.empty()) {
        std::string err;
        bool ok = sel == "save" ? lv2_plugin_save(e.plugin, m[1].s, err)
                                : lv2_plugin_load(e.plugin, m[1].s, err);
        if (ok)
            answer({sym(sel == "save" ? "saved" : "loaded"), m[1]});
        else
            answer(zve::words("error", sel + ": " + err));
    } else if (sel == "ports" && n == 1) {
        answer_ports(e, nin, nout);
    } else if (sel == "params" || sel == "set" || sel == "setn" || sel == "get" || sel == "note" ||
               sel == "program" || sel == "bypass" || sel == "save" || sel == "load" ||
               sel == "ports") {
        fail("badargs");
    } else {
        fail("unknown");
    }
}

/* After a block: a new latency, as the VST3 engine says one. */
void report_latency(engine &e)
{
    const lv2_port *p = lv2_plugin_latency_port(e.plugin);
    long latency = p ? lrintf(p->value) : 0;
    if (latency != e.latency) {
        e.latency = latency;
        e.answers.push_back({sym("latency"), Atom::number((double)latency)});
    }
}

/* Inlets into the plug-in's audio inputs (silence past the last inlet), one run, its
   audio outputs into the outlets (silence past the last output). */
void process(engine &e, const std::vector<float> &in, int nin, std::vector<float> &out, int nout)
{
    for (size_t i = 0; i < e.audio_in.size(); i++) {
        float *dst = e.audio_in[i]->samples.data();
        if ((int)i < nin)
            std::copy_n(&in[i * kBlockSize], kBlockSize, dst);
        else
            std::fill_n(dst, kBlockSize, 0.0f);
    }
    lv2_plugin_run(e.plugin);
    report_latency(e);
    std::fill(out.begin(), out.end(), 0.0f);
    for (size_t i = 0; i < e.audio_out.size() && (int)i < nout; i++)
        std::copy_n(e.audio_out[i]->samples.data(), kBlockSize, &out[i * kBlockSize]);
}

/* Loads the plug-in the start words name; err set when it cannot run. */
bool load(engine &e, const zve::Options &o, std::string &err)
{
    if (o.extra.empty()) {
        err = "no plug-in given: zv~ start URI [SYMBOL VALUE]...";
        return false;
    }
    if (!(o.sample_rate > 0)) {
        err = "no sample rate: a plug-in runs at a rate above 0";
        return false;
    }
    e.plugin = lv2_plugin_new(o.extra[0], o.sample_rate, err);
    if (!e.plugin)
        return false;
    for (lv2_port &p : lv2_plugin_ports(e.plugin)) {
        if (p.kind == lv2_kind::audio)
            (p.input ? e.audio_in : e.audio_out).push_back(&p);
        else if (p.kind == lv2_kind::control)
            e.params.push_back(&p);
    }
    const lv2_port *latency = lv2_plugin_latency_port(e.plugin);
    e.latency = latency ? lrintf(latency->value) : 0;
    return apply_start_values(e, o.extra, err);
}

int run(const zve::Options &o)
{
    engine e;
    std::string err;
    zve::Stream stream(stdin, stdout, o.encoding, o.in_channels, o.out_channels);
    if (!load(e, o, err)) {
        /* said on both paths: the patch gets a message, the console the reason */
        fprintf(stderr, "zvlv2: %s\n", err.c_str());
        stream.write_opening({zve::words("error", err)});
        lv2_plugin_free(e.plugin);
        return EXIT_FAIL;
    }
    const int nin = o.in_channels, nout = o.out_channels;
    int status = EXIT_OK;
    if (stream.write_opening({{sym("ready"), sym(o.extra[0]), Atom::number(e.audio_in.size()),
                               Atom::number(e.audio_out.size())},
                              {sym("plugin"), sym(lv2_plugin_name(e.plugin)),
                               sym(lv2_plugin_author(e.plugin)), sym(lv2_plugin_version(e.plugin))},
                              {sym("latency"), Atom::number((double)e.latency)},
                              {sym("params"), Atom::number(e.params.size())}})) {
        std::vector<float> in((size_t)nin * kBlockSize), out((size_t)nout * kBlockSize);
        std::vector<Message> received;
        while (stream.read_block(received, in.data())) {
            e.answers.clear();
            for (const Message &m : received)
                handle(e, m, nin, nout);
            process(e, in, nin, out, nout);
            if (!stream.write_block(out.data(), e.answers))
                break; /* the object has stopped reading: the run is over */
        }
        if (stream.malformed()) {
            fprintf(stderr, "zvlv2: malformed input stream\n");
            status = EXIT_FAIL;
        }
    }
    lv2_plugin_free(e.plugin);
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    zve::Options o;
    std::string err;
    if (!zve::parse_args(argc, argv, o, err)) {
        fprintf(stderr, "zvlv2: %s\n", err.c_str());
        return EXIT_USAGE;
    }
    zve::set_binary_stdio();
    return run(o);
}
