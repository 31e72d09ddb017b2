/* "zv~ status": the text of one post, its figures through a run on the reference
   engine, and the failures it counts with stand-in engines. */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "bounded.h"
#include "zvobject.h"
#include "zvproc.h"
#include "zvwatchdog.h"

using namespace zvtest;

namespace {

/* The lines of the one status post made by "zv~ status". */
std::vector<std::string> status_lines(zv_tilde *x)
{
    // The capture has to exist before the message goes out, or the post would be made before there
    // was anything to collect it.
    Capture cap;
    send(x, "zv~", "status");
    std::vector<std::string> posts = cap.lines();
    EXPECT_EQ(posts.size(), 1u) << "one post";
    std::vector<std::string> lines;
    // EXPECT_EQ above does not end the function, so an empty list must return here before posts[0]
    // is read. The caller then fails on the number of lines.
    if (posts.empty())
        return lines;
    std::istringstream in(posts[0]);
    // The report is one post with line breaks inside. getline drops each break and gives no extra
    // empty line for one at the very end, so the counts in the tests are of real lines.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Compiles the signal chain only if the object has none yet, so the vector of an earlier compile
// stays in force and a later call must pass the same one. A failed ASSERT leaves this helper only;
// the test that called it goes on.
void run_blocks(zv_tilde *x, int64_t blocks, long vector = 64)
{
    if (!hostrt_dsp_compiled((t_object *)x)) {
        ASSERT_EQ(hostrt_dsp((t_object *)x, vector), 1);
    }
    hostrt_run r{};
    r.blocks = blocks;
    r.vector = vector;
    r.host_ins = r.host_outs = -1;
    ASSERT_EQ(hostrt_audio_start(&r), 1);
    bounded("the audio run", [] { hostrt_audio_join(); });
    // Messages from the engine are delivered by clock ticks, which may still be due when the audio
    // has ended. Without this wait the delivered count could be read too early.
    hostrt_clocks_wait_idle();
}

bool starts_with(const std::string &s, const std::string &prefix)
{
    // compare() clips the length to what s has, so a string shorter than the prefix compares
    // unequal instead of throwing.
    return s.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string &s, const std::string &suffix)
{
    // The size test must come first: with a shorter s the unsigned subtraction would wrap to a
    // huge position and compare() would throw.
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

class StatusTest : public ObjectTest {};

} // namespace

TEST_F(StatusTest, BeforeAnyStart)
{
    hostrt_set_sr(44100);
    x = new_object("-ninsig 3 -noutsig 1 -fifo 4 -ascii");
    hostrt_set_sr(48000); /* the latency is told at the host's rate of now */
    // The latency is 4 * 64 = 256 samples, and 256 / 48000 is 5.333 ms. The rate of 44100 in force
    // at creation would have given 5.805 ms.
    EXPECT_EQ(status_lines(x), (std::vector<std::string>{
                                   "post: zv~ status: no engine running (none started yet)",
                                   "  ascii encoding, 3 inputs, 1 outputs",
                                   "  fifo 4: 256 samples of latency (5.333 ms at 48000 Hz)",
                                   "  blocks: 0 exchanged, 0 ran into a bound",
                                   "  engine starts: 0, failed starts: 0, runs ended by a fault: 0",
                                   "  messages: 0 forwarded, 0 delivered",
                                   "  exchange per block since the last start: no block yet",
                               }));
}

TEST_F(StatusTest, FiguresOfRunsOnTheReferenceEngine)
{
    x = new_object(std::string("-zvdir ") + ZV_DIST_DIR + " -ninsig 1 -fifo 2");
    send(x, "zv~", "start");
    // from_engine is set only while an engine runs, so a failed start ends the test here instead
    // of spoiling every figure below.
    ASSERT_NE(x->from_engine.load(), nullptr);
    send(x, "ping", "1");
    run_blocks(x, 10);
    std::vector<std::string> lines = status_lines(x);
    ASSERT_EQ(lines.size(), 7u);
    std::string pid = std::to_string(zvproc_pid((intptr_t)x->child));
    EXPECT_TRUE(starts_with(lines[0], "post: zv~ status: engine running, pid " + pid + ", "))
        << lines[0];
    EXPECT_TRUE(ends_with(lines[0], "zv.exe")) << lines[0];
    EXPECT_EQ(lines[1], "  binary encoding, 1 inputs, 2 outputs, engine rate 48000 Hz");
    EXPECT_EQ(lines[2], "  fifo 2: 128 samples of latency (2.667 ms at 48000 Hz)");
    EXPECT_EQ(lines[3], "  blocks: 10 exchanged, 0 ran into a bound");
    EXPECT_EQ(lines[4], "  engine starts: 1, failed starts: 0, runs ended by a fault: 0");
    /* the start's zv~ latency, ready, then pong */
    EXPECT_EQ(lines[5], "  messages: 1 forwarded, 3 delivered");
    EXPECT_TRUE(starts_with(lines[6], "  exchange per block since the last start: mean "))
        << lines[6];
    EXPECT_TRUE(ends_with(lines[6], " ms (10 blocks)")) << lines[6];
    // The mean over the run can never exceed its slowest block. The division needs at least one
    // block, which the ten just run provide.
    EXPECT_LE(x->stats.run_ns / x->stats.run_blocks, x->stats.worst_ns);

    // Cuts the engine's path out of the first line: ", pid " is 6 characters, the ", " behind the
    // number 2 more, hence 8 plus the digits of the pid.
    std::string engine = lines[0].substr(lines[0].find(", pid ") + 8 + pid.size());
    send(x, "zv~", "stop");
    lines = status_lines(x);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "post: zv~ status: no engine running (the last was " + engine + ")");
    // The engine rate stands in this line only while an engine runs; after the stop the line ends
    // at the outputs.
    EXPECT_EQ(lines[1], "  binary encoding, 1 inputs, 2 outputs");

    /* a new start: the figures since creation go on, the exchange times begin anew */
    send(x, "zv~", "start");
    run_blocks(x, 3);
    lines = status_lines(x);
    ASSERT_EQ(lines.size(), 7u);
    // 10 blocks of the first run and 3 of this one. The last line of the report starts over and
    // counts just the 3.
    EXPECT_EQ(lines[3], "  blocks: 13 exchanged, 0 ran into a bound");
    EXPECT_EQ(lines[4], "  engine starts: 2, failed starts: 0, runs ended by a fault: 0");
    EXPECT_EQ(lines[5], "  messages: 1 forwarded, 5 delivered"); /* its latency and ready */
    EXPECT_TRUE(ends_with(lines[6], " ms (3 blocks)")) << lines[6];
}

TEST_F(StatusTest, FailuresAreCountedByKind)
{
    EngineTree tree;
    tree.standard("fake");
    // The directory holds no engine, so the first start below fails. That is the one failed start
    // of the final figures.
    x = new_object("-zvdir /nowhere -fifo 0");
    send(x, "zv~", "start"); /* no engine there */
    send(x, "zv~", "zvdir " + tree.root());
    bounded("start", [this] { send(x, "zv~", "start crash-after 1"); });
    run_blocks(x, 3);
    // The bound on a block exchange is set before the engine that stops answering is started, so
    // that its silence is cut off and counted during the run.
    zvwatchdog_set_bound(ZVWATCHDOG_BLOCK, 200);
    bounded("start", [this] { send(x, "zv~", "start hang-after 1"); });
    run_blocks(x, 3);
    // The setter takes no object, so the value would otherwise stay in force for the tests that
    // follow.
    zvwatchdog_set_bound(ZVWATCHDOG_BLOCK, 0);
    std::vector<std::string> lines = status_lines(x);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_TRUE(starts_with(lines[0], "post: zv~ status: no engine running (the last was "))
        << lines[0];
    EXPECT_EQ(lines[3], "  blocks: 4 exchanged, 1 ran into a bound");
    // The start from /nowhere counts as failed and not as a start. The crashing and the hanging
    // engine both started and both ended by a fault, but only the hang also counts as a block that
    // ran into the bound.
    EXPECT_EQ(lines[4], "  engine starts: 2, failed starts: 1, runs ended by a fault: 2");
}

TEST_F(StatusTest, LatencyAtEveryFifoAndVector)
{
    // With a fifo the latency is its count times 64, whatever the vector. With fifo 0 it depends
    // on the vector: 64 and 256 hold whole frames of 64 and add nothing, while 32, 48 and 100 do
    // not and cost one frame, 64 / 48000 = 1.333 ms. The last case, 2147483647 * 64, needs more
    // than 32 bits.
    struct Case {
        const char *args;
        long vector; /* of the compile before the report; 0 for none */
        const char *line;
    } cases[] = {
        {"-fifo 2", 0, "  fifo 2: 128 samples of latency (2.667 ms at 48000 Hz)"},
        {"-fifo 2", 32, "  fifo 2: 128 samples of latency (2.667 ms at 48000 Hz)"},
        {"-fifo 0", 64, "  fifo 0: 0 samples of latency (0.000 ms at 48000 Hz)"},
        {"-fifo 0", 256, "  fifo 0: 0 samples of latency (0.000 ms at 48000 Hz)"},
        /* frames span calls: each answer serves the frame after its own */
        {"-fifo 0", 32, "  fifo 0: 64 samples of latency (1.333 ms at 48000 Hz)"},
        {"-fifo 0", 48, "  fifo 0: 64 samples of latency (1.333 ms at 48000 Hz)"},
        {"-fifo 0", 100, "  fifo 0: 64 samples of latency (1.333 ms at 48000 Hz)"},
        /* a value out of range is the default, and the largest count is told whole */
        {"-fifo -3", 64, "  fifo 5: 320 samples of latency (6.667 ms at 48000 Hz)"},
        {"@fifo 1e12", 64, "  fifo 5: 320 samples of latency (6.667 ms at 48000 Hz)"},
        {"-fifo 2147483647", 64,
         "  fifo 2147483647: 137438953408 samples of latency (2863311529.333 ms at 48000 Hz)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.args) + " at " + std::to_string(c.vector));
        x = new_object(c.args);
        if (c.vector > 0) {
            ASSERT_EQ(hostrt_dsp((t_object *)x, c.vector), 1);
        }
        std::vector<std::string> lines = status_lines(x);
        ASSERT_EQ(lines.size(), 7u);
        EXPECT_EQ(lines[2], c.line);
        free_object(x);
        // Cleared after the free so that the fixture is not left holding a dead object.
        x = nullptr;
    }
}

TEST_F(StatusTest, BlocksAreInputFramesNotTheAnswerReadAhead)
{
    /* at vector 32 the first frame's answer is read ahead from the priming's answers */
    x = new_object(std::string("-zvdir ") + ZV_DIST_DIR + " -fifo 2");
    send(x, "zv~", "start");
    ASSERT_NE(x->from_engine.load(), nullptr);
    run_blocks(x, 20, 32); /* 10 frames */
    std::vector<std::string> lines = status_lines(x);
    ASSERT_EQ(lines.size(), 7u);
    // 20 calls of 32 samples are 640 samples, or 10 frames of 64. A frame is complete on every
    // second call, and the answer read ahead must not add an eleventh.
    EXPECT_EQ(lines[3], "  blocks: 10 exchanged, 0 ran into a bound");
    EXPECT_TRUE(ends_with(lines[6], " ms (10 blocks)")) << lines[6];
}

TEST_F(StatusTest, EngineThatEndsBeforeItsOpeningIsAFailedStart)
{
    EngineTree tree;
    tree.standard("fake");
    x = new_object("-zvdir " + tree.root() + " -fifo 0");
    // Both modes run on the same object, so the failed starts add up to 2 by the end while each
    // report still says that none has started.
    for (const char *mode : {"exit-start", "crash-start"}) {
        SCOPED_TRACE(mode);
        bounded("start", [this, mode] { send(x, "zv~", std::string("start ") + mode); });
        std::vector<std::string> lines = status_lines(x);
        ASSERT_EQ(lines.size(), 7u);
        EXPECT_EQ(lines[0], "post: zv~ status: no engine running (none started yet)");
        EXPECT_EQ(lines[1], "  binary encoding, 2 inputs, 2 outputs");
    }
    std::vector<std::string> lines = status_lines(x);
    EXPECT_EQ(lines[4], "  engine starts: 0, failed starts: 2, runs ended by a fault: 0");
}

TEST_F(StatusTest, ShortAudioSignalsArePostedOnceARunAndCounted)
{
    EngineTree tree;
    tree.standard("fake");
    x = new_object("-zvdir " + tree.root() + " -fifo 0");
    const std::string kShort = "post: zv~: short audio signals (sigs 0, fragment 10)";
    for (int run = 1; run <= 2; run++) {
        SCOPED_TRACE(run);
        bounded("start", [this] { send(x, "zv~", "start short 10"); });
        // Opened after the start, so it holds only what the run posts. Its lines are checked
        // before status_lines() makes the next post.
        Capture cap;
        run_blocks(x, 5);
        EXPECT_EQ(cap.lines(), std::vector<std::string>{kShort}) << "once this run";
        std::vector<std::string> lines = status_lines(x);
        // The eighth line is there because short blocks were counted; the reports in the other
        // tests have seven lines.
        ASSERT_EQ(lines.size(), 8u);
        // The post comes once a run, but the count covers every block and goes on over both runs:
        // 5, then 10.
        EXPECT_EQ(lines[7], "  short audio signals: " + std::to_string(5 * run) + " blocks");
    }
}
