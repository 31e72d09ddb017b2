/* An engine that runs one VST3 plug-in out of process: "zv~ start PLUGIN [CLASS]" loads
   it with its main buses at the object's channels; the messages reach its parameters,
   notes, programs, bypass and preset files while it runs, and its own parameter and
   latency changes come back as messages. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "vst3plugin.h"
#include "zvengine.h"

namespace {

using zve::Atom;
using zve::kBlockSize;
using zve::Message;

enum { EXIT_OK = 0, EXIT_FAIL = 1, EXIT_USAGE = 2 };

constexpr int kMidiChannels = 16;
constexpr int kMidiTop = 127; /* highest pitch and velocity */

struct engine {
    vst3_plugin *plugin = nullptr;
    std::vector<vst3_param> params; /* as the controller last declared them */
    int32_t latency = 0;            /* the last latency said, in samples */
    std::vector<Message> answers;   /* this block's message section */
    std::vector<vst3_change> changed;
};

Atom sym(const std::string &s)
{
    return Atom::symbol(s);
}

/* A parameter id as a symbol: a 32-bit id does not fit the wire's 32-bit floats. */
Atom id_atom(uint32_t id)
{
    return sym("#" + std::to_string(id));
}

/* The parameter an atom names: "#ID", a number that is an id, or a title (a '_' in the
   word also matches a space of the title, as ASCII engines write one); null if none. */
const vst3_param *find_param(const engine &e, const Atom &a)
{
    if (a.is_float()) {
        if (!(a.f >= 0 && a.f <= 4294967295.0) || a.f != floor(a.f))
            return nullptr;
        for (const vst3_param &p : e.params)
            if (p.id == (uint32_t)a.f)
                return &p;
        return nullptr;
    }
    const std::string &w = a.s;
    if (w.size() > 1 && w[0] == '#' && w.find_first_not_of("0123456789", 1) == std::string::npos) {
        unsigned long long id = strtoull(w.c_str() + 1, nullptr, 10);
        for (const vst3_param &p : e.params)
            if (p.id == id)
                return &p;
        return nullptr;
    }
    for (const vst3_param &p : e.params)
        if (p.title == w)
            return &p;
    for (const vst3_param &p : e.params) {
        std::string t = p.title;
        std::replace(t.begin(), t.end(), ' ', '_');
        if (t == w)
            return &p;
    }
    return nullptr;
}

/* The first parameter with a role (program change, bypass); null if none has it. */
const vst3_param *find_flagged(const engine &e, bool vst3_param::*flag)
{
    for (const vst3_param &p : e.params)
        if (p.*flag)
            return &p;
    return nullptr;
}

/* "param #ID TITLE UNITS NORMALIZED DISPLAY STEPS", at the normalized value v. */
Message param_message(engine &e, const vst3_param &p, double v)
{
    return {sym("param"),         id_atom(p.id),   sym(p.title),
            sym(p.units),         Atom::number(v), sym(vst3_plugin_display(e.plugin, p.id, v)),
            Atom::number(p.steps)};
}

/* The declared parameter with this id; null for one the controller does not list. */
const vst3_param *param_by_id(const engine &e, uint32_t id)
{
    for (const vst3_param &p : e.params)
        if (p.id == id)
            return &p;
    return nullptr;
}

/* A whole number within [lo, hi]. */
bool whole(const Atom &a, double lo, double hi)
{
    return a.is_float() && a.f >= lo && a.f <= hi && a.f == floor(a.f);
}

/* One forwarded message; its answers go to this block's section. */
void handle(engine &e, const Message &m)
{
    const std::string sel = m[0].is_symbol() ? m[0].s : "list";
    const size_t n = m.size();
    auto answer = [&](Message a) { e.answers.push_back(std::move(a)); };
    auto fail = [&](const char *what) { answer({sym("error"), sym(what), sym(sel)}); };

    if (sel == "params" && n == 1) {
        e.params = vst3_plugin_params(e.plugin);
        answer({sym("params"), Atom::number(e.params.size())});
        for (const vst3_param &p : e.params)
            answer(param_message(e, p, vst3_plugin_value(e.plugin, p.id)));
    } else if ((sel == "set" || sel == "setn") && n == 3 && m[2].is_float()) {
        const vst3_param *p = find_param(e, m[1]);
        if (!p)
            answer({sym("error"), sym("noparam"), sym(sel), m[1]});
        else if (p->read_only)
            answer({sym("error"), sym("readonly"), sym(sel), m[1]});
        else
            vst3_plugin_set(e.plugin, p->id,
                            sel == "set" ? vst3_plugin_normalized(e.plugin, p->id, m[2].f)
                                         : m[2].f);
    } else if (sel == "get" && n == 2) {
        const vst3_param *p = find_param(e, m[1]);
        if (!p)
            answer({sym("error"), sym("noparam"), sym(sel), m[1]});
        else
            answer(param_message(e, *p, vst3_plugin_value(e.plugin, p->id)));
    } else if (sel == "note" && (n == 3 || n == 4) && whole(m[1], 0, kMidiTop) &&
               whole(m[2], 0, kMidiTop) && (n == 3 || whole(m[3], 1, kMidiChannels))) {
        if (!vst3_plugin_takes_notes(e.plugin))
            fail("nonotes");
        else
            vst3_plugin_note(e.plugin, (int)m[1].f, (int)m[2].f, n == 4 ? (int)m[3].f - 1 : 0);
    } else if (sel == "program" && n == 2 && whole(m[1], 0, 1e9)) {
        const vst3_param *p = find_flagged(e, &vst3_param::program);
        if (!p)
            fail("noprograms");
        else if (m[1].f > p->steps)
            answer({sym("error"), sym("noprogram"), m[1], sym("programs"),
                    Atom::number(p->steps + 1)});
        else
            vst3_plugin_set(e.plugin, p->id, p->steps > 0 ? m[1].f / p->steps : 0);
    } else if (sel == "bypass" && n == 2 && whole(m[1], 0, 1)) {
        const vst3_param *p = find_flagged(e, &vst3_param::bypass);
        if (!p)
            fail("nobypass");
        else
            vst3_plugin_set(e.plugin, p->id, m[1].f);
    } else if ((sel == "save" || sel == "load") && n == 2 && m[1].is_symbol() && !m[1].s.empty()) {
        std::string err;
        bool ok = sel == "save" ? vst3_plugin_save(e.plugin, m[1].s, err)
                                : vst3_plugin_load(e.plugin, m[1].s, err);
        if (ok)
            answer({sym(sel == "save" ? "saved" : "loaded"), m[1]});
        else
            answer(zve::words("error", sel + ": " + err));
    } else if (sel == "params" || sel == "set" || sel == "setn" || sel == "get" || sel == "note" ||
               sel == "program" || sel == "bypass" || sel == "save" || sel == "load") {
        fail("badargs");
    } else {
        fail("unknown");
    }
}

/* After a block: the plug-in's own parameter changes and a new latency, as messages. */
void report_changes(engine &e)
{
    for (const vst3_change &c : e.changed) {
        const vst3_param *p = param_by_id(e, c.id);
        if (p)
            e.answers.push_back(param_message(e, *p, c.value));
        else
            e.answers.push_back({sym("param"), id_atom(c.id), Atom::number(c.value)});
    }
    int32_t latency = vst3_plugin_latency(e.plugin);
    if (latency != e.latency) {
        e.latency = latency;
        e.answers.push_back({sym("latency"), Atom::number(latency)});
    }
}

/* The stream's output on a descriptor of its own; standard output then goes to standard
   error, so that a plug-in that prints cannot break the stream. null when it cannot be
   had (the stream then uses stdout). */
FILE *wire_output()
{
#ifdef _WIN32
    int fd = _dup(1);
    if (fd < 0)
        return nullptr;
    _setmode(fd, _O_BINARY);
    _dup2(2, 1);
    SetStdHandle(STD_OUTPUT_HANDLE,
                 GetStdHandle(STD_ERROR_HANDLE)); /* for plug-ins' own runtimes */
    return _fdopen(fd, "wb");
#else
    int fd = dup(1);
    if (fd < 0)
        return nullptr;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    dup2(2, 1);
    return fdopen(fd, "wb");
#endif
}

/* The plug-in and the class the start words name; err set when it cannot run. */
bool load(engine &e, const zve::Options &o, std::string &err)
{
    if (o.extra.empty()) {
        err = "no plug-in given: zv~ start PLUGIN [CLASS]";
        return false;
    }
    if (!(o.sample_rate > 0)) {
        err = "no sample rate: a plug-in runs at a rate above 0";
        return false;
    }
    /* the class may come as one word or as several (a name with spaces, unquoted) */
    std::string cls;
    for (size_t i = 1; i < o.extra.size(); i++)
        cls += (i > 1 ? " " : "") + o.extra[i];
    e.plugin = vst3_plugin_new(o.extra[0], cls, o.sample_rate, o.in_channels, o.out_channels, err);
    if (!e.plugin)
        return false;
    e.params = vst3_plugin_params(e.plugin);
    e.latency = vst3_plugin_latency(e.plugin);
    return true;
}

/* A plug-in that could not be loaded: the reason once, then silence for every frame
   until the object stops the engine, so that the object neither waits nor breaks. */
int run_silent(zve::Stream &stream, const zve::Options &o, const std::string &err)
{
    fprintf(stderr, "zvvst3: %s\n", err.c_str());
    if (!stream.write_opening({zve::words("error", err)}))
        return EXIT_FAIL;
    std::vector<float> in((size_t)o.in_channels * kBlockSize),
        out((size_t)o.out_channels * kBlockSize);
    std::vector<Message> received;
    while (stream.read_block(received, in.data()))
        if (!stream.write_block(out.data(), {}))
            break;
    return EXIT_FAIL;
}

int run(const zve::Options &o, FILE *wire)
{
    engine e;
    std::string err;
    zve::Stream stream(stdin, wire, o.encoding, o.in_channels, o.out_channels);
    if (!load(e, o, err))
        return run_silent(stream, o, err);
    int status = EXIT_OK;
    if (stream.write_opening(
            {{sym("plugin"), sym(vst3_plugin_name(e.plugin)), sym(vst3_plugin_vendor(e.plugin)),
              sym(vst3_plugin_version(e.plugin))},
             {sym("latency"), Atom::number(e.latency)},
             {sym("params"), Atom::number(e.params.size())}})) {
        std::vector<float> in((size_t)o.in_channels * kBlockSize),
            out((size_t)o.out_channels * kBlockSize);
        std::vector<Message> received;
        while (stream.read_block(received, in.data())) {
            e.answers.clear();
            for (const Message &m : received)
                handle(e, m);
            vst3_plugin_process(e.plugin, in.data(), out.data(), e.changed);
            report_changes(e);
            if (!stream.write_block(out.data(), e.answers))
                break; /* the object has stopped reading: the run is over */
        }
        if (stream.malformed()) {
            fprintf(stderr, "zvvst3: malformed input stream\n");
            status = EXIT_FAIL;
        }
    }
    vst3_plugin_free(e.plugin);
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    zve::Options o;
    std::string err;
    if (!zve::parse_args(argc, argv, o, err)) {
        fprintf(stderr, "zvvst3: %s\n", err.c_str());
        return EXIT_USAGE;
    }
    zve::set_binary_stdio();
    FILE *wire = wire_output();
    int status = run(o, wire ? wire : stdout);
    if (wire)
        fclose(wire);
    return status;
}
