/* Fuzz target of the ASCII stream's number text (zvtext): a sample written with
   zvtext_put_g is byte for byte what snprintf "%g" writes, and a sample word read
   with zvtext_scan_f gives what sscanf "%f" gives, value and result alike. The
   first four input bytes are the sample (a float in native byte order, zero-padded);
   the rest is a word as the output-frame reader collects it: the bytes up to the
   first white space or ';', at most 79. */
#include <math.h>
#include <string.h>

#include "fuzzsupport.h"
#include "zvtext.h"
#include "zvwire_syntax.h"

using namespace zvfuzz;

enum { SAMPLE_WORD_MAX = ZVWIRE_SAMPLE_WORD_MAX }; /* characters the reader keeps of a word */

static void check_put_g(float f, int c_numeric)
{
    char want[64], got[ZVTEXT_G_MAX + 8];
    int n = snprintf(want, sizeof want, "%g", (double)f);
    memset(got, 0x55, sizeof got);
    size_t m = zvtext_put_g(got, (double)f, c_numeric);
    check(m <= ZVTEXT_G_MAX, "a sample's text fits ZVTEXT_G_MAX");
    check(n >= 0 && (size_t)n == m && memcmp(want, got, m) == 0, "the \"%g\" text of a sample");
}

static void check_scan_f(const uint8_t *data, size_t size, int c_numeric)
{
    char word[SAMPLE_WORD_MAX + 1];
    size_t n = 0;
    while (n < size && n < SAMPLE_WORD_MAX && !zvwire_ends_word(data[n])) {
        word[n] = (char)data[n];
        n++;
    }
    if (n == 0)
        return; /* the reader hands over no empty word */
    word[n] = 0;
    float want = -7.0f, got = -7.0f;
    int want_ok = sscanf(word, "%f", &want) == 1;
    int got_ok = zvtext_scan_f(word, n, &got, c_numeric);
    check(want_ok == got_ok, "a word reads as a number exactly when sscanf reads it");
    if (want_ok)
        // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): the same bits, -0 apart from 0
        check(memcmp(&want, &got, sizeof want) == 0 || (isnan(want) && isnan(got)),
              "the value sscanf reads");
    else
        check(got == -7.0f, "a word that is no number leaves the sample untouched");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    setup();
    int c_numeric = zvtext_c_numeric();
    check(c_numeric == 1, "the fuzzer runs in the C locale");
    unsigned char bits[4] = {0, 0, 0, 0};
    memcpy(bits, data, size < 4 ? size : 4);
    float f;
    memcpy(&f, bits, 4);
    check_put_g(f, c_numeric);
    if (size > 4)
        check_scan_f(data + 4, size - 4, c_numeric);
    return 0;
}
