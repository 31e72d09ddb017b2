/* The ASCII encoding's text syntax: which characters are white space, which end a word,
   and which words are numbers. Inline, because the frame readers and the number text ask
   for every character they read. */
#ifndef ZVWIRE_SYNTAX_H
#define ZVWIRE_SYNTAX_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define ZVWIRE_INLINE inline __attribute__((always_inline))
#else
#define ZVWIRE_INLINE inline
#endif

/* White space of the stream: the six characters isspace accepts in the C locale (space,
   tab, line feed, vertical tab, form feed, carriage return). Words of frames and sections
   are read between them, in both directions. */
static ZVWIRE_INLINE constexpr bool zvwire_isspace(int c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

/* White space inside the text of one message as the object's tokenizer splits it: only
   space, tab, line feed and carriage return, so a vertical tab or a form feed is part of a
   word. (The stream's readers never hand the tokenizer a word with any of the six.) */
static ZVWIRE_INLINE constexpr bool zvwire_is_message_space(int c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

/* The characters that end a word of the stream: white space and ';'. A table, as the
   sample word scans look at every character of a frame. */
struct zvwire_word_end_table {
    bool at[256];
    constexpr zvwire_word_end_table() : at()
    {
        for (int c = 0; c < 256; c++)
            at[c] = zvwire_isspace(c) || c == ';';
    }
};
inline constexpr zvwire_word_end_table zvwire_word_ends{};

static ZVWIRE_INLINE bool zvwire_ends_word(unsigned char c)
{
    return zvwire_word_ends.at[c];
}

static ZVWIRE_INLINE constexpr bool zvwire_is_digit(char c)
{
    return (unsigned char)(c - '0') < 10;
}

/* What the number syntax finds at the start of a text: an optional '-', digits with an
   optional point and fraction or a point and at least one digit, then optionally e or E,
   an optional sign and at least one digit. No '+' in front, no hex, no inf or nan: "+1",
   ".", "-", "-.", "1e", "1e+" and "0x10" are symbols wherever they stand. */
struct zvwire_number {
    const char *stop; /* where the syntax ends; the end of the text when it broke off */
    uint64_t digits;  /* the mantissa's digits as an integer; wraps past 19 of them */
    size_t count;     /* how many digits; leading zeros count */
    long exp10;       /* the power of ten the digits take: exponent less fraction digits */
    bool negative;
    bool plain; /* false when the syntax broke off before a digit it needs */
};

enum { ZVWIRE_EXP_CAP = 100000 }; /* an exponent is held below this, far from overflow */

/* Reads the run of decimal digits at *pp (stopping before end) onto *digits; returns how many. */
static ZVWIRE_INLINE size_t zvwire_digit_run(const char **pp, const char *end, uint64_t *digits)
{
    const char *p = *pp, *first = p;
    uint64_t d = *digits;
    while (p < end && zvwire_is_digit(*p))
        d = d * 10 + (uint64_t)(*p++ - '0');
    *pp = p;
    *digits = d;
    return (size_t)(p - first);
}

/* The number syntax over text [w, end), in one pass that also gathers the digits, so a
   reader converts the word it has found without reading it again. The findings are kept
   in locals until the end: a store through a pointer could alias the text. Never reads
   at end or beyond. */
static ZVWIRE_INLINE zvwire_number zvwire_scan_number(const char *w, const char *end)
{
    zvwire_number r;
    const char *p = w;
    r.stop = end;
    r.negative = p < end && *p == '-';
    r.plain = false;
    p += r.negative;
    r.digits = 0;
    r.exp10 = 0;
    r.count = zvwire_digit_run(&p, end, &r.digits);
    size_t fraction = 0;
    if (p < end && *p == '.') {
        ++p;
        fraction = zvwire_digit_run(&p, end, &r.digits);
        r.count += fraction;
    }
    if (r.count == 0)
        return r;
    r.exp10 = -(long)fraction;
    if (p < end && (*p == 'e' || *p == 'E')) {
        p++;
        bool minus = p < end && *p == '-';
        if (p < end && (*p == '+' || *p == '-'))
            p++;
        const char *exp_first = p;
        long e = 0;
        for (; p < end && zvwire_is_digit(*p); p++)
            if (e < ZVWIRE_EXP_CAP)
                e = e * 10 + (*p - '0');
        if (p == exp_first)
            return r;
        r.exp10 += minus ? -e : e;
    }
    r.stop = p;
    r.plain = true;
    return r;
}

/* 1 when all n bytes of text are one number of the syntax above: the one test of both
   ends, the object's tokenizer and the engine libraries' word readers alike. */
static inline bool zvwire_is_number(const char *text, size_t n)
{
    zvwire_number r = zvwire_scan_number(text, text + n);
    return r.plain && r.stop == text + n;
}

#endif
