/* The plug-in engines speak one language: the same messages, run through zvhost against
   the LV2 engine and the VST3 engine, give the same answers, word for word, with only what
   names a plug-in's own parameters, files and counts filled in per engine. A patch that
   moves a plug-in from one format to the other keeps its messages. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "program.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using Result = zvtest::ProgramRun;

const std::string zvhost_path = std::string(ZV_DIST_DIR) + "/bin/zvhost";
const int exit_timeout_ms = 120000; /* only a bound that fails a hung zvhost */

/* One engine and the plug-ins that show each answer: words are zv~ start's, after it. */
struct Engine {
    const char *name;
    std::string dir;          /* the engine directory, -zvdir; empty: not built */
    std::string effect;       /* an effect without notes, programs or bypass... */
    std::string param;        /* ...with this parameter, by the word the engine lists it */
    std::string title;        /* its title, a space given as '_' */
    std::string set_value;    /* a value in its units, a quarter of its range, and the */
    std::string param_line;   /* "param" line get then gives */
    std::string max_line;     /* the line at the top of its range */
    std::string synth;        /* takes notes and has programs... */
    std::string programs;     /* ...this many */
    std::string readonly;     /* a plug-in with a parameter that is its own output */
    std::string readonly_param;
    std::string latency_set;  /* a message that changes its latency, and the latency said */
    std::string latency_said;
    std::string effect_name;  /* as "error load: F is no preset of NAME" names it */
};

std::vector<Engine> engines()
{
    const std::string vst3 = ZV_VST3_PLUGINS, vst3_dir = ZV_VST3_ENGINE_DIR;
    const std::string swh = "http://plugin.org.uk/swh-plugins/";
    return {
        /* the artificial latency starts at none, not at its default of 2.5 s */
        {"lv2", ZV_LV2_ENGINE_DIR, swh + "amp", "gain", "Amps_gain_(dB)", "-35",
         "param gain Amps gain (dB)  0.25 -35 0", "param gain Amps gain (dB)  1 70 0",
         "http://drobilla.net/plugins/mda/DX10", "32", swh + "artificialLatency delay 0",
         "latency", "set delay 10", "latency 480", "Simple amplifier"},
        {"vst3", vst3.empty() ? std::string() : vst3_dir, "\"" + vst3 + "/adelay.vst3\"", "Delay",
         "Delay", "0.25", "param #100 Delay sec 0.25 0.2500 0", "param #100 Delay sec 1 1.0000 0",
         "\"" + vst3 + "/mda-vst3.vst3\" \"mda JX10\"", "52", "\"" + vst3 + "/zvtestplug.vst3\"",
         "Echo", "set Latency 100", "latency 100", "ADelay"},
    };
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

/* The engine's messages: zvhost's "out: anything " lines without that prefix. */
Lines messages(const Result &r)
{
    Lines m;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, 14, "out: anything ") == 0)
            m.push_back(line.substr(14));
    return m;
}

/* Every {KEY} of text replaced by its value. */
std::string fill(std::string text, const std::map<std::string, std::string> &values)
{
    for (const auto &[key, value] : values)
        for (size_t at; (at = text.find("{" + key + "}")) != std::string::npos;)
            text.replace(at, key.size() + 2, value);
    return text;
}

class PluginMessages : public ::testing::Test {
  protected:
    fs::path dir;

    void SetUp() override
    {
        static int serial = 0;
        dir = fs::temp_directory_path() / ("plugin_messages_" + std::to_string(getpid()) + "_" +
                                           std::to_string(serial++));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    std::string path(const std::string &name) const { return (dir / name).string(); }

    /* zvhost with the engine's object (no inlets: the synths have none; no fifo) and the
       script; the messages it gave after the opening section of the last start. */
    Result run(const Engine &e, const std::string &script)
    {
        std::string s = path("script.zvs");
        std::ofstream(s) << "new -zvdir \"" << e.dir << "\" -ninsig 0 -noutsig 2 -fifo 0\n"
                         << script;
        return zvtest::run_program(zvhost_path, {s}, "", dir.string(), exit_timeout_ms);
    }

    /* The values a case's text names, for this engine. */
    std::map<std::string, std::string> values(const Engine &e)
    {
        return {{"param", e.param},
                {"title", e.title},
                {"value", e.set_value},
                {"param_line", e.param_line},
                {"max_line", e.max_line},
                {"programs", e.programs},
                {"readonly", e.readonly_param},
                {"latency_set", e.latency_set},
                {"latency_said", e.latency_said},
                {"effect_name", e.effect_name},
                {"nowhere", path("no-such-folder/preset")},
                {"garbage", path("garbage")},
                {"file", path("preset")}};
    }
};

/* Which plug-in a case starts. */
enum Plugin { EFFECT, SYNTH, READONLY };

/* The messages, one a line, sent after the start; the answers the engine gives after its
   opening section, in order (an engine's other answers, none here, would fail the case). */
struct Case {
    Plugin plugin;
    const char *send;
    Lines answers;
};

TEST_F(PluginMessages, SharedMessagesAnswerAlikeInBothEngines)
{
    const Case cases[] = {
        /* what a message means */
        {EFFECT, "set {param} {value}\nget {param}", {"{param_line}"}},
        {EFFECT, "set {title} {value}\nget {title}", {"{param_line}"}},
        {EFFECT, "setn {param} 0.9\nsetn {title} 0.25\nget {param}", {"{param_line}"}},
        {EFFECT, "set {param} 1e6\nget {param}\nsetn {param} 2\nget {param}",
         {"{max_line}", "{max_line}"}},
        {SYNTH, "note 60 100\nnote 60 0\nnote 61 1 16\nnote 61 0 16\nprogram 1", {}},
        {SYNTH, "program 0\nprogram {programs}", {"error noprogram {programs} programs {programs}"}},
        {READONLY, "{latency_set}", {"{latency_said}"}},
        {EFFECT, "save \"{file}\"\nload \"{file}\"", {"saved {file}", "loaded {file}"}},
        /* what a plug-in does not have */
        {EFFECT, "set Nope 1", {"error noparam set Nope"}},
        {EFFECT, "setn Nope 1", {"error noparam setn Nope"}},
        {EFFECT, "get \"#99999\"", {"error noparam get #99999"}},
        {EFFECT, "get 1.5", {"error noparam get 1.5"}},
        {READONLY, "set {readonly} 1", {"error readonly set {readonly}"}},
        {READONLY, "setn {readonly} 1", {"error readonly setn {readonly}"}},
        {EFFECT, "note 60 100", {"error nonotes note"}},
        {EFFECT, "program 2", {"error noprograms program"}},
        {SYNTH, "bypass 1", {"error nobypass bypass"}},
        {EFFECT, "save \"{nowhere}\"\nload \"{nowhere}\"",
         {"error save: can't write {nowhere}", "error load: can't read {nowhere}"}},
        {EFFECT, "load \"{garbage}\"", {"error load: {garbage} is no preset of {effect_name}"}},
        /* messages it does not take */
        {EFFECT, "frobnicate 1", {"error unknown frobnicate"}},
        {EFFECT, "set {param}", {"error badargs set"}},
        {EFFECT, "set {param} fast", {"error badargs set"}},
        {EFFECT, "setn", {"error badargs setn"}},
        {EFFECT, "get", {"error badargs get"}},
        {EFFECT, "get {param} {param}", {"error badargs get"}},
        {EFFECT, "params 1", {"error badargs params"}},
        {SYNTH, "note 128 100", {"error badargs note"}},
        {SYNTH, "note 60 128", {"error badargs note"}},
        {SYNTH, "note 60 100 17", {"error badargs note"}},
        {SYNTH, "note 60 100 0", {"error badargs note"}},
        {SYNTH, "note 60.5 100", {"error badargs note"}},
        {SYNTH, "note 60", {"error badargs note"}},
        {SYNTH, "program -1", {"error badargs program"}},
        {SYNTH, "program 1.5", {"error badargs program"}},
        {SYNTH, "program", {"error badargs program"}},
        {EFFECT, "bypass 2", {"error badargs bypass"}},
        {EFFECT, "save", {"error badargs save"}},
        {EFFECT, "load 5", {"error badargs load"}},
    };
    std::ofstream(path("garbage")) << "neither Turtle nor a .vstpreset\n";
    for (const Engine &e : engines()) {
        if (e.dir.empty()) { /* the VST3 engine without its SDK */
            printf("SKIPPED: the %s engine's half of the table: the engine is not built\n", e.name);
            continue;
        }
        for (const Case &c : cases) {
            const auto v = values(e);
            const std::string &plugin = c.plugin == EFFECT  ? e.effect
                                        : c.plugin == SYNTH ? e.synth
                                                            : e.readonly;
            /* sent before the first frame: they reach the plug-in before its first run */
            std::string script = "send zv~ start " + plugin + "\n";
            std::istringstream sends(fill(c.send, v));
            for (std::string line; std::getline(sends, line);)
                script += "send " + line + "\n";
            script += "run 2\n";
            Result r = run(e, script);
            ASSERT_EQ(r.status, 0) << e.name << "\n" << r;
            Lines m = messages(r);
            auto opening_end = std::find_if(m.begin(), m.end(), [](const std::string &l) {
                return l.compare(0, 7, "params ") == 0;
            });
            ASSERT_NE(opening_end, m.end()) << e.name << ": no opening\n" << r;
            Lines got(opening_end + 1, m.end()), want;
            for (const std::string &a : c.answers)
                want.push_back(fill(a, v));
            EXPECT_EQ(got, want) << e.name << ": " << fill(c.send, v) << "\n" << r;
        }
    }
}

/* Both open with the plug-in's latency and its parameter count, and list as many
   parameters as they count, each "param ID TITLE UNITS NORMALIZED DISPLAY STEPS". */
TEST_F(PluginMessages, OpeningAndParamsListAlike)
{
    for (const Engine &e : engines()) {
        if (e.dir.empty())
            continue; /* said by the table's test */
        Result r = run(e, "send zv~ start " + e.effect + "\nsend params\nrun 1\n");
        ASSERT_EQ(r.status, 0) << r;
        Lines m = messages(r);
        auto latency = std::find(m.begin(), m.end(), "latency 0");
        ASSERT_NE(latency, m.end()) << e.name << "\n" << r;
        ASSERT_NE(latency + 1, m.end()) << r;
        const std::string count = latency[1];
        ASSERT_EQ(count.compare(0, 7, "params "), 0) << e.name << "\n" << r;
        const size_t n = (size_t)atoi(count.c_str() + 7);
        auto listing = std::find(latency + 2, m.end(), count);
        ASSERT_NE(listing, m.end()) << e.name << ": the answer to params\n" << r;
        ASSERT_EQ((size_t)(m.end() - listing), n + 1) << e.name << "\n" << r;
        bool named = false;
        for (auto l = listing + 1; l != m.end(); ++l) {
            EXPECT_EQ(l->compare(0, 6, "param "), 0) << *l;
            named = named || l->compare(0, 7 + e.param.size(), "param " + e.param + " ") == 0 ||
                    l->find(" " + e.param + " ") != std::string::npos;
        }
        EXPECT_TRUE(named) << e.name << ": " << e.param << " not listed\n" << r;
    }
}

/* A preset file of one plug-in is refused by another, in the same words, and the file
   keeps its format's own content (an LV2 preset in Turtle, a .vstpreset). */
TEST_F(PluginMessages, PresetOfAnotherPluginIsRefused)
{
    for (const Engine &e : engines()) {
        if (e.dir.empty())
            continue;
        const std::string file = path(std::string("synth-") + e.name);
        Result r = run(e, "send zv~ start " + e.synth + "\nsend save \"" + file + "\"\nrun 1\n" +
                              "send zv~ start " + e.effect + "\nsend load \"" + file +
                              "\"\nrun 1\n");
        ASSERT_EQ(r.status, 0) << r;
        Lines m = messages(r);
        EXPECT_NE(std::find(m.begin(), m.end(), "saved " + file), m.end()) << e.name << "\n" << r;
        EXPECT_NE(std::find(m.begin(), m.end(),
                            "error load: " + file + " is no preset of " + e.effect_name),
                  m.end())
            << e.name << "\n"
            << r;
        const std::string bytes = read_file(file);
        EXPECT_NE(bytes.find(std::string(e.name) == "lv2" ? "pset:Preset" : "VST3"),
                  std::string::npos)
            << e.name;
    }
}

} // namespace
