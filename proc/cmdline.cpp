/* The command-line splitter: turns the one line a Windows program receives into its
   argument vector, the way the program's C runtime does before main. */
#include "zvproc.h"

static bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

/* The program name: up to the first blank outside quotes; quotes only group and are
   dropped, backslashes are plain characters (a path ends in them often). */
static size_t split_program(const std::string &line, std::string &arg)
{
    size_t i = 0;
    bool quoted = false;
    for (; i < line.size(); i++) {
        char c = line[i];
        if (c == '"')
            quoted = !quoted;
        else if (is_blank(c) && !quoted)
            break;
        else
            arg += c;
    }
    return i;
}

/* One later argument starting at line[i] (not a blank); returns the index after it. */
static size_t split_argument(const std::string &line, size_t i, std::string &arg)
{
    bool quoted = false;
    while (i < line.size()) {
        char c = line[i];
        if (c == '\\') {
            size_t n = 0;
            while (i < line.size() && line[i] == '\\') {
                n++;
                i++;
            }
            if (i < line.size() && line[i] == '"') {
                arg.append(n / 2, '\\');
                if (n % 2 == 1) { /* the last backslash escapes the quote */
                    arg += '"';
                    i++;
                }
                /* an even run leaves the quote to the code below */
            } else {
                arg.append(n, '\\');
            }
        } else if (c == '"') {
            if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                arg += '"'; /* "" inside quotes: one quote, still quoted */
                i += 2;
            } else {
                quoted = !quoted;
                i++;
            }
        } else if (is_blank(c) && !quoted) {
            break;
        } else {
            arg += c;
            i++;
        }
    }
    return i;
}

std::vector<std::string> zvproc_split_cmdline(const std::string &line)
{
    std::vector<std::string> args;
    if (line.empty())
        return args;
    args.emplace_back();
    size_t i = split_program(line, args.back());
    for (;;) {
        while (i < line.size() && is_blank(line[i]))
            i++;
        if (i == line.size())
            break;
        args.emplace_back();
        i = split_argument(line, i, args.back());
    }
    return args;
}
