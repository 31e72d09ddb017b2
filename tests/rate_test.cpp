/* Sample-rate changes: the rate each start hands the engine ("-r"), the running
   engine keeping its own, and the one warning a compile at another rate gives. */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "zvobject.h"

using namespace zvtest;

namespace {

const char kWarning4800044100[] =
    "post: zv~: warning: the host's sample rate is now 48000 Hz, the engine runs at 44100 Hz; "
    "\"zv~ start\" restarts it at the new rate";

class RateTest : public ObjectTest {
  protected:
    void SetUp() override
    {
        ObjectTest::SetUp();
        tree.standard("recorder");
    }
    void TearDown() override
    {
        ObjectTest::TearDown();
        hostrt_set_sr(48000); /* the runtime's default, for the suites after this one */
    }
    void compile_at(float sr)
    {
        hostrt_set_sr(sr);
        ASSERT_EQ(hostrt_dsp((t_object *)x, 64), 1);
    }
    void start()
    {
        send(x, "zv~", "start");
        ASSERT_NE(x->from_engine.load(), nullptr);
    }
    /* The word after "-r" on the command line of the engine started last. */
    std::string engine_rate() const
    {
        std::ifstream f(tree.path("bin/argv.txt"));
        std::vector<std::string> argv;
        for (std::string line; std::getline(f, line);)
            argv.push_back(line);
        for (size_t i = 0; i + 1 < argv.size(); i++)
            if (argv[i] == "-r")
                return argv[i + 1];
        return "none";
    }
    EngineTree tree;
};

/* The console's lines of a capture: a start's "zv~ latency" out of the outlet is
   no warning, and comes whenever the clock delivers it. */
std::vector<std::string> console_lines(const Capture &cap)
{
    std::vector<std::string> said;
    for (const std::string &l : cap.lines())
        if (l.rfind("out: ", 0) != 0)
            said.push_back(l);
    return said;
}

} // namespace

TEST_F(RateTest, ChangeWithoutRestartKeepsTheEnginesRateAndWarnsOnce)
{
    hostrt_set_sr(44100);
    x = new_object("-zvdir " + tree.root());
    compile_at(44100);
    start();
    EXPECT_EQ(engine_rate(), "44100.000000");
    int32_t pid = x->child;

    Capture cap;
    compile_at(48000);
    compile_at(48000); /* the same change again: no second warning */
    EXPECT_EQ(cap.lines(), std::vector<std::string>{kWarning4800044100});
    EXPECT_EQ(x->child, pid) << "the engine runs on";
    EXPECT_EQ(engine_rate(), "44100.000000");

    cap.clear();
    compile_at(44100); /* back at the engine's own rate: nothing to say */
    EXPECT_TRUE(cap.lines().empty());
    compile_at(48000); /* the change once more: said again */
    EXPECT_EQ(cap.lines(), std::vector<std::string>{kWarning4800044100});
}

TEST_F(RateTest, RestartAppliesTheLatestCompilesRate)
{
    hostrt_set_sr(44100);
    x = new_object("-zvdir " + tree.root());
    compile_at(44100);
    start();
    Capture cap;
    compile_at(48000);
    EXPECT_EQ(cap.lines(), std::vector<std::string>{kWarning4800044100});

    cap.clear();
    start();
    EXPECT_EQ(engine_rate(), "48000.000000");
    compile_at(48000);
    EXPECT_TRUE(console_lines(cap).empty()) << "the new engine runs at the host's rate";
}

TEST_F(RateTest, RateOfEachStart)
{
    struct Case {
        const char *args;
        float at_creation;
        std::vector<float> compiles; /* before the start */
        const char *rate;
    } cases[] = {
        {"", 44100, {}, "44100.000000"}, /* no compile yet: the rate at creation */
        {"", 44100, {48000}, "48000.000000"},
        {"", 44100, {96000, 22050}, "22050.000000"},   /* the latest compile's */
        {"-sr 32000", 44100, {48000}, "32000.000000"}, /* "-sr" fixes it */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.args) + " compiles " + std::to_string(c.compiles.size()));
        hostrt_set_sr(c.at_creation);
        x = new_object("-zvdir " + tree.root() + " " + c.args);
        hostrt_set_sr(48000); /* the host's rate later, unless a compile says otherwise */
        for (float sr : c.compiles)
            compile_at(sr);
        start();
        EXPECT_EQ(engine_rate(), c.rate);
        free_object(x);
        x = nullptr;
    }
}

TEST_F(RateTest, NoWarningWithoutAnEngineOrWithAFixedRate)
{
    for (const char *args : {"", "-sr 44100"}) {
        SCOPED_TRACE(args);
        hostrt_set_sr(44100);
        x = new_object("-zvdir " + tree.root() + " " + args);
        Capture cap;
        compile_at(48000); /* idle */
        start();
        send(x, "zv~", "stop");
        compile_at(96000); /* stopped */
        if (args[0]) {
            start();
            compile_at(22050); /* running at the rate it was told to keep */
        }
        EXPECT_TRUE(console_lines(cap).empty());
        free_object(x);
        x = nullptr;
    }
}
