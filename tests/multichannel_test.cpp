/* mcs.zv~ on multichannel cords: its channels against zv~'s with the same counts
   through the reference engine, the counts each compile brings, the warning of a
   count that changes under a running engine, and the host runtime's side of it. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zvobject.h"

using namespace zvtest;

namespace {

/* A deterministic input sample that survives "%g" exactly (at most 4 significant digits). */
float input_sample(int64_t block, long channel, long k)
{
    long v = (long)((block * 131 + channel * 17 + k * 7) % 2001) - 1000;
    return (float)v / 1000.0f;
}

t_class *mc_class()
{
    zv_class(); /* the module registers both */
    return hostrt_class_find("mcs.zv~");
}

typedef std::vector<std::vector<std::vector<double>>> Blocks; /* [block][channel][sample] */

/* Runs blocks of the chain with deterministic inputs in every vector the host hands its
   objects, and keeps every output sample of x. */
Blocks run_blocks(t_object *x, int64_t blocks, long vector = 64)
{
    struct Run {
        t_object *x;
        Blocks out;
        static void fill(void *, t_object *, int64_t block, double **ins, long nins, double **,
                         long, long frames)
        {
            for (long c = 0; c < nins; c++)
                for (long k = 0; k < frames; k++)
                    ins[c][k] = input_sample(block, c, k);
        }
        static void take(void *ctx, t_object *o, int64_t, double **, long, double **outs,
                         long nouts, long frames)
        {
            if (o != static_cast<Run *>(ctx)->x)
                return;
            std::vector<std::vector<double>> got((size_t)nouts);
            for (long c = 0; c < nouts; c++)
                got[(size_t)c].assign(outs[c], outs[c] + frames);
            static_cast<Run *>(ctx)->out.push_back(got);
        }
    } run;
    run.x = x;
    if (!hostrt_dsp_compiled(x)) {
        EXPECT_EQ(hostrt_dsp(x, vector), 1);
    }
    hostrt_run r{};
    r.blocks = blocks;
    r.vector = vector;
    r.host_ins = r.host_outs = -1;
    r.fill_inputs = Run::fill;
    r.take_outputs = Run::take;
    r.ctx = &run;
    EXPECT_EQ(hostrt_audio_start(&r), 1);
    hostrt_audio_join();
    hostrt_clocks_wait_idle();
    return run.out;
}

long attr(t_object *x, const char *name)
{
    t_atom a[4];
    EXPECT_EQ(hostrt_object_attr_get(x, name, a, 4), 1) << name;
    return a[0].a_type == A_LONG ? (long)a[0].a_w.w_long : -1;
}

/* Owns the objects a test makes; each is freed at the end. */
class McsZv : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NE(mc_class(), nullptr); }
    void TearDown() override
    {
        for (t_object *o : made)
            hostrt_object_free(o);
        hostrt_clocks_wait_idle();
    }
    t_object *make(t_class *c, const std::string &args)
    {
        std::vector<t_atom> av = parse_atoms(args);
        t_object *o = hostrt_object_new(c, (long)av.size(), av.data());
        EXPECT_NE(o, nullptr) << args;
        if (o)
            made.push_back(o);
        return o;
    }
    /* An mcs.zv~ object on the reference engine, its cord carrying `cord` channels. */
    t_object *mcs(long cord, const std::string &args)
    {
        t_object *o = make(mc_class(), "-zvdir " + std::string(ZV_DIST_DIR) + " " + args);
        hostrt_set_inlet_channels(o, 0, cord);
        return o;
    }
    t_object *zv(const std::string &args)
    {
        return make(zv_class(), "-zvdir " + std::string(ZV_DIST_DIR) + " " + args);
    }
    void start(t_object *o) { send((zv_tilde *)o, "zv~", "start"); }
    void compile(t_object *o, long vector = 64) { EXPECT_EQ(hostrt_dsp(o, vector), 1); }
    std::vector<t_object *> made;
};

/* Where two runs first differ, for a failure's message. */
std::string first_difference(const Blocks &a, const Blocks &b)
{
    if (a.size() != b.size())
        return ": " + std::to_string(a.size()) + " blocks, " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); i++) {
        if (a[i].size() != b[i].size())
            return ": block " + std::to_string(i) + " has " + std::to_string(a[i].size()) +
                   " channels, " + std::to_string(b[i].size());
        for (size_t c = 0; c < a[i].size(); c++)
            for (size_t k = 0; k < a[i][c].size() && k < b[i][c].size(); k++)
                if (a[i][c][k] != b[i][c][k])
                    return ": block " + std::to_string(i) + " channel " + std::to_string(c) +
                           " sample " + std::to_string(k) + ": " + std::to_string(a[i][c][k]) +
                           " against " + std::to_string(b[i][c][k]);
    }
    return "";
}

bool silent(const Blocks &b)
{
    for (auto &block : b)
        for (auto &channel : block)
            for (double s : channel)
                if (s != 0)
                    return false;
    return true;
}

} // namespace

/* One cord of N channels into one engine gives what N cords into zv~ give, bit for bit,
   in both encodings; @chans sets the outputs, which otherwise follow the input. */
TEST_F(McsZv, ChannelsAreThoseOfZvWithTheSameCounts)
{
    const struct {
        long in;
        long chans; /* 0: as many as arrive */
        const char *encoding;
    } cases[] = {
        {1, 0, ""},        {2, 0, "-ascii"}, {16, 0, ""},      {16, 0, "-ascii"}, {64, 0, ""},
        {64, 0, "-ascii"}, {16, 4, ""},      {1, 3, "-ascii"}, {3, 1, ""},
    };
    for (const auto &c : cases) {
        long outs = c.chans ? c.chans : c.in;
        std::string shape = std::to_string(c.in) + " in, @chans " + std::to_string(c.chans);
        SCOPED_TRACE(shape + " " + c.encoding);
        std::string common = std::string("-fifo 1 ") + c.encoding;
        t_object *m = mcs(c.in, common + " @chans " + std::to_string(c.chans));
        compile(m);
        start(m);
        EXPECT_EQ(attr(m, "ninsig"), c.in);
        EXPECT_EQ(attr(m, "noutsig"), outs);
        long ins = 0, got_outs = 0;
        hostrt_object_channels(m, &ins, &got_outs);
        EXPECT_EQ(ins, c.in);
        EXPECT_EQ(got_outs, outs);
        Blocks mc = run_blocks(m, 6);

        t_object *z = zv("-ninsig " + std::to_string(c.in) + " -noutsig " + std::to_string(outs) +
                         " " + common);
        start(z);
        Blocks ref = run_blocks(z, 6);
        EXPECT_FALSE(silent(ref)) << "the engine passes its input on";
        EXPECT_TRUE(mc == ref) << "mcs.zv~ differs from zv~" << first_difference(mc, ref);
        for (t_object *o : made)
            hostrt_object_free(o);
        made.clear();
    }
}

/* An inlet without a cord has one channel of zeros, whatever the host's vector held. */
TEST_F(McsZv, UnconnectedInletIsOneChannelOfZeros)
{
    t_object *m = mcs(0, "-fifo 0");
    compile(m);
    start(m);
    EXPECT_EQ(attr(m, "ninsig"), 1);
    EXPECT_EQ(attr(m, "noutsig"), 1);
    Blocks out = run_blocks(m, 4);
    ASSERT_EQ(out.size(), 4u);
    ASSERT_EQ(out[0].size(), 1u);
    EXPECT_TRUE(silent(out));

    t_object *cord = mcs(1, "-fifo 0"); /* a cord of one channel is heard */
    compile(cord);
    start(cord);
    EXPECT_FALSE(silent(run_blocks(cord, 4)));
}

/* Before its first start an object's counts are those of its latest compile; before any
   compile one channel arrives. */
TEST_F(McsZv, IdleCompileTakesTheCountsAtOnce)
{
    const struct {
        const char *args;
        long cord, before_in, before_out, in, out;
    } cases[] = {
        {"", 7, 1, 1, 7, 7},
        {"@chans 3", 7, 1, 3, 7, 3},
        {"-chans 2", 0, 1, 2, 1, 2},
        {"", 1024, 1, 1, 1024, 1024},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.args) + " cord " + std::to_string(c.cord));
        Capture cap;
        t_object *m = mcs(c.cord, c.args);
        EXPECT_EQ(attr(m, "ninsig"), c.before_in);
        EXPECT_EQ(attr(m, "noutsig"), c.before_out);
        compile(m);
        EXPECT_EQ(attr(m, "ninsig"), c.in);
        EXPECT_EQ(attr(m, "noutsig"), c.out);
        EXPECT_TRUE(cap.lines().empty()) << "an idle compile warns of nothing";
    }
}

/* A compile that changes the input count under a running engine says so once; the engine
   keeps its count (the channels beyond it are not heard, the outputs beyond its own are
   silent) until the next start takes the new one. Back at the engine's count, a later
   change is news again. */
TEST_F(McsZv, ChangedInputCountWarnsOnceAndAppliesAtTheNextStart)
{
    Capture cap;
    t_object *m = mcs(2, "-fifo 0");
    compile(m);
    start(m);
    cap.clear();
    const std::string warn4 = "post: zv~: warning: the inlet's cord now carries 4 channels, the "
                              "engine runs with 2; \"zv~ start\" restarts it with them";
    hostrt_set_inlet_channels(m, 0, 4);
    compile(m);
    compile(m);
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{warn4}));
    EXPECT_EQ(attr(m, "ninsig"), 2);
    Blocks out = run_blocks(m, 3);
    ASSERT_EQ(out[0].size(), 4u) << "the host gets the outputs it asked for";
    for (int64_t b = 0; b < 3; b++)
        for (long c = 0; c < 4; c++)
            for (long k = 0; k < 64; k++)
                ASSERT_EQ(out[(size_t)b][(size_t)c][(size_t)k],
                          c < 2 ? (double)input_sample(b, c, k) : 0.0)
                    << "block " << b << " channel " << c << " sample " << k;

    hostrt_set_inlet_channels(m, 0, 2); /* back: nothing to say */
    compile(m);
    hostrt_set_inlet_channels(m, 0, 4);
    compile(m);
    EXPECT_EQ(cap.count(warn4), 2u);

    cap.clear();
    start(m);
    EXPECT_EQ(attr(m, "ninsig"), 4);
    EXPECT_EQ(attr(m, "noutsig"), 4);
    compile(m);
    for (const std::string &l : cap.lines())
        EXPECT_EQ(l.find("warning"), std::string::npos) << l;
    Blocks after = run_blocks(m, 1);
    for (long c = 0; c < 4; c++)
        EXPECT_EQ(after[0][(size_t)c][5], (double)input_sample(0, c, 5)) << c;
}

/* @chans set while an engine runs changes the outlet's channels at the next compile,
   with its own one warning; the engine's outputs stay as they were. */
TEST_F(McsZv, ChansChangedWhileRunningWarnsOfTheOutputs)
{
    Capture cap;
    t_object *m = mcs(2, "-fifo 0 @chans 2");
    compile(m);
    start(m);
    cap.clear();
    send((zv_tilde *)m, "chans", "5");
    compile(m);
    compile(m);
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{
                               "post: zv~: warning: @chans is now 5, the engine runs with 2 "
                               "outputs; \"zv~ start\" restarts it with them"}));
    long ins = 0, outs = 0;
    hostrt_object_channels(m, &ins, &outs);
    EXPECT_EQ(outs, 5);
    Blocks out = run_blocks(m, 1);
    ASSERT_EQ(out[0].size(), 5u);
    EXPECT_EQ(out[0][1][3], (double)input_sample(0, 1, 3));
    EXPECT_EQ(out[0][4][3], 0.0);
    start(m);
    EXPECT_EQ(attr(m, "noutsig"), 5);
}

/* A compile that brings more channels grows the vectors under a running engine: a frame
   carried across perform calls (a vector of 32) stays whole, so the engine's channels
   come back as a zv~ object's with that engine's counts. */
TEST_F(McsZv, MoreChannelsKeepTheFrameInFlight)
{
    t_object *m = mcs(2, "-fifo 1");
    compile(m, 32);
    start(m);
    Blocks mc = run_blocks(m, 3, 32);
    hostrt_set_inlet_channels(m, 0, 8);
    compile(m, 32);
    Blocks later = run_blocks(m, 3, 32);

    t_object *z = zv("-ninsig 2 -noutsig 2 -fifo 1");
    start(z);
    Blocks ref = run_blocks(z, 3, 32);
    Blocks ref_later = run_blocks(z, 3, 32);
    EXPECT_TRUE(mc == ref) << first_difference(mc, ref);
    ASSERT_EQ(later.size(), 3u);
    for (size_t b = 0; b < later.size(); b++) {
        ASSERT_EQ(later[b].size(), 8u);
        later[b].resize(2); /* the engine's two; the rest are silent */
    }
    EXPECT_TRUE(later == ref_later)
        << "the frame that spanned the compile was kept" << first_difference(later, ref_later);
}

/* The box: one inlet that takes every channel of a multichannel cord, one multichannel
   signal outlet left of the message outlet, and the hover texts that say so. */
TEST_F(McsZv, BoxHasOneMultichannelInletAndOutlet)
{
    t_object *m = make(mc_class(), "");
    long inlets = 0;
    int sig = 0, msg = 0;
    hostrt_object_counts(m, &inlets, &sig, &msg);
    EXPECT_EQ(inlets, 1);
    EXPECT_EQ(sig, 1);
    EXPECT_EQ(msg, 1);
    int kinds[4] = {-1, -1, -1, -1};
    ASSERT_EQ(hostrt_object_outlets(m, kinds, 4), 2);
    EXPECT_EQ(kinds[0], 2);
    EXPECT_EQ(kinds[1], 0);
    EXPECT_TRUE(reinterpret_cast<t_pxobject *>(m)->z_misc & Z_MC_INLETS);

    const struct {
        long m, a;
        const char *text;
    } texts[] = {
        {ASSIST_INLET, 0,
         "(multichannel signal) Channels to the engine; zv~ start, stop, status, zvdir; other "
         "messages to the engine"},
        {ASSIST_OUTLET, 0, "(multichannel signal) Channels from the engine"},
        {ASSIST_OUTLET, 1, "Messages from the engine"},
        {ASSIST_INLET, 1, ""},
        {ASSIST_OUTLET, 2, ""},
    };
    for (const auto &t : texts) {
        char s[HOSTRT_ASSIST_BUF];
        ASSERT_EQ(hostrt_object_assist(m, t.m, t.a, s, sizeof s), 1);
        EXPECT_STREQ(s, t.text) << t.m << " " << t.a;
    }
}

/* zv~ is no multichannel object: a cord of many channels gives each of its inlets the
   first channel alone, as the host does, and a count on its box stays what it was. */
TEST_F(McsZv, ZvTakesTheFirstChannelOfEachCord)
{
    t_object *z = zv("-ninsig 2 -noutsig 3");
    hostrt_set_inlet_channels(z, 0, 8);
    compile(z);
    long ins = 0, outs = 0;
    hostrt_object_channels(z, &ins, &outs);
    EXPECT_EQ(ins, 2);
    EXPECT_EQ(outs, 3);
    EXPECT_EQ(attr(z, "ninsig"), 2);
    t_atom a[2];
    EXPECT_EQ(hostrt_object_attr_get(z, "chans", a, 2), -1) << "@chans is mcs.zv~'s alone";
}

/* -chans is read as a count a cord carries; the box's channel counts are mcs.zv~'s cord's
   business, read and said to be ignored. Each box says its one warning. */
TEST_F(McsZv, CreationReadsChansAndSaysWhatItIgnores)
{
    const std::string ignored = "post: zv~: warning: mcs.zv~ takes its channels from its cord "
                                "and @chans: -ninsig and -noutsig are ignored";
    const struct {
        const char *args;
        long outs;
        std::vector<std::string> lines;
    } cases[] = {
        {"-chans 1024", 1024, {}},
        {"-chans 1025",
         1,
         {"post: zv~: warning: -chans 1025 is out of range (0 to 1024), using the default"}},
        {"@chans -1",
         1,
         {"post: zv~: warning: @chans -1 is out of range (0 to 1024), using the default"}},
        {"@chans many", 1, {"post: zv~: warning: @chans needs a number, using the default"}},
        {"-ninsig 4 -noutsig 3", 1, {ignored}},
        {"@noutsig 6 @chans 2", 2, {ignored}},
        {"-chans 2 -chans 5", 5, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        Capture cap;
        t_object *m = make(mc_class(), c.args);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(cap.lines(), c.lines);
        EXPECT_EQ(attr(m, "ninsig"), 1);
        EXPECT_EQ(attr(m, "noutsig"), c.outs);
    }
}
