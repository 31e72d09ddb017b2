/* The block exchange's frame writers and readers, driven through zv_tilde_doperf
   with streams of the test's own: the bytes and text an input frame becomes, and
   what odd output frames (stray code bytes, symbols, cut items, sample words
   that only sscanf reads) leave in the output vectors. */
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collector.h"
#include "zvobject.h"

using namespace zvtest;

namespace {

std::string float_item(float f)
{
    std::string item(1, '\x01');
    item.append((const char *)&f, 4);
    return item;
}

std::string g_line(float f)
{
    char text[32];
    snprintf(text, sizeof text, "%g\n", (double)f);
    return text;
}

/* The samples a test puts into input channel c: a spread of magnitudes, signs,
   denormals and the special values, so that every "%g" form appears. */
float sample(long c, long k)
{
    static const float special[] = {0.0f,   -0.0f,           INFINITY,      -INFINITY,
                                    1e-45f, 1.17549435e-38f, 3.4028235e38f, 1e-5f,
                                    1e-4f,  999999.5f,       1e6f,          0.1f};
    if (k < (long)(sizeof special / sizeof special[0]))
        return c ? -special[k] : special[k];
    return (float)((c ? -1 : 1) * pow(10.0, (double)(k % 17) - 8) * (1 + (double)k / 7.0));
}

class FramesTest : public ::testing::Test {
  protected:
    zv_tilde *x = nullptr;
    bool ran_on = false; /* the last exchange left the engine run going */

    void make(const std::string &args)
    {
        x = new_object(args);
        ASSERT_NE(x, nullptr);
        ASSERT_EQ(hostrt_dsp((t_object *)x, 64), 1);
    }
    void TearDown() override
    {
        if (x)
            free_object(x);
    }

    /* One exchange with `answer` as all the engine ever writes; returns the bytes
       the object wrote to the engine. read_buffer, when not 0, is the size of the
       answer stream's buffer: items then straddle its refills. */
    std::string exchange(const std::string &answer, int block_size = 64, size_t read_buffer = 0)
    {
        Collector written;
        FILE *to = written.f;
        FILE *from = tmpfile();
        EXPECT_TRUE(to && from);
        std::vector<char> buffer(read_buffer);
        if (from && read_buffer) /* glibc takes a size only with a buffer of the caller's */
            setvbuf(from, buffer.data(), _IOFBF, read_buffer);
        fwrite(answer.data(), 1, answer.size(), from);
        rewind(from);
        for (int32_t i = 0; i < x->n_in_sig; i++)
            for (long k = 0; k < 64; k++)
                x->in_vecs[i][k] = sample(i, k);
        for (int32_t j = 0; j < x->n_out_sig; j++)
            for (long k = 0; k < 64; k++)
                x->out_vecs[j][k] = 99.0f; /* to see what the exchange wrote */
        x->block_size = block_size;
        x->to_engine.store(to);
        x->from_engine.store(from);
        errno = 0; /* a failure then reports the end of the stream */
        zv_tilde_doperf(x);
        FILE *still = x->to_engine.exchange(nullptr);
        ran_on = still != nullptr;
        if (still) {
            x->from_engine.store(nullptr);
            fclose(still);
            fclose(from);
        }
        critical_enter(0); /* a delivery tick may be swapping pending meanwhile */
        zv_tilde_close(x); /* empties pending either way */
        critical_exit(0);
        hostrt_clocks_wait_idle();
        return written.bytes();
    }
};

} // namespace

TEST_F(FramesTest, BinaryInputFrameIsTheItemsOfEverySample)
{
    for (int n : {64, 32, 1}) {
        SCOPED_TRACE(n);
        make("-ninsig 2 -noutsig 0");
        std::string want = "\x04";
        for (long c = 0; c < 2; c++)
            for (long k = 0; k < 64; k++)
                want += float_item(k < n ? sample(c, k) : 0.0f);
        want += "\x04";
        EXPECT_EQ(exchange("\x04\x04", n), want);
        free_object(x);
        x = nullptr;
    }
}

TEST_F(FramesTest, AsciiInputFrameIsPrintfGOfEverySample)
{
    for (int n : {64, 20}) {
        SCOPED_TRACE(n);
        make("-ninsig 2 -noutsig 0 -ascii");
        std::string want = ";\n";
        for (long c = 0; c < 2; c++)
            for (long k = 0; k < 64; k++)
                want += k < n ? g_line(sample(c, k)) : "0\n";
        want += ";\n";
        EXPECT_EQ(exchange(";\n;\n", n), want);
        free_object(x);
        x = nullptr;
    }
}

TEST_F(FramesTest, WideAsciiFrameSpansManyWrites)
{
    make("-ninsig 40 -noutsig 0 -ascii");
    std::string bytes = exchange(";\n;\n");
    std::string want = ";\n";
    for (long c = 0; c < 40; c++)
        for (long k = 0; k < 64; k++)
            want += g_line(sample(c, k));
    want += ";\n";
    EXPECT_EQ(bytes, want);
}

TEST_F(FramesTest, BinaryOutputFrames)
{
    std::string body; /* two channels of k / 64 */
    for (long k = 0; k < 128; k++)
        body += float_item((float)k / 64);
    std::string strays = body;
    for (size_t at : {600u, 300u, 5u, 0u})
        strays.insert(at, std::string("\x00\x03\x05\xff", 4));
    std::string with_symbol = body;
    with_symbol.insert(320, std::string("\x02"
                                        "oops\0",
                                        6));
    struct Case {
        const char *name;
        std::string answer;
        std::vector<std::string> lines;
        bool runs_on; /* the engine run survives the block */
        bool full;    /* both channels hold k / 64 */
    } cases[] = {
        {"plain", body + "\x04\x04", {}, true, true},
        {"stray code bytes between items", strays + "\x04\x04", {}, true, true},
        {"a symbol item is reported and takes no place",
         with_symbol + "\x04\x04",
         {"error: zv~: subprocess returned malformed audio"},
         true,
         true},
        {"a float cut short ends the run",
         body.substr(0, 300) + std::string("\x01\x00\x00", 3),
         {"error: zv~: subprocess exited"},
         false,
         false},
        {"the end of the stream mid-frame ends the run",
         body.substr(0, 100),
         {"error: zv~: subprocess exited"},
         false,
         false},
    };
    /* the whole frame in the stream's buffer, and buffers that end inside items at
       every offset of the 5-byte item */
    for (size_t buffer : {0, 7, 3, 1})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", read buffer " + std::to_string(buffer));
            make("-ninsig 0 -noutsig 2");
            Capture cap;
            exchange(c.answer, 64, buffer);
            EXPECT_EQ(cap.lines(), c.lines);
            EXPECT_EQ(ran_on, c.runs_on);
            for (long j = 0; j < 2; j++)
                for (long k = 0; k < 64; k++)
                    EXPECT_EQ(x->out_vecs[j][k], c.full ? (float)(j * 64 + k) / 64 : 0.0f)
                        << j << " " << k;
            free_object(x);
            x = nullptr;
        }
}

TEST_F(FramesTest, AsciiSampleWordsReadAsSscanfReadsThem)
{
    /* plain decimals take the fast path; the rest must still read as "%f" does; a
       word longer than 79 characters is read by its first 79 (here 1e78, not 0.01) */
    std::vector<std::string> words = {"0.5",
                                      "-0.25",
                                      ".5",
                                      "5.",
                                      "1e-3",
                                      "-0",
                                      "1e39",
                                      "1e-50",
                                      "+0.75",
                                      "1e",
                                      "1e+",
                                      "0x1p-2",
                                      "inf",
                                      "-inf",
                                      "nan",
                                      "0.5abc",
                                      "1..2",
                                      "00012",
                                      "3.4028235e38",
                                      "1.4e-45",
                                      "1,5",
                                      "e5",
                                      "abc",
                                      "-",
                                      "1" + std::string(78, '0') + "e-80"};
    std::string answer;
    for (size_t i = 0; i < words.size(); i++)
        answer += words[i] + (i % 3 ? "\n" : " \t "); /* white space of either kind */
    answer += ";\n;\n";
    /* the whole frame in the stream's buffer, and buffers that cut words and the ';' */
    for (size_t buffer : {0, 7, 3, 1}) {
        SCOPED_TRACE("read buffer " + std::to_string(buffer));
        make("-ninsig 0 -noutsig 1 -ascii");
        Capture cap;
        exchange(answer, 64, buffer);
        EXPECT_TRUE(ran_on);
        long at = 0;
        for (const std::string &w : words) {
            float f;
            if (sscanf(w.substr(0, 79).c_str(), "%f", &f) != 1)
                continue; /* dropped without a note, the position stays */
            if (isnan(f))
                EXPECT_TRUE(isnan(x->out_vecs[0][at])) << w;
            else
                EXPECT_EQ(x->out_vecs[0][at], f) << w;
            at++;
        }
        ASSERT_LT(at, 64);
        EXPECT_EQ(cap.lines(),
                  std::vector<std::string>{"post: zv~: short audio signals (sigs 0, fragment " +
                                           std::to_string(at) + ")"});
        free_object(x);
        x = nullptr;
    }
}
