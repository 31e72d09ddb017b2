/* The audio side: the perform routine's copies, and block exchanges through the
   reference engine and misbehaving stand-ins, in both encodings. */
#include <gtest/gtest.h>

#include <errno.h>
#include <math.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include "bounded.h"
#include "zvobject.h"

using namespace zvtest;
namespace fs = std::filesystem;

/* The signal storage comes from the C heap: with glibc's own allocator (not a
   sanitizer's) this suite's malloc stands in front of it and refuses one request of
   the size asked for, on the thread that asked. */
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#if defined(__has_feature)
#if !__has_feature(address_sanitizer) && !__has_feature(thread_sanitizer)
#define ZV_TEST_MALLOC_HOOK 1
#endif
#else
#define ZV_TEST_MALLOC_HOOK 1
#endif
#endif
#ifdef ZV_TEST_MALLOC_HOOK
static thread_local size_t refuse_malloc_of = 0; /* bytes; 0 refuses nothing */

extern "C" void *
__libc_malloc(size_t size); // NOLINT(bugprone-reserved-identifier): glibc's own allocator, which
                            // the hook hands every other request to
extern "C" void *malloc(size_t size) noexcept
{
    if (refuse_malloc_of != 0 && size == refuse_malloc_of) {
        refuse_malloc_of = 0;
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}
#endif

namespace {

constexpr double kMarker = 12345.0; /* what the host hands over in its output vectors */

/* A deterministic input sample that survives "%g" exactly (at most 4 significant digits). */
float input_sample(int64_t block, long channel, long k)
{
    long v = (long)((block * 131 + channel * 17 + k * 7) % 2001) - 1000;
    return (float)v / 1000.0f;
}

/* Runs blocks of one object on the audio thread and keeps every output sample. */
struct Recorder {
    long vector = 64;
    long host_ins = -1, host_outs = -1;
    bool impulse = false; /* the inputs: one 1 at the first sample of channel 0, else 0 */
    std::function<void(int64_t block)> before_block;   /* on the audio thread, before perform */
    std::vector<std::vector<std::vector<double>>> out; /* [block][channel][sample] */
    std::vector<std::vector<std::vector<double>>> in;

    static void fill(void *ctx, t_object *, int64_t block, double **ins, long nins, double **outs,
                     long nouts, long frames)
    {
        Recorder *r = (Recorder *)ctx;
        std::vector<std::vector<double>> given((size_t)nins);
        for (long c = 0; c < nins; c++)
            for (long k = 0; k < frames; k++)
                given[(size_t)c].push_back(ins[c][k] = !r->impulse ? input_sample(block, c, k)
                                                       : block == 0 && c == 0 && k == 0 ? 1.0
                                                                                        : 0.0);
        r->in.push_back(given);
        for (long c = 0; c < nouts; c++)
            for (long k = 0; k < frames; k++)
                outs[c][k] = kMarker;
        if (r->before_block)
            r->before_block(block);
    }
    static void take(void *ctx, t_object *, int64_t, double **, long, double **outs, long nouts,
                     long frames)
    {
        Recorder *r = (Recorder *)ctx;
        std::vector<std::vector<double>> got((size_t)nouts);
        for (long c = 0; c < nouts; c++)
            got[(size_t)c].assign(outs[c], outs[c] + frames);
        r->out.push_back(got);
    }
    void run(zv_tilde *x, int64_t blocks)
    {
        if (!hostrt_dsp_compiled((t_object *)x)) {
            ASSERT_EQ(hostrt_dsp((t_object *)x, vector), 1);
        }
        hostrt_run r{};
        r.blocks = blocks;
        r.vector = vector;
        r.host_ins = host_ins;
        r.host_outs = host_outs;
        r.fill_inputs = fill;
        r.take_outputs = take;
        r.ctx = this;
        ASSERT_EQ(hostrt_audio_start(&r), 1);
        hostrt_audio_join();
        hostrt_clocks_wait_idle();
    }
};

class AudioTest : public ObjectTest {
  protected:
    zv_tilde *make(const std::string &args) { return x = new_object(args); }
    /* An object on the reference engine, started. */
    zv_tilde *started(const std::string &args)
    {
        make("-zvdir " + std::string(ZV_DIST_DIR) + " " + args);
        send(x, "zv~", "start");
        EXPECT_NE(x->from_engine.load(), nullptr);
        return x;
    }
};

} // namespace

TEST_F(AudioTest, WithoutEngineEveryOutputIsSilent)
{
    Capture cap;
    make("-ninsig 2 -noutsig 2");
    Recorder r;
    r.host_outs = 3; /* one more than the object has */
    r.run(x, 3);
    ASSERT_EQ(r.out.size(), 3u);
    for (auto &block : r.out)
        for (auto &channel : block)
            for (double v : channel)
                ASSERT_EQ(v, 0.0);
    EXPECT_TRUE(cap.lines().empty());
}

/* Channel ch of every recorded block, end to end. */
std::vector<double> stream_of(const std::vector<std::vector<std::vector<double>>> &blocks, long ch)
{
    std::vector<double> s;
    for (auto &block : blocks)
        s.insert(s.end(), block[(size_t)ch].begin(), block[(size_t)ch].end());
    return s;
}

/* Every output sample is the input sample lat samples before it (silence before that). */
void expect_delayed(const Recorder &r, long lat)
{
    for (long ch = 0; ch < 2; ch++) {
        std::vector<double> in = stream_of(r.in, ch), out = stream_of(r.out, ch);
        ASSERT_EQ(in.size(), out.size());
        for (size_t t = 0; t < out.size(); t++) {
            double want = (long)t < lat ? 0.0 : in[t - (size_t)lat];
            ASSERT_EQ(out[t], want) << "channel " << ch << " sample " << t;
        }
    }
}

TEST_F(AudioTest, PassThroughIsBitExactAtTheExpectedLatency)
{
    struct Case {
        const char *args;
        long vector;
        long latency; /* in 64-sample frames */
    } cases[] = {
        {"", 64, 5},
        {"-fifo 0", 64, 0},
        {"-fifo 2 -ascii", 64, 2},
        {"-fifo 3", 32, 3},
        {"-fifo 1", 128, 1},
        {"-fifo 5", 64, 5},
        {"-fifo 2", 48, 2},
        {"-fifo 1", 1, 1},
        {"-fifo 0", 256, 0},
        {"-fifo 2 -ascii", 48, 2},
        /* with nothing queued, a frame that spans calls is answered one frame late */
        {"-ascii -fifo 0", 32, 1},
        {"-fifo 0", 48, 1},
        /* neither divisors nor multiples of 64: whole frames and frames that span calls
           in one vector, at one latency from the first sample */
        {"-fifo 0", 80, 1},
        {"-fifo 0", 96, 1},
        {"-fifo 0 -ascii", 200, 1},
        {"-fifo 1", 96, 1},
        {"-fifo 2", 80, 2},
        {"-fifo 3 -ascii", 200, 3},
        {"-fifo 0", 4095, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.args) + " vector " + std::to_string(c.vector));
        started(c.args);
        Recorder r;
        r.vector = c.vector;
        r.run(x, 12 * 64 / c.vector + 1); /* 12 frames and the start of one more */
        ASSERT_EQ(r.out.size(), (size_t)(12 * 64 / c.vector + 1));
        expect_delayed(r, c.latency * 64);
        free_object(x);
        x = nullptr;
    }
}

/* The figure each start says, "zv~ latency SAMPLES" out of the message outlet,
   once a start, is the delay of an impulse through the engine: fifo frames, and one
   frame at -fifo 0 where frames span calls (divisors of 64, 80, 96, 200). The first
   start comes before any compile (the host's vector size then), the restart after. */
TEST_F(AudioTest, EachStartSaysTheLatencyAnImpulseShows)
{
    struct Case {
        const char *args;
        long vector;
        long latency; /* samples */
    } cases[] = {
        {"", 64, 320},
        {"-fifo 0", 64, 0},
        {"-fifo 0 -ascii", 64, 0},
        {"-fifo 0", 256, 0},
        {"-fifo 3", 128, 192},
        {"-fifo 1 -ascii", 32, 64},
        {"-fifo 0", 32, 64},
        {"-fifo 0 -ascii", 1, 64},
        {"-fifo 0", 80, 64},
        {"-fifo 0 -ascii", 96, 64},
        {"-fifo 0", 200, 64},
        {"-fifo 1", 96, 64},
        {"-fifo 2 -ascii", 200, 128},
        {"-fifo 2", 80, 128},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.args) + " vector " + std::to_string(c.vector));
        hostrt_set_blksize(c.vector);
        make("-zvdir " + std::string(ZV_DIST_DIR) + " " + c.args);
        for (const char *when : {"first start, not compiled yet", "restart"}) {
            SCOPED_TRACE(when);
            Capture cap;
            send(x, "zv~", "start");
            ASSERT_NE(x->from_engine.load(), nullptr);
            Recorder r;
            r.vector = c.vector;
            r.impulse = true;
            r.run(x, (c.latency + 2 * 64) / c.vector + 1);
            std::vector<double> out = stream_of(r.out, 0);
            long heard = -1;
            for (size_t t = 0; t < out.size() && heard < 0; t++)
                if (out[t] != 0)
                    heard = (long)t;
            EXPECT_EQ(heard, c.latency) << "the impulse came out at that sample";
            std::vector<std::string> said;
            for (const std::string &l : cap.lines())
                if (l.rfind("out: anything zv~ ", 0) == 0)
                    said.push_back(l);
            EXPECT_EQ(said, std::vector<std::string>{"out: anything zv~ latency " +
                                                     std::to_string(heard)});
        }
        free_object(x);
        x = nullptr;
    }
    hostrt_set_blksize(64);
}

/* A frame carried across calls survives a compile; a restart begins a new frame
   with the first call after it. */
TEST_F(AudioTest, CarriedFrameAcrossCompileAndRestart)
{
    started("-fifo 2");
    Recorder r;
    r.vector = 48;
    r.run(x, 5); /* 3.75 frames */
    ASSERT_EQ(hostrt_dsp((t_object *)x, 48), 1);
    r.run(x, 11);
    expect_delayed(r, 2 * 64);

    send(x, "zv~", "start"); /* three quarters into a frame */
    ASSERT_NE(x->from_engine.load(), nullptr);
    Recorder again;
    again.vector = 48;
    again.run(x, 9);
    expect_delayed(again, 2 * 64);
}

TEST_F(AudioTest, GainSentBetweenBlocksActsFromTheNextFrame)
{
    for (const char *enc : {"-fifo 1", "-fifo 1 -ascii"}) {
        SCOPED_TRACE(enc);
        started(enc);
        zv_tilde *obj = x;
        Recorder r;
        r.before_block = [obj](int64_t block) {
            if (block == 4) {
                t_atom half = flt(0.5);
                zv_tilde_anything(obj, gensym("gain"), 1, &half);
            }
        };
        r.run(x, 8);
        for (int64_t b = 1; b < 8; b++) {
            double scale = b - 1 >= 4 ? 0.5 : 1.0;
            for (long k = 0; k < 64; k++)
                ASSERT_EQ(r.out[(size_t)b][0][(size_t)k],
                          (double)(input_sample(b - 1, 0, k) * (float)scale))
                    << "block " << b << " sample " << k;
        }
        free_object(x);
        x = nullptr;
    }
}

TEST_F(AudioTest, HostVectorCountsDifferFromTheObjects)
{
    started("-ninsig 2 -noutsig 2 -fifo 0");
    Recorder r;
    r.host_ins = 1;  /* channel 1 reaches the engine as zeros */
    r.host_outs = 3; /* the third host output gets zeros */
    r.run(x, 2);
    for (long k = 0; k < 64; k++) {
        EXPECT_EQ(r.out[1][0][(size_t)k], (double)input_sample(1, 0, k));
        EXPECT_EQ(r.out[1][1][(size_t)k], 0.0);
        EXPECT_EQ(r.out[1][2][(size_t)k], 0.0);
    }
}

TEST_F(AudioTest, NoChannelsStillExchangesEveryBlock)
{
    Capture cap;
    started("-ninsig 0 -noutsig 0 -fifo 0");
    send(x, "ping", "7");
    Recorder r;
    r.run(x, 3);
    EXPECT_EQ(cap.count("out: anything pong 7"), 1u);
    EXPECT_NE(x->from_engine.load(), nullptr);
}

TEST_F(AudioTest, MeterReportsEachOutputChannel)
{
    Capture cap;
    started("-fifo 0");
    send(x, "gain", "0");
    send(x, "meter", "1");
    Recorder r;
    r.run(x, 2);
    EXPECT_EQ(cap.count("out: anything meter 1 0"), 2u);
    EXPECT_EQ(cap.count("out: anything meter 2 0"), 2u);
}

TEST_F(AudioTest, SecondCompileKeepsTheSignalBlock)
{
    make("-ninsig 1 -noutsig 1");
    ASSERT_EQ(hostrt_dsp((t_object *)x, 64), 1);
    float *first = x->audio_buf;
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(hostrt_dsp((t_object *)x, 64), 1);
    EXPECT_EQ(x->audio_buf, first) << "the sizes are the same: the block stays";
    EXPECT_EQ(x->in_vecs[0], x->audio_buf);
    EXPECT_EQ(x->out_vecs[0], x->audio_buf + 64);
}

TEST_F(AudioTest, RefusedSignalStorageKeepsTheBlockItHad)
{
#ifndef ZV_TEST_MALLOC_HOOK
    GTEST_SKIP() << "needs the C library's own malloc (glibc, no sanitizer)";
#else
    make("-ninsig 3 -noutsig 2");
    const size_t bytes = 5 * 64 * sizeof(float);
    refuse_malloc_of = bytes;
    ASSERT_EQ(hostrt_dsp((t_object *)x, 64), 1);
    refuse_malloc_of = 0;
    EXPECT_EQ(x->audio_buf, nullptr) << "no storage: the object is silent";
    ASSERT_EQ(hostrt_dsp((t_object *)x, 64), 1);
    float *had = x->audio_buf;
    ASSERT_NE(had, nullptr) << "the next compile tries again";
    refuse_malloc_of = bytes;
    ASSERT_EQ(hostrt_dsp((t_object *)x, 64), 1);
    refuse_malloc_of = 0;
    EXPECT_EQ(x->audio_buf, had) << "a compile that could not allocate keeps the block it had";
    EXPECT_EQ(x->in_vecs[2], had + 2 * 64);
    EXPECT_EQ(x->out_vecs[1], had + 4 * 64);
#endif
}

TEST_F(AudioTest, FramesOfTheWrongShape)
{
    struct Case {
        const char *mode;
        const char *args;
        std::vector<std::string> lines; /* what one block posts */
        bool channel1_zero_from_10;
    } cases[] = {
        {"short 74", "", {"post: zv~: short audio signals (sigs 1, fragment 10)"}, true},
        {"short 74", "-ascii", {"post: zv~: short audio signals (sigs 1, fragment 10)"}, true},
        {"short 0", "", {"post: zv~: short audio signals (sigs 0, fragment 0)"}, false},
        {"extra", "", {}, false},
        {"symbol", "", {"error: zv~: subprocess returned malformed audio"}, false},
        {"symbol", "-ascii", {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.args);
        EngineTree tree;
        tree.standard("fake");
        make("-fifo 0 -zvdir " + tree.root() + " " + c.args);
        send(x, "zv~", std::string("start ") + c.mode);
        ASSERT_NE(x->from_engine.load(), nullptr);
        Capture cap;
        Recorder r;
        r.run(x, 1);
        EXPECT_EQ(cap.lines(), c.lines);
        if (c.channel1_zero_from_10) {
            for (long k = 0; k < 10; k++)
                EXPECT_EQ(r.out[0][1][(size_t)k], (double)input_sample(0, 1, k));
            for (long k = 10; k < 64; k++)
                EXPECT_EQ(r.out[0][1][(size_t)k], 0.0);
        }
        EXPECT_NE(x->from_engine.load(), nullptr) << "the run goes on";
        free_object(x);
        x = nullptr;
    }
}

TEST_F(AudioTest, EngineThatExitsIsReportedOnceThenSilent)
{
    for (const char *enc : {"", "-ascii"}) {
        SCOPED_TRACE(enc);
        EngineTree tree;
        tree.standard("fake");
        make(std::string("-fifo 0 -zvdir ") + tree.root() + " " + enc);
        send(x, "zv~", "start exit-after 3");
        int32_t pid = x->child;
        Capture cap;
        Recorder r;
        r.run(x, 8);
        std::vector<std::string> lines = cap.lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_TRUE(lines[0] == "error: zv~: subprocess exited" ||
                    lines[0] == "error: zv~: " + std::string(strerror(EPIPE)))
            << lines[0];
        EXPECT_EQ(lines[1], "post: zv~: engine exited with status 0");
        EXPECT_EQ(x->from_engine.load(), nullptr);
        for (int64_t b = 0; b < 3; b++)
            EXPECT_EQ(r.out[(size_t)b][0][5], (double)input_sample(b, 0, 5));
        for (int64_t b = 3; b < 8; b++)
            for (long ch = 0; ch < 2; ch++)
                for (double v : r.out[(size_t)b][(size_t)ch])
                    ASSERT_EQ(v, 0.0);
#ifndef _WIN32
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << "reaped";
#endif
        (void)pid;
        free_object(x);
        x = nullptr;
    }
}

TEST_F(AudioTest, FailedMessageSectionKeepsTheBlocksAudio)
{
    EngineTree tree;
    tree.standard("fake");
    make("-fifo 0 -zvdir " + tree.root());
    send(x, "zv~", "start msgfail 1");
    Capture cap;
    Recorder r;
    r.run(x, 3);
    EXPECT_EQ(cap.lines().size(), 2u) << "the report and how the engine ended";
    EXPECT_EQ(r.out[1][0][9], (double)input_sample(1, 0, 9)) << "block 1's audio stands";
    for (double v : r.out[2][0])
        ASSERT_EQ(v, 0.0);
    EXPECT_EQ(x->from_engine.load(), nullptr);
}

TEST(ZvTildeFree, FreedManyTimesWhileTheAudioThreadRuns)
{
    zv_class();
    Capture cap;
    zv_tilde *keeper = new_object("-ninsig 1 -noutsig 1"); /* keeps blocks coming */
    ASSERT_EQ(hostrt_dsp((t_object *)keeper, 64), 1);
    hostrt_run run{};
    run.blocks = INT64_MAX;
    run.vector = 64;
    run.host_ins = run.host_outs = -1;
    ASSERT_EQ(hostrt_audio_start(&run), 1);
    const std::string with_engine = std::string("-zvdir ") + ZV_DIST_DIR + " -fifo 1";
    for (int i = 0; i < 300; i++) {
        bool engine = i % 10 == 0; /* every tenth exchanges with a running engine */
        zv_tilde *x = new_object(engine ? with_engine : "-ninsig 3 -noutsig 2");
        ASSERT_NE(x, nullptr);
        if (engine)
            send(x, "zv~", "start");
        ASSERT_EQ(hostrt_dsp((t_object *)x, 64), 1);
        int64_t done = hostrt_audio_blocks_done();
        ASSERT_TRUE(eventually([&] { return hostrt_audio_blocks_done() > done + 1; }));
        if (i % 2)
            hostrt_sleep_ms(1); /* freed at another point of a block */
        free_object(x);
    }
    hostrt_audio_stop();
    free_object(keeper);
    hostrt_clocks_wait_idle();
    for (const std::string &line : cap.lines())
        EXPECT_NE(line.rfind("error: ", 0), 0u) << line;
}
