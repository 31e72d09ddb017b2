/* The zv~ object's class, creation arguments and destruction, and the control
   messages that need no engine. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zvobject.h"

using namespace zvtest;

namespace {

const char *const kWarning = "post: zv~: warning: ignoring extra arguments";

struct Settings {
    int32_t ins, outs, fifo, binary;
    float sr;
    std::string zv_dir, sched_dir;
};

Settings settings_of(zv_tilde *x)
{
    return {x->n_in_sig, x->n_out_sig, x->fifo, x->binary, x->sample_rate, x->zv_dir->s_name,
            x->sched_dir->s_name};
}

} // namespace

TEST(ZvTildeClass, RegistersWithItsVersionLine)
{
    Capture cap;
    ensure_runtime();
    ext_main(nullptr);
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{"post: zv~ version 0.54"}));
    EXPECT_NE(hostrt_class_find("zv~"), nullptr);
}

TEST(ZvTildeNew, CreationArgumentsTable)
{
    zv_class();
    hostrt_set_sr(44100);
    struct Case {
        std::vector<t_atom> args;
        Settings want;
        bool warning;
    } cases[] = {
        {{}, {2, 2, 5, 1, 44100, ".", "."}, false},
        {parse_atoms("-ninsig 3 -noutsig 0"), {3, 0, 5, 1, 44100, ".", "."}, false},
        {parse_atoms("-ninsig 2.9"), {2, 2, 5, 1, 44100, ".", "."}, false},
        {parse_atoms("-fifo 0.5"), {2, 2, 0, 1, 44100, ".", "."}, false},
        {parse_atoms("-ninsig -2.9 -noutsig -1"), {0, 0, 5, 1, 44100, ".", "."}, false},
        {parse_atoms("-sr 96000"), {2, 2, 5, 1, 96000, ".", "."}, false},
        {parse_atoms("-sr 22050.5"), {2, 2, 5, 1, 22050.5f, ".", "."}, false},
        {parse_atoms("-sr fast"), {2, 2, 5, 1, 0, ".", "."}, false},
        {parse_atoms("-sr 1 -sr 2"), {2, 2, 5, 1, 2, ".", "."}, false},
        {parse_atoms("-zvdir 7"), {2, 2, 5, 1, 44100, ".", "."}, false},
        {parse_atoms("-zvdir /opt/zv -scheddir /opt/s"), {2, 2, 5, 1, 44100, "/opt/zv", "/opt/s"},
         false},
        {parse_atoms("-zvdir -ascii"), {2, 2, 5, 1, 44100, "-ascii", "."}, false},
        {parse_atoms("-ascii -ninsig 4"), {4, 2, 5, 0, 44100, ".", "."}, false},
        {parse_atoms("-fifo x"), {2, 2, 0, 1, 44100, ".", "."}, false},
        {parse_atoms("-ninsig"), {2, 2, 5, 1, 44100, ".", "."}, true},
        {parse_atoms("4 4"), {2, 2, 5, 1, 44100, ".", "."}, true},
        {parse_atoms("-ninsig 4 bogus -noutsig 3"), {4, 2, 5, 1, 44100, ".", "."}, true},
        {parse_atoms("-NINSIG 4"), {2, 2, 5, 1, 44100, ".", "."}, true},
        {parse_atoms("-fifo 99999999999"), {2, 2, INT32_MAX, 1, 44100, ".", "."}, false},
        {parse_atoms("-fifo -1e12"), {2, 2, INT32_MIN, 1, 44100, ".", "."}, false},
    };
    for (const Case &c : cases) {
        std::string what = atoms_text(c.args.data(), (long)c.args.size());
        Capture cap;
        zv_tilde *x = (zv_tilde *)hostrt_object_new(zv_class(), (long)c.args.size(),
                                                    const_cast<t_atom *>(c.args.data()));
        ASSERT_NE(x, nullptr) << what;
        Settings got = settings_of(x);
        EXPECT_EQ(got.ins, c.want.ins) << what;
        EXPECT_EQ(got.outs, c.want.outs) << what;
        EXPECT_EQ(got.fifo, c.want.fifo) << what;
        EXPECT_EQ(got.binary, c.want.binary) << what;
        EXPECT_EQ(got.sr, c.want.sr) << what;
        EXPECT_EQ(got.zv_dir, c.want.zv_dir) << what;
        EXPECT_EQ(got.sched_dir, c.want.sched_dir) << what;
        EXPECT_EQ(cap.count(kWarning), c.warning ? 1u : 0u) << what;
        long inlets = 0;
        int sig_outlets = 0, msg_outlets = 0;
        hostrt_object_counts((t_object *)x, &inlets, &sig_outlets, &msg_outlets);
        EXPECT_EQ(inlets, c.want.ins) << what;
        EXPECT_EQ(sig_outlets, c.want.outs) << what;
        EXPECT_EQ(msg_outlets, 1) << what;
        EXPECT_EQ(x->from_engine.load(), nullptr);
        EXPECT_EQ(x->child, -1);
        EXPECT_EQ(zvbinbuf_getnatom(x->pending), 0);
        free_object(x);
    }
    hostrt_set_sr(48000);
}

TEST(ZvTildeNew, SampleRateIsTheHostsAtCreation)
{
    zv_class();
    hostrt_set_sr(32000);
    zv_tilde *x = new_object("");
    hostrt_set_sr(48000);
    EXPECT_EQ(x->sample_rate, 32000.0f);
    free_object(x);
}

TEST(ZvTildeFree, ReleasesEveryBlockWithItsSize)
{
    zv_class();
    long held = hostrt_alloc_held(), faults = hostrt_alloc_faults();
    for (const char *args : {"", "-ninsig 0 -noutsig 0", "-ninsig 7 -noutsig 3"}) {
        zv_tilde *x = new_object(args);
        EXPECT_GT(hostrt_alloc_held(), held) << args;
        ASSERT_EQ(hostrt_dsp((t_object *)x, 64), 1) << args;
        free_object(x);
        EXPECT_EQ(hostrt_alloc_held(), held) << args;
    }
    EXPECT_EQ(hostrt_alloc_faults(), faults);
}

TEST(ZvTildeNew, RefusedAllocationGivesNoObjectAndLeaksNothing)
{
    zv_class();
    long held = hostrt_alloc_held(), faults = hostrt_alloc_faults();
    /* the constructor's host-allocator requests: the vector arrays and the
       pending buffer's record and array */
    for (long nth = 1; nth <= 4; nth++) {
        Capture cap;
        hostrt_alloc_fail_nth(nth);
        zv_tilde *x = new_object("-ninsig 1 -noutsig 1");
        hostrt_alloc_fail_nth(0);
        if (x) {
            /* a refused zero-size array is no failure of the object */
            free_object(x);
        } else {
            EXPECT_EQ(cap.count("error: zv~: out of memory"), 1u) << nth;
        }
        EXPECT_EQ(hostrt_alloc_held(), held) << nth;
    }
    EXPECT_EQ(hostrt_alloc_faults(), faults);
}

TEST(ZvTildeNew, NoBlockForZeroBytesIsNoFailure)
{
    zv_class();
    long held = hostrt_alloc_held(), faults = hostrt_alloc_faults();
    struct ZeroNull { /* reset even when an assertion leaves early */
        ZeroNull() { hostrt_alloc_zero_null(1); }
        ~ZeroNull() { hostrt_alloc_zero_null(0); }
    };
    {
        ZeroNull zero_null;
        for (const char *args : {"-ninsig 0", "-noutsig 0", "-ninsig 0 -noutsig 0"}) {
            Capture cap;
            zv_tilde *x = new_object(args);
            ASSERT_NE(x, nullptr) << args;
            EXPECT_EQ(cap.lines(), std::vector<std::string>{}) << args;
            ASSERT_EQ(hostrt_dsp((t_object *)x, 64), 1) << args;
            free_object(x);
        }
    }
    EXPECT_EQ(hostrt_alloc_held(), held);
    EXPECT_EQ(hostrt_alloc_faults(), faults);
}

TEST(ZvTildeNew, ChannelCountsBeyondTheHostsByteCountsAreRefused)
{
    zv_class();
    long held = hostrt_alloc_held();
    struct Case {
        const char *args;
        const char *line;
    } cases[] = {
        {"-ninsig 536870913", "error: zv~: 536870913 channels is more than 8388607"},
        {"-noutsig 8388608", "error: zv~: 8388608 channels is more than 8388607"},
        {"-ninsig 99999999999 -noutsig 1", "error: zv~: 2147483647 channels is more than 8388607"},
    };
    for (const Case &c : cases) {
        Capture cap;
        EXPECT_EQ(new_object(c.args), nullptr) << c.args;
        EXPECT_EQ(cap.lines(), std::vector<std::string>{c.line}) << c.args;
    }
    EXPECT_EQ(hostrt_alloc_held(), held);
}

TEST(ZvTildeControl, TimeoutsFromTheBoxAndByMessage)
{
    zv_class();
    const char *const kUsage = "error: zv~ timeout: needs BLOCK_MS [START_MS] (0 for no limit)";
    struct Case {
        const char *box;     /* creation arguments */
        const char *message; /* then "zv~ ..." when not null */
        int32_t block_ms, start_ms;
        std::vector<std::string> lines;
    } cases[] = {
        {"", nullptr, -1, -1, {}},
        {"-timeout 3000", nullptr, 3000, -1, {}},
        {"-starttimeout 0 -timeout 0", nullptr, 0, 0, {}},
        {"-timeout -5 -starttimeout 20.7", nullptr, -1, 20, {}},
        {"-timeout x", nullptr, 0, -1, {}}, /* like any number option */
        {"", "timeout 1500", 1500, -1, {}},
        {"", "timeout 0 8000", 0, 8000, {}},
        {"-timeout 10 -starttimeout 10", "timeout -1 -1", -1, -1, {}},
        {"-timeout 10", "timeout", 10, -1, {kUsage}},
        {"-timeout 10", "timeout fast", 10, -1, {kUsage}},
        {"-timeout 10", "timeout 1 2 3", 10, -1, {kUsage}},
        {"-timeout 10", "timeout 1 slow", 10, -1, {kUsage}},
    };
    for (const Case &c : cases) {
        std::string what = std::string(c.box) + " / " + (c.message ? c.message : "");
        Capture cap;
        zv_tilde *x = new_object(c.box);
        ASSERT_NE(x, nullptr) << what;
        if (c.message)
            send(x, "zv~", c.message);
        EXPECT_EQ(x->block_ms.load(), c.block_ms) << what;
        EXPECT_EQ(x->start_ms.load(), c.start_ms) << what;
        EXPECT_EQ(cap.lines(), c.lines) << what;
        free_object(x);
    }
}

TEST(ZvTildeControl, MessagesWithoutAnEngine)
{
    zv_class();
    struct Case {
        const char *args;
        std::vector<std::string> lines;
        const char *zv_dir;
    } cases[] = {
        {"", {"error: zv~: unknown control message: ?"}, "."},
        {"3 start", {"error: zv~: unknown control message: ?"}, "."},
        {"Start", {"error: zv~: unknown control message: Start"}, "."},
        {"stop", {}, "."},
        {"zvdir", {"error: zv~ zvdir: needs symbol argument"}, "."},
        {"zvdir 5", {"error: zv~ zvdir: needs symbol argument"}, "."},
        {"zvdir :C:/zv", {}, "C:/zv"},
        {"zvdir ::x", {}, ":x"},
        {"zvdir C:/zv extra", {}, "C:/zv"},
    };
    for (const Case &c : cases) {
        Capture cap;
        zv_tilde *x = new_object("");
        send(x, "zv~", c.args);
        EXPECT_EQ(x->zv_dir->s_name, std::string(c.zv_dir)) << c.args;
        EXPECT_EQ(cap.lines(), c.lines) << c.args;
        free_object(x);
    }
}
