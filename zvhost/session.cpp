/* The commands of a script, run against the host runtime: the object's birth and death,
   messages from the main thread, compiling the audio chain and the audio runs. */
#include "session.h"

#include <stdlib.h>
#include <string.h>

#include "output.h"
#include "progress.h"

void session_init(session &s, const zvhost_options &opt, t_class *cls)
{
    s.opt = &opt;
    s.cls = cls;
    s.x = nullptr;
    s.line = 0;
    s.sr = opt.sr;
    s.run_blocks = 0;
    s.out_mismatch = false;
    s.out_given_up = false;
    s.failed = false;
    s.engine_faults = 0;
    s.stopped = false;
    s.jack = nullptr;
    s.recompile = false;
    audiofile_init(s.files, opt.vector);
}

int session_open_input(session &s, std::string &err)
{
    if (s.opt->in_path.empty())
        return 1;
    return audiofile_open_in(s.files, s.opt->in_path.c_str(), s.opt->sr, err);
}

/* The atoms that script words stand for; symbols are interned. */
static std::vector<t_atom> to_atoms(std::vector<script_word>::const_iterator from,
                                    std::vector<script_word>::const_iterator to)
{
    std::vector<t_atom> atoms;
    for (; from != to; ++from) {
        script_value v = script_value_of(*from);
        t_atom a;
        switch (v.type) {
        case SCRIPT_LONG:
            a.a_type = A_LONG;
            a.a_w.w_long = v.l;
            break;
        case SCRIPT_FLOAT:
            a.a_type = A_FLOAT;
            a.a_w.w_float = v.f;
            break;
        default:
            a.a_type = A_SYM;
            a.a_w.w_sym = gensym(from->text.c_str());
            break;
        }
        atoms.push_back(a);
    }
    return atoms;
}

/* Waits for a run, runbg's included, showing progress on long ones. */
static void join_run(session &s)
{
    std::string why;
    if (s.jack && !jackdriver_join(*s.jack, why)) {
        output_error(s.line, "%s", why.c_str());
        s.failed = s.stopped = true;
    }
    if (hostrt_audio_running())
        progress_join(s.run_blocks, s.opt->vector, s.sr, s.opt->realtime);
    else
        hostrt_audio_join();
    if (s.files.out_failures > 0 && !s.failed) {
        output_error(s.line, "cannot write %s: %s", s.opt->out_path.c_str(),
                     audiofile_strerror(s.files.out).c_str());
        s.failed = true;
    }
}

/* The number after label in text, or 0 without one. */
static int64_t figure_after(const std::string &text, const char *label)
{
    size_t at = text.find(label);
    return at == std::string::npos ? 0 : strtoll(text.c_str() + at + strlen(label), nullptr, 10);
}

/* Adds the object's failed starts and runs ended by a fault, from the figures its
   "zv~ status" reports, to the session's; the report itself is not printed. */
static void count_engine_faults(session &s)
{
    std::string text;
    output_keep_posts("zv~ status:", &text);
    t_atom word;
    word.a_type = A_SYM;
    word.a_w.w_sym = gensym("status");
    hostrt_object_send(s.x, gensym("zv~"), 1, &word);
    output_keep_posts(nullptr, nullptr);
    s.engine_faults +=
        figure_after(text, "failed starts: ") + figure_after(text, "runs ended by a fault: ");
}

static void free_object(session &s)
{
    join_run(s);
    count_engine_faults(s);
    hostrt_object_free(s.x);
    s.x = nullptr;
}

static void compile(session &s)
{
    s.recompile = false;
    if (!hostrt_dsp(s.x, s.opt->vector))
        output_error(s.line, "note: the object registered no perform routine");
}

/* The --out file takes its channel count from the first object run with signal outlets:
   a channel per signal outlet, or as many as a multichannel outlet has (as compiled). */
static void prepare_output(session &s)
{
    if (s.opt->out_path.empty() || s.out_given_up)
        return;
    long ins = 0, channels = 0;
    int outlets = 0, msgs = 0;
    hostrt_object_counts(s.x, &ins, &outlets, &msgs);
    hostrt_object_channels(s.x, &ins, &channels);
    int outs = (int)channels;
    if (!s.files.out) {
        if (outs <= 0)
            return; /* nothing to write yet */
        std::string err;
        if (!audiofile_open_out(s.files, s.opt->out_path.c_str(), outs, s.opt->sr, err)) {
            output_error(s.line, "%s", err.c_str());
            s.out_given_up = true;
            s.failed = true;
        }
        return;
    }
    if (outs != s.files.out_channels && !s.out_mismatch) {
        if (outs == outlets)
            output_error(s.line,
                         "note: the object has %d signal outlets, %s has %d channels: "
                         "extra outlets are dropped, missing ones written as silence",
                         outs, s.opt->out_path.c_str(), s.files.out_channels);
        else
            output_error(s.line,
                         "note: the object has %d output channels, %s has %d: "
                         "extra channels are dropped, missing ones written as silence",
                         outs, s.opt->out_path.c_str(), s.files.out_channels);
        s.out_mismatch = true;
    }
}

static int start_run(session &s, int64_t blocks, std::string &err)
{
    join_run(s);
    if (!hostrt_dsp_compiled(s.x) || s.recompile)
        compile(s);
    s.recompile = false;
    prepare_output(s);
    hostrt_run run;
    run.blocks = blocks;
    run.vector = s.opt->vector;
    run.realtime = s.opt->realtime ? 1 : 0;
    run.host_ins = -1; /* the object's own signal inlets and outlets */
    run.host_outs = -1;
    run.fill_inputs = s.files.in ? audiofile_fill : nullptr;
    run.take_outputs = s.files.out ? audiofile_take : nullptr;
    run.ctx = &s.files;
    if (s.jack) {
        std::string why;
        if (!jackdriver_start(*s.jack, s.x, run, s.files, why)) {
            output_error(s.line, "%s", why.c_str());
            s.failed = s.stopped = true; /* not the script's fault: status 1 */
            return 1;
        }
    } else if (!hostrt_audio_start(&run)) {
        err = "the audio thread is busy";
        return 0;
    }
    s.run_blocks = blocks;
    return 1;
}

int session_do(session &s, const script_command &cmd, long line, std::string &err)
{
    s.line = line;
    if (script_needs_object(cmd.op) && !s.x) {
        err = std::string(script_op_name(cmd.op)) + ": there is no object (new makes one)";
        return 0;
    }
    switch (cmd.op) {
    case SCRIPT_BLANK:
        return 1;
    case SCRIPT_NEW: {
        if (s.x)
            free_object(s);
        /* a first word that names a class of the module (mcs.zv~) chooses it */
        t_class *cls = s.cls;
        auto from = cmd.args.begin();
        if (from != cmd.args.end() && !from->quoted && hostrt_class_find(from->text.c_str()))
            cls = hostrt_class_find((from++)->text.c_str());
        std::vector<t_atom> atoms = to_atoms(from, cmd.args.end());
        s.x = hostrt_object_new(cls, (long)atoms.size(), atoms.data());
        if (!s.x) {
            err = "new: the object could not be created";
            return 0;
        }
        /* the cord into the first inlet carries the --in file's channels: an object
           that takes multichannel cords gets them all */
        if (s.files.in)
            hostrt_set_inlet_channels(s.x, 0, s.files.in_channels);
        s.recompile = false;
        long ins = 0;
        int outs = 0, msgs = 0;
        hostrt_object_counts(s.x, &ins, &outs, &msgs);
        output_line("new: inlets " + std::to_string(ins) + " signal-outlets " +
                    std::to_string(outs) + " message-outlets " + std::to_string(msgs));
        break;
    }
    case SCRIPT_SEND: {
        std::vector<t_atom> atoms = to_atoms(cmd.args.begin() + 1, cmd.args.end());
        t_symbol *sel = gensym(cmd.args[0].text.c_str());
        if (!hostrt_object_send(s.x, sel, (long)atoms.size(), atoms.data()))
            output_error(s.line, "note: the object has no method for \"%s\"", sel->s_name);
        break;
    }
    case SCRIPT_RUN:
        if (!start_run(s, cmd.count, err))
            return 0;
        join_run(s);
        break;
    case SCRIPT_RUNBG:
        if (!start_run(s, cmd.count, err))
            return 0;
        break;
    case SCRIPT_JOIN:
        join_run(s);
        break;
    case SCRIPT_DSP:
        join_run(s);
        compile(s);
        break;
    case SCRIPT_SLEEP:
        hostrt_sleep_ms((long)cmd.count);
        break;
    case SCRIPT_FREE:
        free_object(s);
        break;
    case SCRIPT_SR: /* as a host whose audio settings change: the chain is compiled again */
        if (s.jack && cmd.rate != s.sr) {
            char text[128];
            snprintf(text, sizeof text, "sr: the JACK server sets the rate: %g Hz", s.sr);
            err = text;
            return 0;
        }
        join_run(s);
        s.sr = cmd.rate;
        hostrt_set_sr((float)cmd.rate);
        if (s.x)
            compile(s);
        break;
    case SCRIPT_LOADBANG: /* to every object there is, as a patch that has loaded */
        if (s.x)
            hostrt_object_loadbang(s.x);
        break;
    case SCRIPT_OUTLETS:
        output_outlets(s.x);
        break;
    case SCRIPT_INCHANS: /* a patch edit: the chain is compiled again before the next run */
        join_run(s);
        hostrt_set_inlet_channels(s.x, 0, (long)cmd.count);
        s.recompile = true;
        break;
    }
    /* the messages this command caused are printed before the next one runs */
    if (!hostrt_audio_running())
        hostrt_clocks_wait_idle();
    return 1;
}

void session_end(session &s)
{
    s.line = 0;
    if (s.x)
        free_object(s);
    else
        join_run(s);
    audiofile_close(s.files);
}
