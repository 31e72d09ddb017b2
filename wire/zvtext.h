/* Number text of the ASCII stream: "%g" of a sample and "%f" reading of a sample
   word, done without the C library's formatted I/O where that gives the very
   same text and values. */
#ifndef ZVTEXT_H
#define ZVTEXT_H

#include <stddef.h>

#include "zvwire.h"

/* Longest "%g" text of a single-precision value widened to double, without
   the terminator: the wire's bound of a sample's text. */
constexpr size_t ZVTEXT_G_MAX = ZVWIRE_SAMPLE_TEXT_MAX;

/* How zvtext_put_g writes a number; 0 and 1 are what zvtext_c_numeric() gives. */
enum {
    ZVTEXT_LOCALE = 0,  /* the C library's "%g", with its locale's decimal point */
    ZVTEXT_C = 1,       /* the C locale's text, the C library's for infinities and NaNs */
    ZVTEXT_PORTABLE = 2 /* the C locale's text, and "inf", "-inf", "nan", "-nan" on every
                           platform (the C libraries' own texts of these differ) */
};

/* 1 when the C library's numbers use '.' as the decimal point (the "C" locale),
   the one case the fast paths below are exact for. Callers ask once per frame.
   [any thread] */
int zvtext_c_numeric(void);

/* Writes what snprintf "%g" writes for v (no terminator) and returns its length,
   at most ZVTEXT_G_MAX for every value of a float widened to double. out has room
   for ZVTEXT_G_MAX bytes, which may be written past the text's length. style is
   zvtext_c_numeric(), or ZVTEXT_C for the C locale's text whatever the locale (with
   floating-point charconv only infinities and NaNs reach the C library then, and
   their texts have no decimal point), or ZVTEXT_PORTABLE; with ZVTEXT_LOCALE the C
   library's own "%g" is used. [any thread] */
size_t zvtext_put_g(char *out, double v, int style);

/* As sscanf(word, "%f", out) == 1: 1 with *out set, or 0 with *out untouched.
   word is n characters and needs no terminator. A word in plain decimal
   notation (optional '-', digits with an optional point, optional exponent)
   that fills the whole word is converted directly; every other word, and
   every value out of float range, goes to sscanf itself. [any thread] */
int zvtext_scan_f(const char *word, size_t n, float *out, int c_numeric);

/* A sample word read where it lies, in the C locale: the plain decimal syntax is
   read from text on for as long as it goes, and when what it read is converted by
   the direct path of zvtext_scan_f and stops before end, returns its length with
   *out set; otherwise 0 with *out untouched. The caller takes the value only when
   the character at the returned length ends the word (then it is the value
   zvtext_scan_f gives for the word); any other word goes to zvtext_scan_f. Never
   reads at end or beyond. [any thread] */
size_t zvtext_scan_sample(const char *text, const char *end, float *out);

/* Longest word zvtext_scan_plain_f takes without floating-point charconv: the longest
   sample word the object reads. */
constexpr size_t ZVTEXT_PLAIN_MAX = ZVWIRE_SAMPLE_WORD_MAX;

/* The plain decimal words alone, in the C locale whatever the process's: 1 with *out
   the correctly rounded float, the value zvtext_scan_f gives in the C locale (beyond
   float's range the infinity or zero of the word's sign, as strtof); 0 with *out
   untouched for any other word. word needs no terminator. [any thread] */
int zvtext_scan_plain_f(const char *word, size_t n, float *out);

/* The words of infinities and NaNs as C++'s from_chars reads them in the C locale: an
   optional '-', then "inf", "infinity", "nan" or "nan(" letters, digits and '_' ")", in
   any case; 1 with *out that value as a float, 0 with *out untouched for any other word.
   word needs no terminator. [any thread] */
int zvtext_scan_special_f(const char *word, size_t n, float *out);

#endif
