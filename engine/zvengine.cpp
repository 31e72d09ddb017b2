/* The engine's command line and standard streams: the program's words in UTF-8, the
   option reader for the vector the object starts an engine with, untranslated standard
   I/O, and the text form of messages. */
#include "zvengine.h"

#include <algorithm>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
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

Message words(const std::string &selector, const std::string &text)
{
    Message m = {Atom::symbol(selector)};
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = std::min(text.find(' ', at), text.size());
        if (end > at)
            m.push_back(Atom::symbol(text.substr(at, end - at)));
    }
    return m;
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
static const char *const option_names[OPT_COUNT] = {"-schedlib",   "-extraflags",  "-path",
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
    case OPT_SCHEDLIB:
        o.schedlib = value;
        break;
    case OPT_PATH:
        o.path = value;
        break;
    case OPT_EXTRAFLAGS:
        if (strcmp(value, "b") == 0)
            o.encoding = Encoding::binary;
        else if (strcmp(value, "a") == 0)
            o.encoding = Encoding::ascii;
        else
            ok = false;
        break;
    case OPT_IN:
        ok = parse_channels(value, o.in_channels);
        break;
    case OPT_OUT:
        ok = parse_channels(value, o.out_channels);
        break;
    case OPT_RATE:
        ok = parse_rate(value, o.sample_rate);
        break;
    }
    if (!ok)
        err = std::string("bad value for ") + option_names[id] + ": \"" + value + "\"";
    return ok;
}

#ifdef _WIN32
static bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

/* The C runtime's splitting of a command line for main, on its UTF-8 text (whose
   bytes beyond ASCII are never a blank, a quote or a backslash). The program name
   runs to the first blank outside quotes, quotes only grouping; in the other words
   2n backslashes before a quote are n and the quote groups, 2n+1 are n and a plain
   quote, backslashes elsewhere are plain, and "" inside quotes is one quote. */
static std::vector<std::string> split_command_line(const std::string &line)
{
    std::vector<std::string> words;
    size_t i = 0, n = line.size();
    if (n == 0)
        return words;
    words.emplace_back();
    for (bool quoted = false; i < n && (quoted || !is_blank(line[i])); i++) {
        if (line[i] == '"')
            quoted = !quoted;
        else
            words.back() += line[i];
    }
    for (;;) {
        while (i < n && is_blank(line[i]))
            i++;
        if (i == n)
            return words;
        std::string &w = words.emplace_back();
        for (bool quoted = false; i < n && (quoted || !is_blank(line[i]));) {
            size_t slashes = 0;
            while (i < n && line[i] == '\\')
                slashes++, i++;
            if (i < n && line[i] == '"') {
                w.append(slashes / 2, '\\');
                if (slashes % 2) {
                    w += '"';
                    i++;
                } else if (quoted && i + 1 < n && line[i + 1] == '"') {
                    w += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    i++;
                }
            } else {
                w.append(slashes, '\\');
                if (i < n && (quoted || !is_blank(line[i])))
                    w += line[i++];
            }
        }
    }
}

/* The wide command line in UTF-8; false when the system gives none. */
static bool wide_command_line(std::string &line)
{
    const wchar_t *wide = GetCommandLineW();
    int n = wide ? WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr) : 0;
    if (n <= 0)
        return false;
    line.assign((size_t)n, '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, &line[0], n, nullptr, nullptr) != n)
        return false;
    line.resize((size_t)n - 1);
    return true;
}

/* Whether argv holds the words of the runtime's own argv, the one main got. */
static bool is_mains(int argc, char **argv)
{
    if (argc != __argc || !__argv)
        return false;
    for (int i = 0; i < argc; i++)
        if (!argv[i] || !__argv[i] || strcmp(argv[i], __argv[i]) != 0)
            return false;
    return true;
}
#endif

std::vector<std::string> command_line(int argc, char **argv)
{
    std::vector<std::string> words;
#ifdef _WIN32
    std::string line;
    if (is_mains(argc, argv) && wide_command_line(line)) {
        words = split_command_line(line);
        if ((int)words.size() == argc) /* else the runtime split it otherwise: keep its own */
            return words;
        words.clear();
    }
#endif
    words.reserve(argc > 0 ? (size_t)argc : 0);
    for (int i = 0; i < argc; i++)
        words.emplace_back(argv[i] ? argv[i] : "");
    return words;
}

bool parse_args(int argc, char **argv, Options &o, std::string &err)
{
    const std::vector<std::string> words = command_line(argc, argv);
    const size_t count = words.size();
    bool seen[OPT_COUNT] = {};
    size_t i = 1;
    for (; i < count; i += 2) {
        int id = find_option(words[i].c_str());
        if (id < 0 || seen[id])
            break; /* the extra words begin here */
        if (i + 1 >= count) {
            err = "missing value after " + words[i];
            return false;
        }
        if (!set_option(id, words[i + 1].c_str(), o, err))
            return false;
        seen[id] = true;
    }
    for (; i < count; i++)
        o.extra.push_back(words[i]);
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
