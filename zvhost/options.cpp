/* The command line of zvhost: options, their checks, the default module path and the
   usage text. */
#include "options.h"

#include <stdio.h>
#include <string.h>

#include "output.h"
#include "script.h"
#include "utf8.h"

#ifdef _WIN32
// Turns the argument words into a zvhost_options. options_parse walks the words, looks each option
// up in option_table and hands its text to set_option, which converts, checks and stores it. Rules
// that involve several options are tested after the walk, so they hold whatever order the options
// came in. The module path is filled in last, because it falls back to a place relative to the
// executable. The messages and the usage text are printed here, so a caller only has to act on the
// result.
static const char DIR_SEP = '\\';
static const char *const MODULE_FROM_BIN = "..\\externals\\zv~.mxe64";
#else
static const char DIR_SEP = '/';
static const char *const MODULE_FROM_BIN = "../externals/zv~.so";
#endif

// The stream is the caller's choice: stdout when help was asked for, stderr after an error.
static void print_usage(FILE *f)
{
    fputs("usage: zvhost [options] SCRIPT      (SCRIPT - reads standard input)\n"
          "       zvhost [--module PATH] --describe\n"
          "  --module PATH   the module to load (default ../externals/zv~ beside zvhost)\n"
          "  --sr RATE       the sample rate the host reports (default 48000)\n"
          "  --vector N      host block size in sample frames, 1 to 4096 (default 64)\n"
          "  --in FILE       audio file whose channel i feeds signal inlet i\n"
          "  --out FILE      32-bit float WAV of every signal outlet, written from the\n"
          "                  first run of an object with signal outlets\n"
          "  --realtime      pace the audio thread at the sample rate\n"
          "  --jack          run the audio in a JACK client: the server's period and rate\n"
          "                  (--vector and --sr must agree), inlets fed from --in or from\n"
          "                  input ports, outlets to output ports and --out; run N counts\n"
          "                  periods\n"
          "  --jack-name NAME    the JACK client's name (default zvhost)\n"
          "  --jack-server NAME  the JACK server to connect to (default: JACK's default)\n"
          "  --check         read the script and list its commands with their atoms;\n"
          "                  load and run nothing\n"
          "  --describe      load the module and list its class: the methods it added,\n"
          "                  its creation options and its control words; no SCRIPT\n"
          "  --help          this text\n"
          "commands: new ARG... | send SEL ARG... | run N | runbg N | join | dsp |\n"
          "          sleep MS | free | sr RATE | loadbang | outlets\n"
          "  sr RATE         the host's rate becomes RATE and the object is compiled again\n"
          "  outlets         prints the object's outlets from left to right, as a patch\n"
          "                  shows them\n"
          "exit status: 0 a clean run; 3 an engine fault or a failed start was reported\n"
          "  (an engine that crashed, hung or could not start); 1 a \"host: ...\" fault or\n"
          "  --out failed; 2 a command-line or script error; 130 interrupted\n",
          f);
}

/* The executable's own path (UTF-8), or argv0 when the system cannot say. */
static std::string executable_path(const char *argv0)
{
    std::string exe = utf8_executable_path();
    if (!exe.empty())
        return exe;
    return argv0 ? argv0 : "";
}

std::string options_default_module(const char *argv0)
{
    std::string exe = executable_path(argv0);
    // Searches for both separators, since a Windows path may hold either. An executable at
    // /opt/z/bin/zvhost gives /opt/z/bin/../externals/zv~.so; a bare name without a separator
    // gives the directory ".".
    size_t slash = exe.find_last_of("/\\");
    std::string dir = slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
    return dir + DIR_SEP + MODULE_FROM_BIN;
}

/* Options that take a value, and the flags. */
enum option_id {
    OPT_MODULE,
    OPT_SR,
    OPT_VECTOR,
    OPT_IN,
    OPT_OUT,
    OPT_REALTIME,
    OPT_CHECK,
    OPT_HELP,
    OPT_JACK,
    OPT_JACK_NAME,
    OPT_JACK_SERVER,
    OPT_DESCRIBE
};

// takes_value decides two things in options_parse: whether the next word is consumed as the value,
// and whether the --name=value form is accepted.
struct option_row {
    const char *name;
    option_id id;
    bool takes_value;
};

// Names are matched whole, so abbreviations are not recognised and the order of rows has no
// effect. A new option needs a row here, an option_id and a case in set_option.
static const option_row option_table[] = {
    {"--module", OPT_MODULE, true},
    {"--sr", OPT_SR, true},
    {"--vector", OPT_VECTOR, true},
    {"--in", OPT_IN, true},
    {"--out", OPT_OUT, true},
    {"--realtime", OPT_REALTIME, false},
    {"--check", OPT_CHECK, false},
    {"--help", OPT_HELP, false},
    {"--jack", OPT_JACK, false},
    {"--jack-name", OPT_JACK_NAME, true},
    {"--jack-server", OPT_JACK_SERVER, true},
    {"--describe", OPT_DESCRIBE, false},
};

/* Stores one option's value; 1, or 0 after printing why not. */
static int set_option(zvhost_options &opt, const option_row &row, const std::string &value)
{
    switch (row.id) {
    case OPT_MODULE:
        opt.module = value;
        return 1;
    case OPT_SR: {
        double sr = 0;
        // The number is parsed into a local, so opt keeps its earlier rate when the text is
        // refused.
        if (!script_rate(script_word{value, false}, &sr)) {
            output_error(0, "--sr: bad sample rate \"%s\" (a positive number)", value.c_str());
            return 0;
        }
        opt.sr = sr;
        // Records that the rate was asked for, even if it equals the default: jackdriver_open
        // compares only a given rate with the server's, and otherwise takes the server's.
        opt.sr_given = true;
        return 1;
    }
    case OPT_VECTOR: {
        int64_t n = 0;
        // The accepted range starts at 1, so a block is never empty, and its upper bound lets the
        // result fit the cast to long below.
        if (script_count(value.c_str(), 1, OPTIONS_VECTOR_MAX, &n) != SCRIPT_COUNT_OK) {
            output_error(0, "--vector: bad block size \"%s\" (1 to %ld)", value.c_str(),
                         OPTIONS_VECTOR_MAX);
            return 0;
        }
        opt.vector = (long)n;
        opt.vector_given = true;
        return 1;
    }
    case OPT_IN:
        opt.in_path = value;
        return 1;
    case OPT_OUT:
        opt.out_path = value;
        return 1;
    case OPT_REALTIME:
        opt.realtime = true;
        return 1;
    case OPT_CHECK:
        opt.check = true;
        return 1;
    case OPT_HELP:
        // Nothing to store: options_parse prints the text itself once this returns.
        return 1;
    case OPT_JACK:
        opt.jack = true;
        return 1;
    case OPT_JACK_NAME:
        // Reached by --jack-name= or by an empty word after the option. An empty --jack-server is
        // accepted, as it selects the default server.
        if (value.empty()) {
            output_error(0, "--jack-name: the client needs a name");
            return 0;
        }
        opt.jack_name = value;
        return 1;
    case OPT_JACK_SERVER:
        opt.jack_server = value;
        return 1;
    case OPT_DESCRIBE:
        opt.describe = true;
        return 1;
    }
    return 0;
}

int options_parse(int argc, char **argv, zvhost_options &opt)
{
    // Starts from the defaults, so nothing set in opt before the call survives.
    opt = zvhost_options{};
    bool have_script = false, options_done = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // A lone "-" is a script name, not an option. An empty word also counts as the script,
        // because arg[0] of an empty string is the null character.
        if (options_done || arg == "-" || arg[0] != '-') {
            if (have_script) {
                output_error(0, "unexpected argument \"%s\" after the script", arg.c_str());
                print_usage(stderr);
                return OPTIONS_BAD;
            }
            opt.script = arg;
            have_script = true;
            continue;
        }
        if (arg == "--") {
            // Later words are scripts even with a leading dash: "-- -x.txt" runs -x.txt.
            options_done = true;
            continue;
        }
        if (arg == "-h")
            arg = "--help";
        /* --name value, or --name=value */
        size_t eq = arg.find('=');
        // Without "=" eq is npos and the whole word is the name; "--sr=44100" splits into "--sr"
        // and "44100".
        std::string name = arg.substr(0, eq);
        const option_row *row = nullptr;
        for (const option_row &r : option_table)
            if (name == r.name)
                row = &r;
        // A flag with a value, such as --check=1, is refused as unknown too.
        if (!row || (eq != std::string::npos && !row->takes_value)) {
            output_error(0, "unknown option \"%s\"", arg.c_str());
            print_usage(stderr);
            return OPTIONS_BAD;
        }
        std::string value;
        if (eq != std::string::npos) {
            // Only the first "=" splits, so --in=a=b.wav names the file a=b.wav.
            value = arg.substr(eq + 1);
        } else if (row->takes_value) {
            if (i + 1 == argc) {
                output_error(0, "%s needs a value", row->name);
                print_usage(stderr);
                return OPTIONS_BAD;
            }
            // The next word is taken whatever it looks like, and the step of i keeps the loop from
            // reading it again as an option.
            value = argv[++i];
        }
        // No usage text here, as set_option has already printed what was wrong with the value.
        if (!set_option(opt, *row, value))
            return OPTIONS_BAD;
        // Help ends the walk at once: words after it are not looked at, while an error before it
        // has already returned.
        if (row->id == OPT_HELP) {
            print_usage(stdout);
            return OPTIONS_HELP;
        }
    }
    // The message names one conflict only, the script before --check and --check before --jack.
    if (opt.describe && (have_script || opt.check || opt.jack)) {
        output_error(0, "--describe lists the module's class and runs nothing: no %s",
                     have_script ? "SCRIPT"
                     : opt.check ? "--check"
                                 : "--jack");
        print_usage(stderr);
        return OPTIONS_BAD;
    }
    // --describe is the one mode that does without a script; --check still needs one to read.
    if (!have_script && !opt.describe) {
        output_error(0, "missing SCRIPT");
        print_usage(stderr);
        return OPTIONS_BAD;
    }
    if (opt.jack && opt.realtime) {
        output_error(0, "--realtime and --jack: the JACK server keeps the time");
        print_usage(stderr);
        return OPTIONS_BAD;
    }
    // An empty --module value gets the default as well. argv[0] is read only when argc says it
    // exists.
    if (opt.module.empty())
        opt.module = options_default_module(argc > 0 ? argv[0] : nullptr);
    return OPTIONS_RUN;
}
