/* Number text of the ASCII stream: zvtext_put_g must write byte for byte what
   snprintf "%g" writes, and zvtext_scan_f must give what sscanf "%f" gives, for
   every value and word, its fast paths and its fallbacks alike. */
#include <float.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "floatbits.h"
#include "zvtext.h"

namespace {

constexpr uint64_t kAllFloats = 1ull << 32; /* bit patterns of a float */
#ifdef _WIN32
/* the Windows suite runs under an emulator, whose C library is slow: the same
   checks on a sparser sample */
constexpr uint64_t kSparse = 32;
#else
constexpr uint64_t kSparse = 1;
#endif

using zvtest::bits_of;
using zvtest::from_bits;

std::string printf_g(double v)
{
    char text[64];
    snprintf(text, sizeof text, "%g", v);
    return text;
}

std::string put_g(double v, int c_numeric = 1)
{
    char text[ZVTEXT_G_MAX + 8];
    memset(text, 'X', sizeof text);
    size_t n = zvtext_put_g(text, v, c_numeric);
    EXPECT_LE(n, ZVTEXT_G_MAX);
    return std::string(text, n);
}

/* What sscanf makes of the word: its result and, when 1, the value's bits. */
struct scan_result {
    int ok;
    uint32_t bits;
    bool operator==(const scan_result &o) const
    {
        if (ok != o.ok)
            return false;
        if (!ok)
            return true;
        bool nan_a = isnan(from_bits(bits)), nan_b = isnan(from_bits(o.bits));
        return nan_a || nan_b ? nan_a && nan_b && (bits >> 31) == (o.bits >> 31) : bits == o.bits;
    }
};

/* A word of 1 to 14 characters drawn from alphabet. */
std::string random_word(std::mt19937 &rng, const char *alphabet)
{
    std::uniform_int_distribution<int> len(1, 14), pick(0, (int)strlen(alphabet) - 1);
    std::string w;
    for (int n = len(rng); n > 0; n--)
        w += alphabet[pick(rng)];
    return w;
}

scan_result by_sscanf(const std::string &w)
{
    float f = -7.0f;
    int ok = sscanf(w.c_str(), "%f", &f) == 1;
    return {ok, ok ? bits_of(f) : 0};
}

scan_result by_zvtext(const std::string &w, int c_numeric = 1)
{
    float f = -7.0f;
    std::string followed = w + "7e5"; /* the word is its n bytes, whatever follows */
    int ok = zvtext_scan_f(followed.data(), w.size(), &f, c_numeric);
    if (!ok) {
        EXPECT_EQ(bits_of(f), bits_of(-7.0f)) << "a failed read leaves the value untouched: " << w;
    }
    return {ok, ok ? bits_of(f) : 0};
}

std::string describe(const scan_result &r)
{
    char t[64];
    snprintf(t, sizeof t, "ok %d bits %08x (%g)", r.ok, r.bits, (double)from_bits(r.bits));
    return t;
}

/* Runs check(bits) for every bits = first + k * stride below end, on all cores;
   returns the number of mismatches, reporting the first few. */
template <class F> long over_floats(uint64_t first, uint64_t end, uint64_t stride, F check)
{
    unsigned threads = std::thread::hardware_concurrency();
    threads = threads < 1 ? 1 : threads > 32 ? 32 : threads;
    std::atomic<long> bad{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; t++)
        pool.emplace_back([&, t] {
            for (uint64_t b = first + t * stride; b < end; b += stride * threads)
                if (!check((uint32_t)b) && bad++ < 5)
                    ADD_FAILURE() << "float bits " << std::hex << b;
        });
    for (std::thread &th : pool)
        th.join();
    return bad.load();
}

bool same_g(uint32_t b)
{
    double v = (double)from_bits(b);
    return put_g(v) == printf_g(v);
}

/* The "%g" text of a float read back gives what sscanf gives (the ASCII
   engine's sample words are such texts). */
bool same_scan_of_g(uint32_t b)
{
    std::string w = printf_g((double)from_bits(b));
    return by_zvtext(w) == by_sscanf(w);
}

} // namespace

/* ---- "%g" ------------------------------------------------------------------ */

TEST(Zvtext, PutGWritesPrintfTextForEdgeValues)
{
    const double cases[] = {0.0,
                            -0.0,
                            1.0,
                            -1.0,
                            0.1,
                            0.5,
                            1e-4,
                            9.99999e-5,
                            0.0001234565,
                            123456.0,
                            999999.0,
                            999999.5,
                            1e6,
                            -1e6,
                            1234567.0,
                            1e-5,
                            3.0e38,
                            (double)FLT_MAX,
                            -(double)FLT_MAX,
                            (double)FLT_MIN,
                            (double)from_bits(1),
                            (double)from_bits(0x807fffff),
                            (double)INFINITY,
                            -(double)INFINITY,
                            (double)NAN,
                            -(double)NAN,
                            0.25f,
                            (double)0.1f,
                            (double)(1.0f / 3.0f),
                            100000.5,
                            0.000099999997};
    for (double v : cases) {
        EXPECT_EQ(put_g(v), printf_g(v)) << "value " << v;
        EXPECT_EQ(put_g(v, 0), printf_g(v)) << "the C library's own path, value " << v;
    }
}

TEST(Zvtext, PutGWritesPrintfTextForMillionsOfFloats)
{
    /* every 1021st bit pattern: all exponents, signs, denormals, infinities, NaNs */
    EXPECT_EQ(over_floats(0, kAllFloats, 1021 * kSparse, same_g), 0);
    /* and every float of the audio range's most common stretch, [0.5, 1) */
    EXPECT_EQ(over_floats(bits_of(0.5f), bits_of(1.0f), kSparse, same_g), 0);
}

/* The whole range, for a release check (about ten minutes on 15 cores): run
   with --gtest_also_run_disabled_tests --gtest_filter='*DISABLED_EveryFloat*'. */
TEST(Zvtext, DISABLED_EveryFloatWritesPrintfText)
{
    EXPECT_EQ(over_floats(0, kAllFloats, 1, same_g), 0);
}

/* ---- "%f" ------------------------------------------------------------------ */

TEST(Zvtext, ScanFReadsEdgeWordsAsSscanf)
{
    const char *cases[] = {
        /* plain decimals: the fast path */
        "0", "-0", "1", "-1", "0.5", ".5", "-.5", "5.", "-5.", "00012", "1e5", "1E5", "1e+5",
        "1e-5", "-1.5e-3", "3.40282e+38", "3.4028235e38", "1.17549e-38", "1.4013e-45", "7e-46",
        "1e-45", "0.000000000000000000000000000000000000000000001",
        "123456789012345678901234567890", "16777217", "0.1", "0.30000001192092896", "1e0", "0e-999",
        "0.0e+99999",
        /* out of float range: sscanf's infinity and its underflow */
        "1e39", "-1e39", "3.5e38", "1e-50", "-1e-50", "1e999999999", "2e-46",
        /* not plain: sscanf alone */
        "+1", "+.5", "+", "-", ".", "-.", "e5", "1e", "1e+", "1e-", "1.e", "1..2", "1e5e", "--1",
        "0.5abc", "1,5", "0x10", "0x1p3", "0X1.8P1", "0x", "0xg", "inf", "-inf", "+inf", "INF",
        "infinity", "infin", "infx", "nan", "-nan", "NaN", "nan(123)", "nan(", "nano", "abc",
        "1e5.5", "1-2", "-0x1p-149", "1e+-5", "\\1", "$1", ";1"};
    for (const char *w : cases) {
        scan_result want = by_sscanf(w), got = by_zvtext(w);
        EXPECT_TRUE(got == want) << "word '" << w << "': sscanf " << describe(want) << ", zvtext "
                                 << describe(got);
        EXPECT_TRUE(by_zvtext(w, 0) == want) << "the C library's own path, word '" << w << "'";
    }
    std::string digits(79, '7'); /* the longest sample word the reader keeps */
    EXPECT_TRUE(by_zvtext(digits) == by_sscanf(digits));
    digits.insert(1, ".");
    EXPECT_TRUE(by_zvtext(digits) == by_sscanf(digits));
}

TEST(Zvtext, ScanFReadsPrintfTextOfMillionsOfFloatsAsSscanf)
{
    EXPECT_EQ(over_floats(7, kAllFloats, 1021 * kSparse, same_scan_of_g), 0);
}

/* The whole range, as above: the "%g" text of every float reads back as sscanf
   reads it. */
TEST(Zvtext, DISABLED_EveryFloatsTextReadsAsSscanf)
{
    EXPECT_EQ(over_floats(0, kAllFloats, 1, same_scan_of_g), 0);
}

TEST(Zvtext, ScanFReadsMillionsOfRandomWordsAsSscanf)
{
    /* words of number-like characters: most fall back, many take the fast path */
    const char alphabet[] = "0123456789012345678901234567890123456789..--++eEeExXpPinfa";
    std::mt19937 rng(20260101);
    long fast = 0, bad = 0;
    for (int i = 0; i < (int)(2000000 / kSparse); i++) {
        std::string w = random_word(rng, alphabet);
        scan_result want = by_sscanf(w), got = by_zvtext(w);
        if (!(got == want) && bad++ < 5)
            ADD_FAILURE() << "word '" << w << "': sscanf " << describe(want) << ", zvtext "
                          << describe(got);
        fast += w.find_first_of("+xXpPinfa") == std::string::npos;
    }
    EXPECT_EQ(bad, 0);
    EXPECT_GT(fast, 100000 / (long)kSparse) << "the generator must reach the fast path too";
}

/* ---- plain words, whatever the locale --------------------------------------- */

namespace {

/* The plain decimal syntax, said once more independently of the code under test. */
bool plain_syntax(const std::string &w)
{
    static const std::regex plain("-?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][-+]?[0-9]+)?");
    return std::regex_match(w, plain);
}

scan_result by_scan_plain(const std::string &w)
{
    float f = -7.0f;
    int ok = zvtext_scan_plain_f(w.data(), w.size(), &f);
    if (!ok) {
        EXPECT_EQ(bits_of(f), bits_of(-7.0f)) << "a refused word leaves the value untouched: " << w;
    }
    return {ok, ok ? bits_of(f) : 0};
}

/* A plain word reads as sscanf reads it; any other word is refused. */
bool plain_reads_as_sscanf(const std::string &w)
{
    scan_result got = by_scan_plain(w);
    if (!plain_syntax(w))
        return got.ok == 0;
    return got == by_sscanf(w);
}

} // namespace

TEST(Zvtext, ScanPlainReadsPlainWordsAsSscanfAndRefusesOthers)
{
    const char *cases[] = {
        /* the fast path, the general conversion, beyond float's range */
        "0", "-0", "1", "-1", "0.5", ".5", "-.5", "5.", "00012", "1e5", "1E+5", "1e-5", "-1.5e-3",
        "0.123457", "-0.00123457", "1.23457e-05", "3.40282e+38", "1.17549e-38", "1.4013e-45",
        "16777217", "0.30000001192092896", "123456789012345678901234567890", "0e-999", "1e39",
        "-1e39", "3.5e38", "1e-50", "-1e-50", "7e-46", "2e-46", "1e999999999", "-1e-999999999",
        "0.000000000000000000000000000000000000000000001",
        /* refused: sscanf would take some of these, the plain syntax does not */
        "", "+1", "+.5", "-", ".", "-.", "e5", "1e", "1e+", "1.e", "1..2", "1e5e", "--1", "0.5abc",
        "1,5", "0x10", "0x1p3", "inf", "-inf", "nan", "nan(1)", "1e5.5", " 1", "1 ", "\\1"};
    for (const char *w : cases)
        EXPECT_TRUE(plain_reads_as_sscanf(w)) << "word '" << w << "'";
}

/* The word is n bytes: what follows it is not read, and no terminator is needed. */
TEST(Zvtext, ScanPlainReadsExactlyTheWordsBytes)
{
    const char text[9] = {'0', '.', '5', '1', '2', '3', '4', 'e', '7'}; /* no terminator */
    struct {
        size_t n;
        int ok;
        float want;
    } cases[] = {{1, 1, 0.0f},     {3, 1, 0.5f}, {5, 1, 0.512f},
                 {7, 1, 0.51234f}, {8, 0, 0.0f}, {9, 1, 0.51234e7f}};
    for (const auto &c : cases) {
        float f = -7.0f;
        EXPECT_EQ(zvtext_scan_plain_f(text, c.n, &f), c.ok) << c.n << " bytes";
        EXPECT_EQ(bits_of(f), bits_of(c.ok ? c.want : -7.0f)) << c.n << " bytes";
    }
}

/* A sample word read where it lies: what it takes up to a delimiter is the word's
   value as sscanf reads it, and a word that reaches the end of the text is never
   taken (it may go on past it). */
TEST(Zvtext, ScanSampleTakesWordsThatEndBeforeTheText)
{
    const char alphabet[] = "0123456789012345678901234567890123456789..--++eEeExi";
    std::mt19937 rng(20261224);
    std::vector<std::string> words = {"0",       "-0",       "0.5",         ".5",          "5.",
                                      "-1.5e-3", "0.123457", "1.23457e-05", "3.40282e+38", "1e39",
                                      "1e-50",   "0.5abc",   "1..2",        "1e",          "1e+",
                                      "e5",      "-",        "+1",          "1e5e5",       "inf"};
    for (int i = 0; i < (int)(100000 / kSparse); i++)
        words.push_back(random_word(rng, alphabet));
    long taken = 0;
    for (const std::string &w : words) {
        std::string text = w + " ";
        float f = -7.0f;
        size_t n = zvtext_scan_sample(text.data(), text.data() + text.size(), &f);
        if (n == 0) {
            EXPECT_EQ(bits_of(f), bits_of(-7.0f))
                << "a refused word leaves the value untouched: " << w;
        } else {
            ASSERT_LE(n, w.size()) << w;
            scan_result want = by_sscanf(w.substr(0, n));
            EXPECT_TRUE(want.ok && want.bits == bits_of(f))
                << "word '" << w << "', " << n << " bytes";
            taken += n == w.size();
        }
        float g = -7.0f;
        if (plain_syntax(w)) {
            EXPECT_EQ(zvtext_scan_sample(w.data(), w.data() + w.size(), &g), 0u) << w;
        }
    }
    EXPECT_GT(taken, 1000 / (long)kSparse) << "the words must reach the direct path too";
}

TEST(Zvtext, ScanPlainReadsRandomWordsAsSscanf)
{
    const char alphabet[] = "0123456789012345678901234567890123456789..--++eEeExi";
    std::mt19937 rng(20260202);
    long plain = 0, bad = 0;
    for (int i = 0; i < (int)(300000 / kSparse); i++) {
        std::string w = random_word(rng, alphabet);
        if (!plain_reads_as_sscanf(w) && bad++ < 5)
            ADD_FAILURE() << "word '" << w << "'";
        plain += plain_syntax(w);
    }
    EXPECT_EQ(bad, 0);
    EXPECT_GT(plain, 10000 / (long)kSparse) << "the generator must reach plain words too";
}
