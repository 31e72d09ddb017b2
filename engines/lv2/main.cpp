/* An engine that runs one LV2 plug-in out of process: "zv~ start URI [SYMBOL VALUE]..."
   loads it with those control values; signal inlet i feeds its i-th audio input, its i-th
   audio output feeds signal outlet i; "set SYMBOL VALUE", "get SYMBOL" and "ports" reach
   its controls while it runs. */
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

struct engine {
    lv2_plugin *plugin = nullptr;
    std::vector<lv2_port *> audio_in, audio_out; /* in index order: inlet / outlet i */
    std::vector<Message> answers;                /* this block's message section */
};

Atom sym(const std::string &s)
{
    return Atom::symbol(s);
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
    if (sel == "ports" && m.size() == 1) {
        answer_ports(e, nin, nout);
    } else if ((sel == "set" && m.size() == 3 && m[1].is_symbol() && m[2].is_float()) ||
               (sel == "get" && m.size() == 2 && m[1].is_symbol())) {
        lv2_port *port = lv2_plugin_control(e.plugin, m[1].s);
        if (!port || (sel == "set" && !port->input))
            e.answers.push_back({sym("error"), sym("noport"), m[1]});
        else if (sel == "set")
            port->value = (float)m[2].f;
        else
            e.answers.push_back({sym("value"), m[1], Atom::number(port->value)});
    } else if (sel == "set" || sel == "get" || sel == "ports") {
        e.answers.push_back({sym("error"), sym("badargs"), sym(sel)});
    } else {
        e.answers.push_back({sym("error"), sym("unknown"), sym(sel)});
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
    for (lv2_port &p : lv2_plugin_ports(e.plugin))
        if (p.kind == lv2_kind::audio)
            (p.input ? e.audio_in : e.audio_out).push_back(&p);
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
        Message m = {sym("error")};
        for (size_t at = 0, end; at < err.size(); at = end + 1) {
            end = std::min(err.find(' ', at), err.size());
            m.push_back(sym(err.substr(at, end - at))); /* words: no '_' for spaces in ASCII */
        }
        stream.write_opening({m});
        lv2_plugin_free(e.plugin);
        return EXIT_FAIL;
    }
    const int nin = o.in_channels, nout = o.out_channels;
    int status = EXIT_OK;
    if (stream.write_opening({{sym("ready"), sym(o.extra[0]), Atom::number(e.audio_in.size()),
                               Atom::number(e.audio_out.size())}})) {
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
