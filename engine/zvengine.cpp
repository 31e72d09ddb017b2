/* The engine's command line and standard streams: the option reader for the vector the
   object starts an engine with, untranslated standard I/O, and the text form of messages. */
#include "zvengine.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace zve {

std::string to_text(const Message &m)
{
    std::string out;
    for (const Atom &a : m) {
        if (!out.empty())
            out += ' ';
        if (a.is_symbol()) {
            out += a.s;
        } else {
            char num[32];
            snprintf(num, sizeof num, "%g", a.f);
            out += num;
        }
    }
    return out;
}

/* Whole-word integer in [0, kMaxChannels]. */
static bool parse_channels(const char *text, int &out)
{
    char *end;
    long v = strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 0 || v > kMaxChannels)
        return false;
    out = (int)v;
    return true;
}

/* Whole-word finite number, not negative (the object sends "%f" of the host's rate). */
static bool parse_rate(const char *text, double &out)
{
    char *end;
    double v = strtod(text, &end);
    if (end == text || *end != '\0' || !isfinite(v) || v < 0)
        return false;
    out = v;
    return true;
}

enum OptionId { OPT_SCHEDLIB, OPT_EXTRAFLAGS, OPT_PATH, OPT_IN, OPT_OUT, OPT_RATE, OPT_COUNT };
static const char *const option_names[OPT_COUNT] = {"-schedlib", "-extraflags", "-path",
                                                    "-inchannels", "-outchannels", "-r"};

static int find_option(const char *word)
{
    for (int i = 0; i < OPT_COUNT; i++)
        if (strcmp(word, option_names[i]) == 0)
            return i;
    return -1;
}

/* Stores one option's value; false with err set when it is not acceptable. */
static bool set_option(int id, const char *value, Options &o, std::string &err)
{
    bool ok = true;
    switch (id) {
    case OPT_SCHEDLIB: o.schedlib = value; break;
    case OPT_PATH: o.path = value; break;
    case OPT_EXTRAFLAGS:
        if (strcmp(value, "b") == 0)
            o.encoding = Encoding::binary;
        else if (strcmp(value, "a") == 0)
            o.encoding = Encoding::ascii;
        else
            ok = false;
        break;
    case OPT_IN: ok = parse_channels(value, o.in_channels); break;
    case OPT_OUT: ok = parse_channels(value, o.out_channels); break;
    case OPT_RATE: ok = parse_rate(value, o.sample_rate); break;
    }
    if (!ok)
        err = std::string("bad value for ") + option_names[id] + ": \"" + value + "\"";
    return ok;
}

bool parse_args(int argc, char **argv, Options &o, std::string &err)
{
    bool seen[OPT_COUNT] = {};
    int i = 1;
    for (; i < argc; i += 2) {
        int id = find_option(argv[i]);
        if (id < 0 || seen[id])
            break; /* the extra words begin here */
        if (i + 1 >= argc) {
            err = std::string("missing value after ") + argv[i];
            return false;
        }
        if (!set_option(id, argv[i + 1], o, err))
            return false;
        seen[id] = true;
    }
    for (; i < argc; i++)
        o.extra.push_back(argv[i]);
    return true;
}

void set_binary_stdio()
{
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

} // namespace zve
