/* Number text of the ASCII stream without formatted I/O. "%g": a float of
   audio-like size is rounded to six digits in exact integer arithmetic (round
   half to even, as printf does), any other value goes to std::to_chars in general
   format with six significant digits, which writes exactly the "%g" text.
   "%f": a plain decimal word of up to 19 digits with a power of ten up to 10^22 is
   one exact double operation from its value, which rounds to the right float but
   for a value on a float's midpoint; any other plain word goes to std::from_chars;
   both give the correctly rounded float that sscanf gives. Every other word is left
   to the C library. */
#include "zvtext.h"

#include "zvwire_syntax.h"

#include <float.h>
#include <locale.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <charconv>
#include <cmath>
#include <string>

#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
#define ZVTEXT_CHARCONV 1
#else
#define ZVTEXT_CHARCONV 0 /* a C++ library without floating-point charconv */
#endif

int zvtext_c_numeric(void)
{
    const struct lconv *lc = localeconv();
    return lc && lc->decimal_point && !strcmp(lc->decimal_point, ".");
}

#if defined(__SIZEOF_INT128__)
#define ZVTEXT_EXACT_G 1
__extension__ typedef unsigned __int128 u128; /* GCC and Clang, mingw-w64 included */

enum {
    G_DIGITS = 6,    /* "%g"'s precision */
    G_LOW_EXP = -15, /* the exact path takes 1e-15 <= |v| < 1e15 */
    G_HIGH_EXP = 15
};

static const uint64_t pow10_u64[] = {1ull,
                                     10ull,
                                     100ull,
                                     1000ull,
                                     10000ull,
                                     100000ull,
                                     1000000ull,
                                     10000000ull,
                                     100000000ull,
                                     1000000000ull,
                                     10000000000ull,
                                     100000000000ull,
                                     1000000000000ull,
                                     10000000000000ull,
                                     100000000000000ull,
                                     1000000000000000ull,
                                     10000000000000000ull,
                                     100000000000000000ull,
                                     1000000000000000000ull,
                                     10000000000000000000ull};

/* 10^-16 to 10^16, the nearest doubles */
static const double pow10_double[] = {1e-16, 1e-15, 1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9, 1e-8,
                                      1e-7,  1e-6,  1e-5,  1e-4,  1e-3,  1e-2,  1e-1,  1e0,  1e1,
                                      1e2,   1e3,   1e4,   1e5,   1e6,   1e7,   1e8,   1e9,  1e10,
                                      1e11,  1e12,  1e13,  1e14,  1e15,  1e16};

static u128 pow10_u128(int k)
{
    return k < 20 ? (u128)pow10_u64[k] : (u128)pow10_u64[19] * pow10_u64[k - 19];
}

/* m * 2^q * 10^k as whole part and remainder over a denominator, exactly,
   without a 128-bit division: a power of ten in the numerator goes with a power
   of two below (a shift), one in the denominator with 64-bit terms (the
   caller's range keeps m * 2^q below 2^50 and 10^-k below 10^10 there). */
static void scaled(uint32_t m, int q, int k, u128 *whole, u128 *rem, u128 *den)
{
    if (k >= 0) {
        u128 a = (u128)m * pow10_u128(k);
        if (q >= 0) {
            *whole = a << q;
            *rem = 0;
            *den = 1;
        } else {
            *whole = a >> -q;
            *rem = a & (((u128)1 << -q) - 1);
            *den = (u128)1 << -q;
        }
        return;
    }
    uint64_t a = (uint64_t)m << (q > 0 ? q : 0);
    uint64_t b = pow10_u64[-k] << (q < 0 ? -q : 0);
    *whole = a / b;
    *rem = a % b;
    *den = b;
}

/* The six-digit rounding of |f| = m * 2^q at decimal exponent x (10^x <= |f| <
   10^(x+1)) in 64-bit arithmetic, for -7 <= x <= 5: m * 10^(5-x) stays below 2^64
   and the shift 2^-q lies between 2^4 and 2^47. 0 when x was not the exponent after
   all (a value within a double's rounding of a power of ten): the caller then takes
   the exact loop. */
enum { FAST_LOW_EXP = -7, FAST_HIGH_EXP = 5 };

static uint32_t six_digits_fast(uint32_t m, int q, int x)
{
    uint64_t a = (uint64_t)m * pow10_u64[G_DIGITS - 1 - x];
    int s = -q;
    uint64_t w = a >> s, rem = a & ((1ull << s) - 1), half = 1ull << (s - 1);
    if (w < pow10_u64[G_DIGITS - 1] || w >= pow10_u64[G_DIGITS])
        return 0;
    uint32_t up =
        (uint32_t)(rem > half) | ((uint32_t)(rem == half) & (uint32_t)w); /* half to even */
    return (uint32_t)w + (up & 1);
}

/* The same for any x, in 128-bit arithmetic, moving x until it is the exponent. */
static uint32_t six_digits_exact(uint32_t m, int q, int *x)
{
    u128 whole, rem, den;
    for (;;) {
        scaled(m, q, G_DIGITS - 1 - *x, &whole, &rem, &den);
        if (whole < pow10_u64[G_DIGITS - 1])
            (*x)--;
        else if (whole >= pow10_u64[G_DIGITS])
            (*x)++;
        else
            break;
    }
    uint32_t d = (uint32_t)whole;
    if (2 * rem > den || (2 * rem == den && (d & 1)))
        d++;
    return d;
}

static const char two_digits[] = "00010203040506070809101112131415161718192021222324"
                                 "25262728293031323334353637383940414243444546474849"
                                 "50515253545556575859606162636465666768697071727374"
                                 "75767778798081828384858687888990919293949596979899";

/* The two digits of v < 100. */
static const char *digit_pair(uint32_t v)
{
    return two_digits + 2 * (size_t)v;
}

static const char zero_point[5] = {'0', '.', '0', '0', '0'}; /* "0." and the most leading zeros */

/* The "%g" text of a float's exact value with 1e-15 <= |f| < 1e15; 0 when f is
   outside that range (the caller then takes the general path). Writes up to
   ZVTEXT_G_MAX bytes whatever the text's length. */
static size_t exact_g(char *out, float f)
{
    uint32_t bits;
    memcpy(&bits, &f, 4);
    int biased = (int)((bits >> 23) & 0xff);
    if (biased == 0 || biased == 0xff)
        return 0; /* zero, denormal, infinity, NaN */
    uint32_t m = (bits & 0x7fffff) | 0x800000;
    int q = biased - 150;  /* |f| = m * 2^q */
    int e2 = biased - 127; /* 2^e2 <= |f| < 2^(e2+1) */
    /* 10^x <= |f| < 10^(x+1): estimated from the binary exponent and a double
       comparison (right but for values within a double's rounding of 10^x), then
       made exact by the digits' own range */
    int x = (e2 * 78913) >> 18; /* floor(e2 * log10(2)) for |e2| < 1650, no libm call */
    if (x < G_LOW_EXP - 1 || x > G_HIGH_EXP)
        return 0;
    x += fabs((double)f) >= pow10_double[x + 1 - (G_LOW_EXP - 1)];
    uint32_t d = 0;
    if (x >= FAST_LOW_EXP && x <= FAST_HIGH_EXP)
        d = six_digits_fast(m, q, x);
    if (d == 0)
        d = six_digits_exact(m, q, &x);
    if (d == pow10_u64[G_DIGITS]) { /* 999999.5 -> 1e+06 */
        d = (uint32_t)pow10_u64[G_DIGITS - 1];
        x++;
    }
    if (x < G_LOW_EXP || x >= G_HIGH_EXP)
        return 0;
    /* the six digits by pairs, and how many are left once trailing zeros go */
    uint32_t hi = d / 10000, mid = d / 100 % 100, lo = d % 100;
    char digits[G_DIGITS];
    memcpy(digits, digit_pair(hi), 2);
    memcpy(digits + 2, digit_pair(mid), 2);
    memcpy(digits + 4, digit_pair(lo), 2);
    int used = lo ? 6 - (lo % 10 == 0) : mid ? 4 - (mid % 10 == 0) : 2 - (hi % 10 == 0);
    char *p = out;
    *p = '-';
    p += bits >> 31;
    if (x < -4 || x >= G_DIGITS) { /* style e: d[.ddddd]e-XX */
        p[0] = digits[0];
        p[1] = '.';
        memcpy(p + 2, digits + 1, G_DIGITS - 1);
        p += used > 1 ? used + 1 : 1;
        uint32_t ax = (uint32_t)(x < 0 ? -x : x); /* below 100: always two digits */
        p[0] = 'e';
        p[1] = x < 0 ? '-' : '+';
        memcpy(p + 2, digit_pair(ax), 2);
        return (size_t)(p + 4 - out);
    }
    if (x < 0) { /* 0.[000]dddddd: 5 - x decimals, the leading ones zeros */
        int zeros = -x - 1;
        memcpy(p, zero_point, sizeof zero_point);
        memcpy(p + 2 + zeros, digits, G_DIGITS);
        return (size_t)(p + 2 + zeros + used - out);
    }
    /* ddd[.ddd]: the integer digits (x + 1 of them) always stay */
    int int_digits = x + 1;
    memcpy(p, digits, (size_t)int_digits);
    p += int_digits;
    if (used > int_digits) {
        *p++ = '.';
        memcpy(p, digits + int_digits, (size_t)(used - int_digits));
        p += used - int_digits;
    }
    return (size_t)(p - out);
}
#else
#define ZVTEXT_EXACT_G 0 /* no 128-bit integers: the general path for every value */
#endif

/* The texts of infinities and NaNs in ZVTEXT_PORTABLE: what C++'s to_chars writes, with
   the sign of a NaN's sign bit. */
static size_t special_text(char *out, double v)
{
    const char *text = std::isnan(v) ? "nan" : "inf";
    char *p = out;
    *p = '-';
    p += std::signbit(v);
    memcpy(p, text, 3);
    return (size_t)(p + 3 - out);
}

size_t zvtext_put_g(char *out, double v, int style)
{
    int c_numeric = style != ZVTEXT_LOCALE;
    if (style == ZVTEXT_PORTABLE && !std::isfinite(v))
        return special_text(out, v);
#if ZVTEXT_EXACT_G
    if (c_numeric && (double)(float)v == v) {
        size_t n = exact_g(out, (float)v);
        if (n > 0)
            return n;
    }
#endif
#if ZVTEXT_CHARCONV
    /* infinities and NaNs are left to the C library: its text for them differs
       between runtimes (a negative NaN is "-nan" on one, "nan" on another) */
    if (c_numeric && std::isfinite(v)) {
        std::to_chars_result r =
            std::to_chars(out, out + ZVTEXT_G_MAX, v, std::chars_format::general, 6);
        if (r.ec == std::errc())
            return (size_t)(r.ptr - out);
    }
#endif
    char text[32];
    int n = snprintf(text, sizeof text, "%g", v);
    if (n < 0)
        return 0;
    size_t len = (size_t)n < ZVTEXT_G_MAX ? (size_t)n : ZVTEXT_G_MAX;
    memcpy(out, text, len);
    return len;
}

/* What one pass over a word finds. */
enum {
    NOT_PLAIN = -1, /* no plain decimal word: left to the C library */
    PLAIN = 0,      /* plain, but not for the fast path: the general conversion */
    CONVERTED = 1   /* plain and converted */
};

/* The fast path works in double precision: a word's digits as an integer below 2^53
   and a power of ten of at most 10^22 are both exact doubles, so one division or
   multiplication gives the correctly rounded double of the word's value. Rounding
   that to float is then the correctly rounded float too, the very value strtof and
   sscanf "%f" give, unless the double lies exactly halfway between two floats (then
   the value may have been on either side of that midpoint) or beyond the normal
   floats, where the general conversion decides. A negative power of ten is first
   tried as a multiplication by its rounded inverse, which is within two units in the
   last place of the value: when that product is farther than that from a midpoint,
   the value lies on the same side of every midpoint and rounds to the same float,
   and the slower division is not needed. */
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD == 0
#define ZVTEXT_FAST_SCAN 1
#else
#define ZVTEXT_FAST_SCAN 0 /* double arithmetic in wider precision: it would round twice */
#endif
static const double pow10_exact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                     1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
static const double pow10_inverse[] = {1e-0,  1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,
                                       1e-8,  1e-9,  1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15,
                                       1e-16, 1e-17, 1e-18, 1e-19, 1e-20, 1e-21, 1e-22};
enum {
    FAST_EXP = 22,    /* the largest exact power of ten in a double */
    FAST_DIGITS = 19, /* digits that always fit 64 bits */
};
static const uint64_t fast_mantissa_limit = 1ull << 53;
static const int float_spare_bits = 52 - 23; /* a double's fraction bits a float drops */
static const uint64_t spare_mask = (1ull << float_spare_bits) - 1;
static const uint64_t spare_midpoint = 1ull << (float_spare_bits - 1); /* halfway between floats */
static const uint64_t inverse_guard = 4; /* units in the last place, with room to spare */

static uint64_t spare_bits(double d)
{
    uint64_t bits;
    memcpy(&bits, &d, 8);
    return bits & spare_mask;
}

/* The plain word that begins at w and ends where its syntax does (at *stop, no
   further than end), converted in the same pass when the fast path above applies;
   NOT_PLAIN when the syntax breaks off before a digit it needs. *negative says the
   word's sign either way. */
static int scan_plain_at(const char *w, const char *end, float *out, bool *negative,
                         const char **stop)
{
    zvwire_number pw = zvwire_scan_number(w, end);
    *negative = pw.negative;
    *stop = pw.stop;
    if (!pw.plain)
        return NOT_PLAIN;
#if ZVTEXT_FAST_SCAN
    if (pw.count > FAST_DIGITS || pw.digits >= fast_mantissa_limit || pw.exp10 > FAST_EXP ||
        pw.exp10 < -FAST_EXP)
        return PLAIN;
    double d = (double)pw.digits;
    if (pw.exp10 >= 0) {
        d *= pow10_exact[pw.exp10];
        if (spare_bits(d) == spare_midpoint)
            return PLAIN;
    } else {
        double near = d * pow10_inverse[-pw.exp10];
        if (spare_bits(near) - (spare_midpoint - inverse_guard) <= 2 * inverse_guard) {
            d /= pow10_exact[-pw.exp10]; /* near a midpoint: the correctly rounded double */
            if (spare_bits(d) == spare_midpoint)
                return PLAIN;
        } else {
            d = near;
        }
    }
    if (d != 0 && (d < FLT_MIN || d > FLT_MAX))
        return PLAIN;
    float f = (float)d;
    uint32_t fbits;
    memcpy(&fbits, &f, 4);
    fbits |= (uint32_t)pw.negative << 31;
    memcpy(out, &fbits, 4);
    return CONVERTED;
#else
    (void)out;
    return PLAIN;
#endif
}

/* scan_plain_at of a word that fills all n bytes: anything after the syntax makes
   it NOT_PLAIN. */
static int scan_plain(const char *w, size_t n, float *out, bool *negative)
{
    const char *stop;
    float f;
    int found = scan_plain_at(w, w + n, &f, negative, &stop);
    if (stop != w + n)
        return NOT_PLAIN; /* *out stays untouched */
    if (found == CONVERTED)
        *out = f;
    return found;
}

/* For a plain word beyond float's range: true when it lies beyond the largest float,
   false when below the smallest, told by the place of its first nonzero digit (0 for
   the units) plus its exponent. */
static bool beyond_above(const char *w, size_t n)
{
    const char *p = w + (w[0] == '-'), *end = w + n;
    const char *point = p; /* the point, or where it would be */
    while (point < end && zvwire_is_digit(*point))
        point++;
    long place = 0, exp10 = 0;
    const char *q = p;
    for (; q < end && *q != 'e' && *q != 'E'; q++)
        if (*q >= '1' && *q <= '9') {
            place = (long)(q < point ? point - q - 1 : point - q);
            break;
        }
    while (q < end && *q != 'e' && *q != 'E')
        q++;
    if (q < end) { /* the exponent, held as in scan_plain */
        bool minus = *++q == '-';
        q += *q == '+' || *q == '-';
        for (; q < end; q++)
            if (exp10 < ZVWIRE_EXP_CAP)
                exp10 = exp10 * 10 + (*q - '0');
        exp10 = minus ? -exp10 : exp10;
    }
    return place + exp10 > 0;
}

int zvtext_scan_f(const char *word, size_t n, float *out, int c_numeric)
{
    if (c_numeric) {
        bool negative;
        int found = scan_plain(word, n, out, &negative);
        if (found == CONVERTED)
            return 1;
#if ZVTEXT_CHARCONV
        if (found == PLAIN) {
            float f;
            std::from_chars_result r =
                std::from_chars(word, word + n, f, std::chars_format::general);
            if (r.ec == std::errc() && r.ptr == word + n) {
                *out = f;
                return 1;
            }
            /* out of range: sscanf's infinity or its rounding towards zero */
        }
#endif
    }
    /* sscanf wants a terminator: the word goes into one of its own */
    char small[ZVTEXT_PLAIN_MAX + 1];
    std::string large;
    char *copy = small;
    if (n > ZVTEXT_PLAIN_MAX) {
        large.assign(word, n);
        copy = &large[0];
    } else {
        memcpy(small, word, n);
        small[n] = '\0';
    }
    return sscanf(copy, "%f", out) == 1;
}

size_t zvtext_scan_sample(const char *text, const char *end, float *out)
{
    bool negative;
    const char *stop;
    float f;
    if (scan_plain_at(text, end, &f, &negative, &stop) != CONVERTED || stop == end)
        return 0;
    *out = f;
    return (size_t)(stop - text);
}

int zvtext_scan_plain_f(const char *word, size_t n, float *out)
{
    bool negative;
    int found = scan_plain(word, n, out, &negative);
    if (found != PLAIN)
        return found == CONVERTED;
#if ZVTEXT_CHARCONV
    float f;
    std::from_chars_result r = std::from_chars(word, word + n, f, std::chars_format::general);
    if (r.ec == std::errc() && r.ptr == word + n) {
        *out = f;
        return 1;
    }
    /* beyond float's range either way: strtof's infinity or its zero */
    f = beyond_above(word, n) ? HUGE_VALF : 0.0f;
    *out = negative ? -f : f;
    return 1;
#else
    char copy[ZVTEXT_PLAIN_MAX + 1]; /* strtof wants a terminator: the C library decides */
    if (n > ZVTEXT_PLAIN_MAX)
        return 0;
    memcpy(copy, word, n);
    copy[n] = '\0';
    *out = strtof(copy, NULL);
    return 1;
#endif
}

/* Whether a word is one of zvtext_scan_special_f's. */
static bool special_word(const char *w, size_t n)
{
    auto same = [](const char *a, const char *lower, size_t k) {
        for (size_t i = 0; i < k; i++)
            if ((a[i] | 0x20) != lower[i])
                return false;
        return true;
    };
    const char *p = w + (n > 0 && w[0] == '-');
    size_t k = n - (size_t)(p - w);
    if ((k == 3 && same(p, "inf", 3)) || (k == 8 && same(p, "infinity", 8)) ||
        (k == 3 && same(p, "nan", 3)))
        return true;
    if (k < 5 || !same(p, "nan", 3) || p[3] != '(' || p[k - 1] != ')')
        return false;
    for (size_t i = 4; i + 1 < k; i++) {
        char c = p[i];
        if (!zvwire_is_digit(c) && !(((c | 0x20) >= 'a') && ((c | 0x20) <= 'z')) && c != '_')
            return false;
    }
    return true;
}

int zvtext_scan_special_f(const char *word, size_t n, float *out)
{
    if (!special_word(word, n))
        return 0;
#if ZVTEXT_CHARCONV
    double d;
    std::from_chars_result r = std::from_chars(word, word + n, d, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != word + n)
        return 0;
#else
    std::string copy(word, n); /* strtod wants a terminator; these words have no decimal point */
    double d = strtod(copy.c_str(), NULL);
#endif
    *out = (float)d;
    return 1;
}
