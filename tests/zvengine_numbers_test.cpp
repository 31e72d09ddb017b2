/* The engine library speaks the object's number text: the samples it writes are the texts
   the object writes for the same values, and the sample words it reads become the floats
   the object's own reading makes of them, across the whole float range. */
#include <gtest/gtest.h>

#include <float.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "floatbits.h"
#include "zvtext.h"
#include "zvengine.h"

namespace {

constexpr int kBlock = zve::kBlockSize;

using zvtest::bits_of;
using zvtest::from_bits;

/* Edge values, then a spread of bit patterns over the whole range, padded with zeros to
   whole channels. */
std::vector<float> test_values()
{
    std::vector<float> v = {0.0f,      -0.0f,   1.0f,        -1.0f,   0.5f,         999999.5f,
                            999999.4f, 1e-5f,   9.99999e-5f, 1e-4f,   123456.5f,    1e15f,
                            1e-15f,    FLT_MAX, -FLT_MAX,    FLT_MIN, FLT_TRUE_MIN, 3.0e-40f,
                            0.1f,      1e38f,   -2.5e-7f};
    for (uint64_t b = 3; b < (1ull << 32); b += 65537) {
        float f = from_bits((uint32_t)b);
        if (std::isfinite(f))
            v.push_back(f);
    }
    v.resize((v.size() + kBlock - 1) / kBlock * kBlock, 0.0f);
    return v;
}

/* The lines of everything the stream wrote, read back from its file. */
std::vector<std::string> file_lines(FILE *f)
{
    std::string s;
    fflush(f);
    rewind(f);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    std::vector<std::string> lines;
    for (size_t at = 0; at < s.size();) {
        size_t nl = s.find('\n', at);
        lines.push_back(s.substr(at, nl - at));
        at = nl == std::string::npos ? s.size() : nl + 1;
    }
    return lines;
}

} // namespace

/* One output frame of every kind of value: line by line the object's "%g" text, and for
   infinities and NaNs the C++ library's texts, the same on every platform. */
TEST(ZvengineNumbers, OutputFrameHasTheObjectsText)
{
    const struct {
        float f;
        const char *text;
    } specials[] = {{INFINITY, "inf"}, {-INFINITY, "-inf"}, {NAN, "nan"}, {-NAN, "-nan"}};
    std::vector<float> v = test_values();
    const size_t first_special = v.size();
    for (const auto &sp : specials)
        v.push_back(sp.f);
    v.resize((v.size() + kBlock - 1) / kBlock * kBlock, 0.0f);

    FILE *in = tmpfile(), *out = tmpfile();
    ASSERT_TRUE(in && out);
    {
        zve::Stream s(in, out, zve::Encoding::ascii, 0, (int)(v.size() / kBlock));
        ASSERT_TRUE(s.write_opening({}));
        ASSERT_TRUE(s.write_block(v.data(), {}));
    }
    std::vector<std::string> lines = file_lines(out);
    fclose(in);
    fclose(out);

    /* the opening section's ';', the samples, the frame's and the section's ';' */
    ASSERT_EQ(lines.size(), v.size() + 3);
    EXPECT_EQ(lines[0], ";");
    int c_numeric = zvtext_c_numeric();
    long bad = 0;
    for (size_t i = 0; i < v.size(); i++) {
        std::string want;
        if (i >= first_special && i < first_special + 4) {
            want = specials[i - first_special].text;
        } else {
            char g[ZVTEXT_G_MAX];
            want.assign(g, zvtext_put_g(g, (double)v[i], c_numeric));
        }
        if (lines[i + 1] != want && bad++ < 5)
            ADD_FAILURE() << "sample " << i << ": engine '" << lines[i + 1] << "', object '" << want
                          << "'";
    }
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(lines[v.size() + 1], ";");
    EXPECT_EQ(lines[v.size() + 2], ";");
}

/* The object's text of every kind of value, and plain words of many digits and any
   exponent, read as the object reads them, bit for bit. */
TEST(ZvengineNumbers, SampleWordsReadAsTheObjectReadsThem)
{
    std::vector<std::string> words;
    for (float f : test_values()) {
        char g[ZVTEXT_G_MAX];
        words.emplace_back(g, zvtext_put_g(g, (double)f, 1));
    }
    const char *plain[] = {"0.30000001192092896",
                           "16777217",
                           "123456789012345678901234567890",
                           "1e39",
                           "-1e39",
                           "1e-50",
                           "-1e-50",
                           "7e-46",
                           "1.4013e-45",
                           "3.4028235e38",
                           "3.4028236e38",
                           "0.000000000000000000000000000001",
                           "-.5",
                           "5.",
                           "1E+2",
                           "00012"};
    words.insert(words.end(), plain, plain + sizeof plain / sizeof plain[0]);
    const size_t nin = (words.size() + kBlock - 1) / kBlock;
    std::string bytes = ";\n";
    for (const std::string &w : words)
        bytes += w + "\n";
    bytes += ";\n";

    FILE *in = tmpfile();
    ASSERT_TRUE(in);
    fwrite(bytes.data(), 1, bytes.size(), in);
    rewind(in);
    FILE *sink = tmpfile();
    ASSERT_TRUE(sink);
    std::vector<float> got(nin * kBlock);
    {
        zve::Stream s(in, sink, zve::Encoding::ascii, (int)nin, 0);
        ASSERT_TRUE(s.write_opening({})); /* an engine writes it before it reads */
        std::vector<zve::Message> msgs;
        ASSERT_TRUE(s.read_block(msgs, got.data()));
    }
    fclose(in);
    fclose(sink);
    long bad = 0;
    for (size_t i = 0; i < words.size(); i++) {
        float want = 0;
        ASSERT_EQ(zvtext_scan_f(words[i].c_str(), words[i].size(), &want, 1), 1) << words[i];
        if (bits_of(got[i]) != bits_of(want) && bad++ < 5)
            ADD_FAILURE() << "word '" << words[i] << "': engine " << got[i] << ", object " << want;
    }
    EXPECT_EQ(bad, 0);
}
