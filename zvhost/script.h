/* The script reader of zvhost: lines, words, the type each word takes as an atom, and
   the syntax of the commands. It knows nothing of the host runtime (session.cpp turns
   words into atoms), so it can be linked and tested on its own. Every function here
   works on its arguments alone. */
#ifndef ZVHOST_SCRIPT_H
#define ZVHOST_SCRIPT_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

/* One word of a script line. */
struct script_word {
    std::string text; /* quotes removed, \" and \\ inside them resolved */
    bool quoted;      /* some part stood in double quotes: the word is a symbol */
};

enum script_type { SCRIPT_LONG, SCRIPT_FLOAT, SCRIPT_SYMBOL };

/* The atom a word stands for; text stays in the word. */
struct script_value {
    script_type type;
    int64_t l; /* SCRIPT_LONG */
    double f;  /* SCRIPT_FLOAT */
};

/* A long for -?[0-9]+ that fits 64 bits; a float for any other finite decimal number
   that strtod reads whole (no inf, nan or hex); a symbol otherwise or when quoted.
   [any thread] */
script_value script_value_of(const script_word &w);

/* Reads the next line, its end ("\n" or "\r\n") removed, whatever its length.
   1 with a line; 0 at the end of the input or on a read error (see ferror).
   [any thread, one caller at a time per file] */
int script_read_line(FILE *f, std::string &line);

/* Splits a line into words: spaces and tabs separate, "..." groups (a word may join
   quoted and bare parts), a '#' that begins a word outside quotes ends the line.
   1, or 0 with err set. [any thread] */
int script_split(const std::string &line, std::vector<script_word> &words, std::string &err);

enum script_op {
    SCRIPT_BLANK, /* empty or comment line */
    SCRIPT_NEW,
    SCRIPT_SEND,
    SCRIPT_RUN,
    SCRIPT_RUNBG,
    SCRIPT_JOIN,
    SCRIPT_DSP,
    SCRIPT_SLEEP,
    SCRIPT_FREE,
    SCRIPT_SR,
    SCRIPT_LOADBANG,
    SCRIPT_OUTLETS,
    SCRIPT_INCHANS
};

/* Channels of the cord inchans sets at most, as the host's cords carry. */
constexpr int64_t SCRIPT_CORD_MAX = 1024;

struct script_command {
    script_op op;
    int64_t count;                 /* run, runbg: host blocks; sleep: milliseconds;
                                      inchans: channels, 0 for no cord */
    double rate;                   /* sr: Hz, > 0 */
    std::vector<script_word> args; /* the words after the command's name (send: selector first) */
};

/* Reads one line as a command. 1, or 0 with err set to the message for the line
   (unknown command, missing or bad number, send without a selector, ...).
   [any thread] */
int script_parse(const std::string &line, script_command &cmd, std::string &err);

/* The command's name in scripts ("" for SCRIPT_BLANK). [any thread] */
const char *script_op_name(script_op op);

/* 1 when the command acts on the object, so that a script without one is wrong.
   [any thread] */
int script_needs_object(script_op op);

/* Results of script_count. */
enum {
    SCRIPT_COUNT_OK = 1,
    SCRIPT_COUNT_BAD = 0,   /* not an integer word */
    SCRIPT_COUNT_RANGE = -1 /* an integer outside [lo, hi] */
};
/* Reads a whole word as an integer (-?[0-9]+) within [lo, hi] into *value.
   [any thread] */
int script_count(const char *text, int64_t lo, int64_t hi, int64_t *value);

/* Reads a word as a sample rate: a positive number a 32-bit float holds. 1, or 0.
   [any thread] */
int script_rate(const script_word &w, double *value);

#endif
