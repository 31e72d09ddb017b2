/* The ready-to-run tree moved under a directory whose name holds a space: an object
   starts the reference engine found there through the real pipes and spawn call, in
   both encodings, passes audio through the engine's gain, gets its answer to a ping
   and stops it again. On Windows this is the module's whole path through the C runtime. */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "zvobject.h"

using namespace zvtest;
namespace fs = std::filesystem;

namespace {

/* A sample that "%g" writes exactly, also when halved (at most 6 significant digits). */
float input_sample(int64_t block, long channel, long k)
{
    return (float)((block * 64 + k) % 200 - 100 + channel * 3) / 8.0f;
}

/* Runs blocks on the audio thread with input_sample in, keeping every output. */
struct Blocks {
    std::vector<std::vector<std::vector<double>>> out; /* [block][channel][sample] */

    static void fill(void *, t_object *, int64_t block, double **ins, long nins, double **, long,
                     long frames)
    {
        for (long c = 0; c < nins; c++)
            for (long k = 0; k < frames; k++)
                ins[c][k] = input_sample(block, c, k);
    }
    static void take(void *ctx, t_object *, int64_t, double **, long, double **outs, long nouts,
                     long frames)
    {
        std::vector<std::vector<double>> got((size_t)nouts);
        for (long c = 0; c < nouts; c++)
            got[(size_t)c].assign(outs[c], outs[c] + frames);
        static_cast<Blocks *>(ctx)->out.push_back(got);
    }
    void run(zv_tilde *x, int64_t blocks)
    {
        ASSERT_EQ(hostrt_dsp((t_object *)x, 64), 1);
        hostrt_run r{};
        r.blocks = blocks;
        r.vector = 64;
        r.host_ins = r.host_outs = -1;
        r.fill_inputs = fill;
        r.take_outputs = take;
        r.ctx = this;
        ASSERT_EQ(hostrt_audio_start(&r), 1);
        hostrt_audio_join();
        hostrt_clocks_wait_idle();
    }
};

/* bin/zv.exe and extra/zv~/zvsched.m_amd64 of the dist tree, copied to "<tmp>/zv engines". */
class SpacedTree : public ::testing::Test {
  protected:
    void SetUp() override
    {
        zv_class();
        base = make_temp_dir();
        ASSERT_FALSE(base.empty());
        root = base + "/zv engines";
        for (const char *rel : {"bin/zv.exe", "extra/zv~/zvsched.m_amd64"}) {
            fs::path to = fs::path(root) / rel;
            fs::create_directories(to.parent_path());
            fs::copy_file(fs::path(ZV_DIST_DIR) / rel, to);
        }
    }
    void TearDown() override
    {
        if (x)
            free_object(x);
        hostrt_clocks_wait_idle();
        remove_tree(base);
    }
    std::string base, root;
    zv_tilde *x = nullptr;
};

} // namespace

TEST_F(SpacedTree, ReferenceEngineRunsInBothEncodings)
{
    const int fifo = 2;
    const int64_t blocks = 10;
    for (const char *enc : {"", "-ascii"}) {
        SCOPED_TRACE(std::string("encoding ") + (*enc ? enc : "binary"));
        Capture cap;
        std::vector<t_atom> args = parse_atoms("-ninsig 2 -noutsig 2 -fifo 2 " + std::string(enc));
        args.push_back(sym("-zvdir"));
        args.push_back(sym(root.c_str())); /* one atom: the directory with its space */
        x = (zv_tilde *)hostrt_object_new(zv_class(), (long)args.size(), args.data());
        ASSERT_NE(x, nullptr);
        send(x, "zv~", "start");
        ASSERT_NE(x->from_engine.load(), nullptr) << "the engine did not start";
        EXPECT_EQ(cap.count("post: zv~ startup failed"), 0u);

        send(x, "gain", "0.5"); /* reaches the engine ahead of the first input frame */
        send(x, "ping", "space ok");
        Blocks b;
        b.run(x, blocks);
        ASSERT_EQ(b.out.size(), (size_t)blocks);
        for (int64_t n = 0; n < blocks; n++)
            for (long c = 0; c < 2; c++)
                for (long k = 0; k < 64; k++) {
                    double want = n < fifo ? 0.0 : input_sample(n - fifo, c, k) * 0.5;
                    ASSERT_EQ(b.out[(size_t)n][(size_t)c][(size_t)k], want)
                        << "block " << n << " channel " << c << " sample " << k;
                }
        EXPECT_TRUE(cap.wait_for("out: anything pong space ok"));

        send(x, "zv~", "stop"); /* returns once the engine has ended */
        EXPECT_EQ(x->from_engine.load(), nullptr);
        EXPECT_EQ(x->child, -1);
        free_object(x);
        x = nullptr;
    }
}
