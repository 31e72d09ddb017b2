/* The top level of zvhost: signals, the script file, the runtime and the module, the
   command loop (or the --check listing) and the checks that decide the exit status. */
#include "zvhost.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include "hostrt.h"
#include "output.h"
#include "script.h"
#include "session.h"
#include "utf8.h"

static volatile sig_atomic_t interrupted = 0; /* SIGINT came: stop after this command */

/* [signal handler] */
static void on_interrupt(int)
{
    interrupted = 1;
}

static void install_signals(void)
{
#ifdef _WIN32
    signal(SIGINT, on_interrupt);
#else
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; /* no restart: a script read from a terminal stops waiting */
    sigaction(SIGINT, &sa, nullptr);
    /* A write to an engine that has gone fails with EPIPE, as it does on Windows,
       instead of ending the host. Engines are spawned with default dispositions. */
    signal(SIGPIPE, SIG_IGN);
#endif
}

/* The next script line, unless SIGINT came before or during its reading. */
static bool next_line(FILE *f, std::string &line)
{
    return !interrupted && script_read_line(f, line) && !interrupted;
}

/* How --check shows a word: its atom type and value, symbols quoted. */
static std::string describe_word(const script_word &w)
{
    script_value v = script_value_of(w);
    char num[64];
    switch (v.type) {
    case SCRIPT_LONG:
        snprintf(num, sizeof num, "long:%lld", (long long)v.l);
        return num;
    case SCRIPT_FLOAT:
        snprintf(num, sizeof num, "float:%g", v.f);
        return num;
    default:
        break;
    }
    std::string t = "symbol:\"";
    for (char c : w.text) {
        if (c == '"' || c == '\\')
            t += '\\';
        t += c;
    }
    return t + '"';
}

/* --check: every command listed as "LINE: NAME ARGS", nothing loaded or run. */
static int check_script(FILE *f, const char *name)
{
    std::string line, err;
    script_command cmd;
    bool have_object = false;
    for (long n = 1; next_line(f, line); n++) {
        if (!script_parse(line, cmd, err)) {
            output_error(n, "%s", err.c_str());
            return ZVHOST_EXIT_USAGE;
        }
        if (cmd.op == SCRIPT_BLANK)
            continue;
        if (script_needs_object(cmd.op) && !have_object) {
            output_error(n, "%s: there is no object (new makes one)", script_op_name(cmd.op));
            return ZVHOST_EXIT_USAGE;
        }
        have_object = cmd.op == SCRIPT_NEW || (have_object && cmd.op != SCRIPT_FREE);
        std::string text = std::to_string(n) + ": " + script_op_name(cmd.op);
        bool counted = cmd.op == SCRIPT_RUN || cmd.op == SCRIPT_RUNBG || cmd.op == SCRIPT_SLEEP ||
                       cmd.op == SCRIPT_INCHANS;
        if (counted) {
            text += ' ' + std::to_string(cmd.count);
        } else if (cmd.op == SCRIPT_SR) {
            char rate[64];
            snprintf(rate, sizeof rate, " %g", cmd.rate);
            text += rate;
        } else
            for (const script_word &w : cmd.args)
                text += ' ' + describe_word(w);
        output_line(text);
    }
    if (interrupted)
        return ZVHOST_EXIT_INTERRUPTED;
    if (ferror(f)) {
        output_error(0, "cannot read %s: %s", name, strerror(errno));
        return ZVHOST_EXIT_USAGE;
    }
    return ZVHOST_EXIT_OK;
}

/* The command loop; ZVHOST_EXIT_OK, or the status a script error or SIGINT gives. */
static int run_script(session &s, FILE *f, const char *name)
{
    std::string line, err;
    script_command cmd;
    for (long n = 1; next_line(f, line); n++) {
        if (!script_parse(line, cmd, err) || !session_do(s, cmd, n, err)) {
            output_error(n, "%s", err.c_str());
            return ZVHOST_EXIT_USAGE;
        }
        if (s.stopped)
            return ZVHOST_EXIT_OK; /* s.failed gives the status */
    }
    if (interrupted) {
        output_error(0, "interrupted");
        return ZVHOST_EXIT_INTERRUPTED;
    }
    if (ferror(f)) {
        output_error(0, "cannot read %s: %s", name, strerror(errno));
        return ZVHOST_EXIT_USAGE;
    }
    return ZVHOST_EXIT_OK;
}

/* Loads the module into the started runtime: its class zv~, or null after printing why. */
static t_class *load_class(const zvhost_options &opt)
{
    char why[1024] = "";
    if (!hostrt_load_module(opt.module.c_str(), why, sizeof why)) {
        output_error(0, "cannot load module %s: %s", opt.module.c_str(), why);
        return nullptr;
    }
    t_class *cls = hostrt_class_find("zv~");
    if (!cls)
        output_error(0, "module %s registers no class zv~", opt.module.c_str());
    return cls;
}

/* Loads the module into the started runtime and runs the script; the status so far. */
static int host_script(const zvhost_options &opt, jackdriver *jack, FILE *f, const char *name)
{
    t_class *cls = load_class(opt);
    if (!cls)
        return ZVHOST_EXIT_USAGE;
    session s;
    session_init(s, opt, cls);
    s.jack = jack;
    std::string err;
    int status = ZVHOST_EXIT_OK;
    if (!session_open_input(s, err)) {
        output_error(0, "%s", err.c_str());
        status = ZVHOST_EXIT_USAGE;
    } else {
        status = run_script(s, f, name);
    }
    session_end(s);
    if (!opt.out_path.empty() && !s.files.out_created && !s.failed)
        output_error(0, "note: no run had signal outlets: %s not written", opt.out_path.c_str());
    if (s.failed && status == ZVHOST_EXIT_OK)
        status = ZVHOST_EXIT_FAULT;
    if (s.engine_faults > 0 && status == ZVHOST_EXIT_OK)
        status = ZVHOST_EXIT_ENGINE;
    return status;
}

/* Stops the runtime and applies the checks of the exit status to the status so far: a
   block the host allocator still holds, a "host: ..." line or an allocator fault, or a
   JACK server that was lost, make it 1 (over an engine's fault too). */
static int end_runtime(int status, bool lost)
{
    hostrt_shutdown();
    long held = hostrt_alloc_held();
    if (held > 0)
        output_line("host: " + std::to_string(held) + " blocks not freed");
    bool faults = held > 0 || output_faults() > 0 || hostrt_alloc_faults() > 0 || lost;
    if (faults && (status == ZVHOST_EXIT_OK || status == ZVHOST_EXIT_ENGINE))
        status = ZVHOST_EXIT_FAULT;
    return status;
}

static void print_method(void *ctx, const char *name, long type)
{
    (void)ctx;
    std::string kind = type == A_GIMME  ? "A_GIMME"
                       : type == A_CANT ? "A_CANT"
                                        : std::to_string(type);
    output_line(std::string("method: ") + name + " " + kind);
}

/* An attribute as the inspector lists it; "read-only" when messages cannot set it. */
static void print_attr(void *ctx, const char *name, const char *type, long flags)
{
    (void)ctx;
    bool read_only = (flags & (ATTR_SET_OPAQUE | ATTR_SET_OPAQUE_USER)) != 0;
    output_line(std::string("attribute: ") + name + " " + type + (read_only ? " read-only" : ""));
}

/* The classes --describe lists, after zv~ itself: those of them the module registers. */
static const char *const described_classes[] = {"zv~", "mcs.zv~"};

/* --describe of one class: "class: NAME", a "method: NAME TYPE" line for each method the
   class added, in that order, then the lines the class describes itself with ("option:
   NAME KIND", "control: WORD"), then an "attribute: NAME TYPE [read-only]" line for each
   attribute. */
static int describe_one(const zvhost_options &opt, const char *name, t_class *cls)
{
    output_line(std::string("class: ") + name);
    hostrt_class_methods(cls, print_method, nullptr);
    std::string text(HOSTRT_DESCRIBE_BUF, '\0');
    if (!hostrt_class_describe(cls, &text[0], text.size())) {
        output_error(0, "module %s: its class %s does not describe itself", opt.module.c_str(),
                     name);
        return ZVHOST_EXIT_USAGE;
    }
    text.resize(strlen(text.c_str()));
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (end > at)
            output_line(text.substr(at, end - at));
    }
    hostrt_class_attrs(cls, print_attr, nullptr);
    return ZVHOST_EXIT_OK;
}

/* --describe: the class zv~, then each other class of the module's (mcs.zv~). */
static int describe_class(const zvhost_options &opt)
{
    t_class *cls = load_class(opt);
    if (!cls)
        return ZVHOST_EXIT_USAGE;
    int status = describe_one(opt, "zv~", cls);
    for (const char *name : described_classes) {
        t_class *other = hostrt_class_find(name);
        if (status == ZVHOST_EXIT_OK && other && other != cls)
            status = describe_one(opt, name, other);
    }
    return status;
}

/* The runtime's life around one script: the JACK client first (its period and rate
   are the run's), then the runtime and the module; the checks of the exit status. */
static int host_run(const zvhost_options &given, FILE *f, const char *name)
{
    zvhost_options opt = given;
    jackdriver jack{};
    bool jack_lost = false; /* --jack, and no server could be reached */
    if (opt.jack) {
        std::string err;
        if (!jackdriver_open(jack, opt, err)) {
            output_error(0, "%s", err.c_str());
            return ZVHOST_EXIT_USAGE;
        }
        if (jack.gone) {
            output_error(0, "%s", err.c_str());
            jack_lost = true;
        }
    }
    output_install_hooks();
    hostrt_set_sr((float)opt.sr);
    hostrt_set_blksize(opt.vector);
    hostrt_init();
    int status = host_script(opt, opt.jack ? &jack : nullptr, f, name);
    std::string summary;
    jackdriver_close(jack, summary);
    if (!summary.empty())
        output_line(summary);
    return end_runtime(status, jack_lost);
}

/* --describe: the runtime and the module as for a script, and the same checks. */
static int host_describe(const zvhost_options &opt)
{
    output_install_hooks();
    hostrt_set_sr((float)opt.sr);
    hostrt_set_blksize(opt.vector);
    hostrt_init();
    return end_runtime(describe_class(opt), false);
}

int zvhost_main(const zvhost_options &opt)
{
    install_signals();
    if (opt.describe) {
        output_open();
        int status = host_describe(opt);
        output_close();
        return status;
    }
    bool from_stdin = opt.script == "-";
    const char *name = from_stdin ? "standard input" : opt.script.c_str();
    FILE *f = from_stdin ? stdin : utf8_fopen(opt.script.c_str(), "r");
    if (!f) {
        output_error(0, "cannot open script %s: %s", name, strerror(errno));
        return ZVHOST_EXIT_USAGE;
    }
    output_open();
    int status;
    if (opt.check) {
        status = check_script(f, name);
    } else {
        status = host_run(opt, f, name);
    }
    output_close();
    if (!from_stdin)
        fclose(f);
    return status;
}
