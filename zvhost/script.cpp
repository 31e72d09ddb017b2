/* The script reader of zvhost: line reading, the word splitter, atom typing and the
   command table. */
#include "script.h"

#include <errno.h>
#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

/* Chunk read at a time; longer lines are read in several. */
constexpr int LINE_CHUNK = 1024;

// A line longer than the buffer is put together from several fgets calls: 3000 characters arrive
// as 1023, 1023 and 954 plus the line end. A last line without a line end is still delivered,
// because the loop then stops on the next fgets with got already set.
int script_read_line(FILE *f, std::string &line)
{
    char chunk[LINE_CHUNK];
    bool got = false;
    line.clear();
    while (fgets(chunk, sizeof chunk, f)) {
        got = true;
        size_t n = strlen(chunk);
        if (n > 0 && chunk[n - 1] == '\n') {
            line.append(chunk, n - 1);
            break;
        }
        line.append(chunk, n);
    }
    // Tested on the joined line, not per chunk, because "\r" can end one chunk and "\n" open the
    // next.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // got, not the length, tells a blank line (1) from the end of the input (0).
    return got ? 1 : 0;
}

static bool is_space(char c)
{
    return c == ' ' || c == '\t';
}

// Each pass of the outer loop skips blanks and builds one word. On an unterminated quote, words
// keeps those finished before it, so a caller must look at the result first.
int script_split(const std::string &line, std::vector<script_word> &words, std::string &err)
{
    words.clear();
    size_t i = 0, n = line.size();
    for (;;) {
        while (i < n && is_space(line[i]))
            i++;
        // Checked only where a word begins: a#b stays one word, and "#1" in quotes is a word too.
        if (i == n || line[i] == '#') /* end, or a comment to the end of the line */
            return 1;
        // The word exists before any character is read, so "" gives an empty quoted word instead
        // of vanishing.
        script_word w{std::string(), false};
        while (i < n && !is_space(line[i])) {
            if (line[i] != '"') {
                w.text += line[i++];
                continue;
            }
            w.quoted = true;
            i++;
            for (;;) {
                if (i == n) {
                    err = "unterminated quote";
                    return 0;
                }
                char c = line[i++];
                if (c == '"')
                    break;
                if (c == '\\' && i < n && (line[i] == '"' || line[i] == '\\'))
                    c = line[i++];
                w.text += c; /* any other backslash stays as it is */
            }
        }
        // ab"c d"e arrives here as the single word abc de, quoted as a whole.
        words.push_back(std::move(w));
    }
}

/* -?[0-9]+ */
static bool is_integer_text(const std::string &t)
{
    size_t i = (!t.empty() && t[0] == '-') ? 1 : 0;
    // Rejects the empty text and a lone "-".
    if (i == t.size())
        return false;
    for (; i < t.size(); i++)
        if (t[i] < '0' || t[i] > '9')
            return false;
    return true;
}

/* A decimal number: digits, sign, point and exponent only, at least one digit, read
   whole by strtod and finite. The character check keeps out inf, nan and hex. */
static bool decimal_value(const std::string &t, double *value)
{
    bool digit = false;
    for (char c : t) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (!strchr("+-.eE", c))
            return false;
    }
    // Needed for the empty text: strtod converts nothing there and leaves end on the terminator,
    // which would pass for a number read whole.
    if (!digit)
        return false;
    char *end = nullptr;
    errno = 0;
    double v = strtod(t.c_str(), &end);
    // 1-2 passes the character check but strtod stops at the second sign; 1e999 overflows to
    // infinity. Both stay symbols.
    if (*end != '\0' || !isfinite(v))
        return false;
    *value = v;
    return true;
}

script_value script_value_of(const script_word &w)
{
    script_value v{SCRIPT_SYMBOL, 0, 0.0};
    if (w.quoted)
        return v;
    if (is_integer_text(w.text)) {
        errno = 0;
        long long l = strtoll(w.text.c_str(), nullptr, 10);
        // strtoll clamps on overflow and reports it only through errno, hence the reset before the
        // call. 9223372036854775808 is one too large and becomes a float.
        if (errno != ERANGE) {
            v.type = SCRIPT_LONG;
            v.l = l;
            return v;
        }
        /* too long for 64 bits: still a number, read as a float below */
    }
    if (decimal_value(w.text, &v.f))
        v.type = SCRIPT_FLOAT;
    return v;
}

int script_count(const char *text, int64_t lo, int64_t hi, int64_t *value)
{
    script_value v = script_value_of(script_word{text, false});
    // 1.5 is a float as well, but its text is no integer, so it falls through to SCRIPT_COUNT_BAD.
    if (v.type == SCRIPT_FLOAT && is_integer_text(text))
        return SCRIPT_COUNT_RANGE; /* an integer beyond 64 bits */
    if (v.type != SCRIPT_LONG)
        return SCRIPT_COUNT_BAD;
    if (v.l < lo || v.l > hi)
        return SCRIPT_COUNT_RANGE;
    *value = v.l;
    return SCRIPT_COUNT_OK;
}

int script_rate(const script_word &w, double *value)
{
    script_value v = script_value_of(w);
    double sr = v.type == SCRIPT_LONG ? (double)v.l : v.f;
    // Zero and negative rates fail the first comparison. The upper bound matters because
    // session_do narrows the rate to float for the runtime.
    if (v.type == SCRIPT_SYMBOL || !(sr > 0) || sr > FLT_MAX)
        return 0;
    *value = sr;
    return 1;
}

/* What each command takes after its name. */
enum arg_rule {
    ARGS_ANY,      /* new: any creation arguments */
    ARGS_SELECTOR, /* send: a selector, then anything */
    ARGS_COUNT,    /* run, runbg, sleep, inchans: one integer 0 or more */
    ARGS_RATE,     /* sr: one positive number */
    ARGS_NONE
};

struct command_row {
    const char *name;
    script_op op;
    arg_rule rule;
    // ARGS_RATE messages use it too; it is joined to a std::string, so rows with either rule must
    // not leave it null.
    const char *count_name; /* for ARGS_COUNT messages */
    // session_do refuses such a command when there is no object, and its cases then use the object
    // untested. loadbang is false because its case does that test itself.
    bool needs_object;
};

static const command_row commands[] = {
    {"new", SCRIPT_NEW, ARGS_ANY, nullptr, false},
    {"send", SCRIPT_SEND, ARGS_SELECTOR, nullptr, true},
    {"run", SCRIPT_RUN, ARGS_COUNT, "block count", true},
    {"runbg", SCRIPT_RUNBG, ARGS_COUNT, "block count", true},
    {"join", SCRIPT_JOIN, ARGS_NONE, nullptr, false},
    {"dsp", SCRIPT_DSP, ARGS_NONE, nullptr, true},
    {"sleep", SCRIPT_SLEEP, ARGS_COUNT, "milliseconds", false},
    {"free", SCRIPT_FREE, ARGS_NONE, nullptr, true},
    {"sr", SCRIPT_SR, ARGS_RATE, "sample rate", false},
    {"loadbang", SCRIPT_LOADBANG, ARGS_NONE, nullptr, false},
    {"outlets", SCRIPT_OUTLETS, ARGS_NONE, nullptr, true},
    {"inchans", SCRIPT_INCHANS, ARGS_COUNT, "channel count", true},
};

static const command_row *find_command(const std::string &name)
{
    for (const command_row &row : commands)
        if (name == row.name)
            return &row;
    return nullptr;
}

const char *script_op_name(script_op op)
{
    for (const command_row &row : commands)
        if (row.op == op)
            return row.name;
    // SCRIPT_BLANK has no row in the table and ends here.
    return "";
}

int script_needs_object(script_op op)
{
    for (const command_row &row : commands)
        if (row.op == op)
            return row.needs_object ? 1 : 0;
    return 0;
}

// Splits the line, finds the row by the first word and checks the arguments by its rule. On
// failure cmd remains a blank command, since op and args are filled in only at the end.
int script_parse(const std::string &line, script_command &cmd, std::string &err)
{
    std::vector<script_word> words;
    cmd.op = SCRIPT_BLANK;
    cmd.count = 0;
    cmd.rate = 0;
    cmd.args.clear();
    if (!script_split(line, words, err))
        return 0;
    if (words.empty())
        return 1;
    const command_row *row = find_command(words[0].text);
    if (!row) {
        err = "unknown command \"" + words[0].text + "\"";
        return 0;
    }
    std::string name = row->name;
    size_t nargs = words.size() - 1;
    switch (row->rule) {
    case ARGS_ANY:
        break;
    case ARGS_SELECTOR:
        if (nargs == 0) {
            err = name + ": missing selector";
            return 0;
        }
        break;
    case ARGS_COUNT: {
        if (nargs != 1) {
            err =
                nargs == 0 ? name + ": missing " + row->count_name : name + ": too many arguments";
            return 0;
        }
        /* sleep hands a long to the runtime, which is 32 bits on some systems; a cord
           carries 1024 channels at most */
        int64_t hi = row->op == SCRIPT_SLEEP     ? LONG_MAX
                     : row->op == SCRIPT_INCHANS ? SCRIPT_CORD_MAX
                                                 : INT64_MAX;
        const std::string &t = words[1].text;
        // script_count sees only the text, so the quoted flag has to be tested here: run "5" is a
        // bad count.
        int r = words[1].quoted ? SCRIPT_COUNT_BAD : script_count(t.c_str(), 0, hi, &cmd.count);
        if (r == SCRIPT_COUNT_BAD) {
            err = name + ": bad " + row->count_name + " \"" + t + "\"";
            return 0;
        }
        if (r == SCRIPT_COUNT_RANGE) {
            // With a lower bound of 0 the sign alone tells the side: run -1 is negative, inchans
            // 1025 too large.
            err = name + ": " + row->count_name + " \"" + t + "\" " +
                  (t[0] == '-' ? "is negative" : "is too large");
            return 0;
        }
        break;
    }
    case ARGS_RATE:
        if (nargs != 1) {
            err =
                nargs == 0 ? name + ": missing " + row->count_name : name + ": too many arguments";
            return 0;
        }
        if (!script_rate(words[1], &cmd.rate)) {
            err = name + ": bad " + row->count_name + " \"" + words[1].text +
                  "\" (a positive number)";
            return 0;
        }
        break;
    case ARGS_NONE:
        if (nargs != 0) {
            err = name + ": takes no arguments";
            return 0;
        }
        break;
    }
    cmd.op = row->op;
    // Dropping the name makes args[0] the first argument; for send that is the selector, which
    // session_do reads without a check because ARGS_SELECTOR guarantees it.
    words.erase(words.begin());
    cmd.args = std::move(words);
    return 1;
}
