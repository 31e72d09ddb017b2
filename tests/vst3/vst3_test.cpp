/* The VST3 engine through zvhost, against plug-ins written elsewhere (the VST3 SDK's
   samples: AGain, ADelay, SyncDelay, the mda effects and synths) and one of ours that
   crashes, changes its latency and writes parameters on demand: audio judged sample by
   sample, messages line by line, natively and under Wine with the Windows builds. */
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "program.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using Result = zvtest::ProgramRun;

const std::string zvhost_path = std::string(ZV_DIST_DIR) + "/bin/zvhost" ZV_EXE_SUFFIX;
const std::string engine_dir = ZV_VST3_ENGINE_DIR;
const std::string plugins = ZV_VST3_PLUGINS;
const int exit_timeout_ms = 120000; /* only a bound that fails a hung zvhost */
const int kBlock = 64;
const int kRate = 48000;

std::string bundle(const std::string &name)
{
    return plugins + "/" + name + ".vst3";
}

/* ---- files ---- */

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

uint32_t le32(const std::string &b, size_t at)
{
    return (uint32_t)(uint8_t)b[at] | (uint32_t)(uint8_t)b[at + 1] << 8 |
           (uint32_t)(uint8_t)b[at + 2] << 16 | (uint32_t)(uint8_t)b[at + 3] << 24;
}

/* Channels of float samples, as zvhost's --out writes them. */
struct Audio {
    int channels = 0;
    std::vector<float> samples; /* interleaved */
    size_t frames() const { return channels ? samples.size() / channels : 0; }
    float at(size_t frame, int c) const { return samples[frame * channels + c]; }
};

Audio read_wav(const std::string &file)
{
    Audio a;
    std::string b = read_file(file);
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0)
        return a;
    for (size_t at = 12; at + 8 <= b.size();) {
        std::string id = b.substr(at, 4);
        size_t size = le32(b, at + 4), body = at + 8;
        if (body + size > b.size())
            return Audio();
        if (id == "fmt ")
            a.channels = (uint8_t)b[body + 2] | (uint8_t)b[body + 3] << 8;
        else if (id == "data") {
            a.samples.resize(size / 4);
            memcpy(a.samples.data(), b.data() + body, a.samples.size() * 4);
        }
        at = body + size + (size & 1);
    }
    return a;
}

/* A 32-bit float WAV whose sample (frame i, channel c) is f(i, c). */
void write_wav(const std::string &file, int channels, int frames,
               const std::function<float(int, int)> &f)
{
    std::string b;
    auto put32 = [&](uint32_t v) {
        for (int k = 0; k < 4; k++)
            b += (char)(v >> (8 * k) & 0xff);
    };
    auto put16 = [&](uint32_t v) {
        b += (char)(v & 0xff);
        b += (char)(v >> 8 & 0xff);
    };
    uint32_t data = (uint32_t)(frames * channels * 4);
    b += "RIFF";
    put32(36 + data);
    b += "WAVEfmt ";
    put32(16);
    put16(3);
    put16((uint32_t)channels);
    put32(kRate);
    put32((uint32_t)(kRate * channels * 4));
    put16((uint32_t)(channels * 4));
    put16(32);
    b += "data";
    put32(data);
    for (int i = 0; i < frames; i++)
        for (int c = 0; c < channels; c++) {
            float v = f(i, c);
            uint32_t bits;
            memcpy(&bits, &v, 4);
            put32(bits);
        }
    write_file(file, b);
}

/* A test signal that differs per channel and per sample, within (-1, 1). */
float signal(int i, int c)
{
    return (float)(0.5 * sin(0.031 * i * (c + 1)) + 0.25 * sin(0.0071 * i + c));
}

/* ---- zvhost's output ---- */

Lines split_lines(const std::string &text)
{
    Lines lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

/* The messages out of the outlet: the "out: anything " lines without that prefix. */
Lines outlet_messages(const Result &r)
{
    Lines m;
    for (const std::string &l : split_lines(r.out))
        if (l.compare(0, 14, "out: anything ") == 0)
            m.push_back(l.substr(14));
    return m;
}

/* The engine's messages: those of the outlet but the object's own ("zv~ ..."). */
Lines messages(const Result &r)
{
    Lines m;
    for (const std::string &l : outlet_messages(r))
        if (l.compare(0, 4, "zv~ ") != 0)
            m.push_back(l);
    return m;
}

Lines with_prefix(const Lines &lines, const std::string &prefix)
{
    Lines m;
    for (const std::string &l : lines)
        if (l.compare(0, prefix.size(), prefix) == 0)
            m.push_back(l);
    return m;
}

bool has(const Lines &lines, const std::string &line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

/* The value a "param #ID TITLE UNITS VALUE ..." line holds: the word after the units. */
struct Param {
    std::string id, title, value_text;
};

/* A temporary directory per test, zvhost run in it with a script. */
class Vst3Test : public ::testing::Test {
  protected:
    fs::path dir;

    void SetUp() override
    {
        static int serial = 0;
#ifdef _WIN32
        long pid = (long)_getpid();
#else
        long pid = (long)getpid();
#endif
        dir = fs::temp_directory_path() /
              ("vst3_test_" + std::to_string(pid) + "_" + std::to_string(serial++));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    std::string path(const std::string &name) const
    {
        return (dir / name).string();
    }

    /* zvhost on the script (after a "new" line of the object's options), with the input
       file in (none when empty) and the output written to out.wav. */
    Result run(const std::string &new_options, const std::string &script,
               const std::string &in = "")
    {
        std::string s = path("script.zvs");
        write_file(s, "new -zvdir \"" + engine_dir + "\" " + new_options + "\n" + script);
        std::vector<std::string> args = {"--vector", "64", "--out", path("out.wav")};
        if (!in.empty()) {
            args.push_back("--in");
            args.push_back(in);
        }
        args.push_back(s);
        return zvtest::run_program(zvhost_path, args, "", dir.string(), exit_timeout_ms);
    }

    Audio out() const
    {
        return read_wav(path("out.wav"));
    }
};

std::string start(const std::string &plugin, const std::string &cls = "")
{
    return "send zv~ start \"" + plugin + "\"" + (cls.empty() ? "" : " \"" + cls + "\"") + "\n";
}

/* The engine's standard error lines (zvhost passes the engine's on). */
Lines engine_errors(const Result &r)
{
    return with_prefix(split_lines(r.err), "zvvst3:");
}

/* ---- the opening section and the parameter list ---- */

TEST_F(Vst3Test, OpeningSaysPluginLatencyAndParameterCount)
{
    Result r = run("-fifo 0", start(bundle("again-sample-accurate")) + "run 1\n");
    ASSERT_EQ(r.status, 0) << r;
    /* the object's own latency first, apart from the plug-in's that the engine says */
    Lines m = outlet_messages(r);
    ASSERT_GE(m.size(), 4u) << r;
    EXPECT_EQ(m[0], "zv~ latency 0") << r;
    EXPECT_EQ(m[1], "plugin AGain Sample Accurate Steinberg Media Technologies 3.7.14.0") << r;
    EXPECT_EQ(m[2], "latency 0") << r;
    EXPECT_EQ(m[3], "params 2") << r;
    EXPECT_TRUE(engine_errors(r).empty()) << r;
}

/* "params" lists what the controller declares: ids as symbols (ours lie above 2^24,
   which a float on the wire would round), titles with their spaces, units, the value,
   its display text and the step count. */
TEST_F(Vst3Test, ParamsListsDeclaredParameters)
{
    struct Case {
        const char *plugin;
        const char *cls;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"again-sample-accurate",
         "",
         {"params 2", "param #0 Bypass  0 Off 1", "param #1 Gain % 0 0.0000 0"}},
        {"adelay",
         "",
         {"params 2", "param #101 Bypass  0 Off 1", "param #100 Delay sec 1 1.0000 0"}},
        {"zvtestplug",
         "",
         {"params 4", "param #1651532147 Crash  0 Off 1",
          "param #1684960615 Latency samples 0 0.0000 0", "param #1885957735 Ping  0 0.0000 0",
          "param #1701013615 Echo  0 0.0000 0"}},
    };
    for (const Case &c : cases) {
        Result r = run("-fifo 0", start(bundle(c.plugin), c.cls) + "run 1\nsend params\nrun 1\n");
        ASSERT_EQ(r.status, 0) << r;
        Lines m = messages(r);
        ASSERT_GE(m.size(), 3 + c.expected.size()) << r;
        Lines listed(m.begin() + 3, m.begin() + 3 + c.expected.size());
        EXPECT_EQ(listed, c.expected) << c.plugin << "\n" << r;
    }
}

/* ---- audio ---- */

/* AGain multiplies by its gain, bit for bit: the float the wire carried times each
   sample, from the block the change came in front of; the priming frames run through
   the plug-in first, so the output leaves fifo blocks after its input. */
TEST_F(Vst3Test, AGainOutputIsInputTimesGainBitForBit)
{
    struct Case {
        int channels;
        int fifo;
        const char *first; /* a set before the first run */
        float g1;
        const char *second; /* after 20 blocks */
        float g2;
    };
    const Case cases[] = {
        {2, 0, "set Gain 0.5", 0.5f, "setn Gain 0.8", 0.8f},
        {2, 5, "setn \"#1\" 0.25", 0.25f, "set Gain 1", 1.0f},
        {1, 3, "set 1 0.75", 0.75f, "setn Gain 0.1", 0.1f},
    };
    for (const Case &c : cases) {
        const int blocks = 40, frames = blocks * kBlock;
        std::string in = path("in.wav");
        write_wav(in, c.channels, frames, signal);
        std::string opts = "-ninsig " + std::to_string(c.channels) + " -noutsig " +
                           std::to_string(c.channels) + " -fifo " + std::to_string(c.fifo);
        Result r =
            run(opts,
                start(bundle("again-sample-accurate")) + "send " + c.first + "\nrun 20\nsend " +
                    c.second + "\nrun 20\nsend get Gain\nrun " + std::to_string(c.fifo + 1) + "\n",
                in);
        ASSERT_EQ(r.status, 0) << r;
        Audio a = out();
        ASSERT_EQ(a.channels, c.channels) << r;
        ASSERT_GE(a.frames(), (size_t)frames) << r;
        size_t wrong = 0, first_wrong = 0;
        for (int i = 0; i < frames; i++) {
            int src = i - c.fifo * kBlock; /* the input sample this output answers */
            for (int ch = 0; ch < c.channels; ch++) {
                float want = src < 0 ? 0.0f : signal(src, ch) * (src < 20 * kBlock ? c.g1 : c.g2);
                float got = a.at(i, ch);
                if (memcmp(&want, &got, 4) != 0 && !wrong++)
                    first_wrong = i;
            }
        }
        EXPECT_EQ(wrong, 0u) << c.first << " / " << c.second << ": first at frame " << first_wrong;
        char get[64];
        snprintf(get, sizeof get, "param #1 Gain %% %g", (double)c.g2);
        EXPECT_EQ(with_prefix(messages(r), get).size(), 1u) << r;
    }
}

/* AGain's bypass passes the input through untouched, whatever its gain (0 here). */
TEST_F(Vst3Test, BypassPassesInputThrough)
{
    const int frames = 20 * kBlock;
    std::string in = path("in.wav");
    write_wav(in, 2, frames, signal);
    Result r =
        run("-fifo 0", start(bundle("again-sample-accurate")) + "send bypass 1\nrun 20\n", in);
    ASSERT_EQ(r.status, 0) << r;
    Audio a = out();
    ASSERT_EQ(a.frames(), (size_t)frames) << r;
    for (int i = 0; i < frames; i++)
        for (int c = 0; c < 2; c++)
            ASSERT_EQ(a.at(i, c), signal(i, c)) << "frame " << i << " channel " << c;
}

/* ADelay delays by its time: 1/64 s is 750 samples at 48 kHz, exactly. */
TEST_F(Vst3Test, ADelayDelaysInputBySetTime)
{
    for (int fifo : {0, 4}) {
        const int blocks = 40, frames = blocks * kBlock, delay = 750;
        std::string in = path("in.wav");
        write_wav(in, 2, frames, signal);
        Result r = run("-fifo " + std::to_string(fifo),
                       start(bundle("adelay")) + "send set Delay 0.015625\nrun " +
                           std::to_string(blocks) + "\n",
                       in);
        ASSERT_EQ(r.status, 0) << r;
        Audio a = out();
        ASSERT_EQ(a.frames(), (size_t)frames) << r;
        for (int i = 0; i < frames; i++) {
            int src = i - fifo * kBlock - delay;
            for (int c = 0; c < 2; c++)
                ASSERT_EQ(a.at(i, c), src < 0 ? 0.0f : signal(src, c))
                    << "fifo " << fifo << " frame " << i << " channel " << c;
        }
    }
}

/* The strongest frequency, to 1 Hz, of a Hann-windowed stretch of one channel. */
double peak_hz(const Audio &a, size_t from, size_t n, int c)
{
    double best = 0, best_power = -1;
    for (int hz = 50; hz <= 4000; hz++) {
        double w = 2 * M_PI * hz / kRate, coeff = 2 * cos(w), s1 = 0, s2 = 0;
        for (size_t i = 0; i < n; i++) {
            double win = 0.5 - 0.5 * cos(2 * M_PI * (double)i / (double)(n - 1));
            double s0 = a.at(from + i, c) * win + coeff * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
        if (power > best_power) {
            best_power = power;
            best = hz;
        }
    }
    return best;
}

double rms(const Audio &a, size_t from, size_t n)
{
    double sum = 0;
    for (size_t i = from; i < from + n; i++)
        for (int c = 0; c < a.channels; c++)
            sum += (double)a.at(i, c) * a.at(i, c);
    return sqrt(sum / (double)(n * a.channels));
}

/* A synth plays the pitch of a note (its spectral peak), on the channel given or the
   first, and falls silent after the note off. */
TEST_F(Vst3Test, SynthPlaysNotePitchAndStopsAfterNoteOff)
{
    struct Case {
        const char *note_on;
        const char *note_off;
        double hz;
    };
    const Case cases[] = {
        {"note 69 100", "note 69 0", 440.0},
        {"note 57 80 1", "note 57 0 1", 220.0},
        {"note 81 127 3", "note 81 0 3", 880.0},
    };
    for (const Case &c : cases) {
        const int on = 150, off = 400;
        Result r =
            run("-ninsig 0 -fifo 2", start(bundle("mda-vst3"), "mda DX10") + "send " + c.note_on +
                                         "\nrun " + std::to_string(on) + "\nsend " + c.note_off +
                                         "\nrun " + std::to_string(off) + "\n");
        ASSERT_EQ(r.status, 0) << r;
        EXPECT_TRUE(with_prefix(messages(r), "error").empty()) << r;
        Audio a = out();
        ASSERT_EQ(a.frames(), (size_t)(on + off) * kBlock) << r;
        size_t from = 40 * kBlock, n = 4096;
        EXPECT_GT(rms(a, from, n), 1e-3) << c.note_on;
        EXPECT_NEAR(peak_hz(a, from, n, 0), c.hz, c.hz * 0.01) << c.note_on;
        EXPECT_LT(rms(a, a.frames() - 20 * kBlock, 20 * kBlock), 1e-5) << c.note_off;
    }
}

/* Every mda class runs, at its defaults and after a parameter is set: each starts
   (named with its spaces), opens with its name, gives finite samples, and no error. */
TEST_F(Vst3Test, EveryMdaClassRunsWithDefaultAndSetParameters)
{
    /* the class list, from the error that a class not there gives */
    Result probe = run("-fifo 0", start(bundle("mda-vst3"), "no such class") + "run 1\n");
    ASSERT_EQ(probe.status, 0) << probe;
    Lines err = with_prefix(messages(probe), "error ");
    ASSERT_EQ(err.size(), 1u) << probe;
    const std::string holds = "it holds: ";
    size_t at = err[0].find(holds);
    ASSERT_NE(at, std::string::npos) << err[0];
    std::vector<std::string> classes;
    std::istringstream list(err[0].substr(at + holds.size()));
    for (std::string name; std::getline(list, name, ',');) {
        name.erase(0, name.find_first_not_of(' '));
        classes.push_back(name);
    }
    ASSERT_GE(classes.size(), 30u) << err[0];
    EXPECT_TRUE(std::find(classes.begin(), classes.end(), "mda JX10") != classes.end()) << err[0];

    const int blocks = 12;
    std::string script;
    for (const std::string &cls : classes) {
        /* SpecMeter's parameters are its read-only meters, which it writes itself */
        std::string set = cls == "mda SpecMeter" ? "" : "send setn \"#0\" 0.9\n";
        script += start(bundle("mda-vst3"), cls) + "run " + std::to_string(blocks / 2) + "\n" +
                  set + "send note 60 100\nrun " + std::to_string(blocks / 2) + "\n";
    }
    std::string in = path("in.wav");
    write_wav(in, 2, (int)classes.size() * blocks * kBlock, signal);
    Result r = run("-fifo 1", script, in);
    ASSERT_EQ(r.status, 0) << r;
    Lines m = messages(r);
    Lines opened = with_prefix(m, "plugin ");
    ASSERT_EQ(opened.size(), classes.size()) << r;
    for (size_t i = 0; i < classes.size(); i++)
        EXPECT_EQ(opened[i], "plugin " + classes[i] + " mda 3.7.14.0");
    for (const std::string &e : with_prefix(m, "error"))
        EXPECT_EQ(e, "error nonotes note") << r; /* the effects take no notes; nothing else fails */
    EXPECT_TRUE(engine_errors(r).empty()) << r;
    Audio a = out();
    ASSERT_EQ(a.frames(), classes.size() * blocks * kBlock) << r;
    for (float v : a.samples)
        ASSERT_TRUE(std::isfinite(v));
}

/* Two mda effects against what they must do: Overdrive's output changes with its
   drive, and the audio stays finite and not silent for a signal in. */
TEST_F(Vst3Test, MdaEffectFollowsItsSetParameter)
{
    const int blocks = 30, frames = blocks * kBlock;
    std::string in = path("in.wav");
    write_wav(in, 2, frames, signal);
    std::vector<Audio> runs;
    for (const char *set : {"", "send set Drive 100\n"}) {
        Result r = run("-fifo 0",
                       start(bundle("mda-vst3"), "mda Overdrive") + set + "run " +
                           std::to_string(blocks) + "\n",
                       in);
        ASSERT_EQ(r.status, 0) << r;
        EXPECT_TRUE(with_prefix(messages(r), "error").empty()) << r;
        runs.push_back(out());
        ASSERT_EQ(runs.back().frames(), (size_t)frames) << r;
        EXPECT_GT(rms(runs.back(), 10 * kBlock, 10 * kBlock), 1e-3) << set;
    }
    EXPECT_NE(runs[0].samples, runs[1].samples);
}

/* SyncDelay takes its tempo from the transport the engine gives (120 beats a minute):
   a 1/16 note (the fifth of its values) is 6000 samples at 48 kHz, and an impulse
   comes back once, exactly that much later. */
TEST_F(Vst3Test, SyncDelayRunsOnTheEnginesTransport)
{
    const int blocks = 200, frames = blocks * kBlock, delay = 6000;
    std::string in = path("in.wav");
    write_wav(in, 2, frames, [](int i, int) { return i == 0 ? 1.0f : 0.0f; });
    Result r = run("-fifo 0",
                   start(bundle("sync-delay")) + "send set Delay 4\nsend get Delay\nrun " +
                       std::to_string(blocks) + "\n",
                   in);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_TRUE(with_prefix(messages(r), "error").empty()) << r;
    Lines got = with_prefix(messages(r), "param #");
    ASSERT_EQ(got.size(), 1u) << r;
    EXPECT_NE(got[0].find(" Delay  0.235294 1/16 17"), std::string::npos) << r;
    Audio a = out();
    ASSERT_EQ(a.frames(), (size_t)frames) << r;
    for (size_t i = 0; i < a.frames(); i++)
        for (int c = 0; c < 2; c++)
            ASSERT_EQ(a.at(i, c), i == (size_t)delay ? 1.0f : 0.0f) << "frame " << i;
}

/* ---- parameters: ids, titles, plain and normalized values ---- */

/* set, setn and get find a parameter by "#ID", by a number, by its title or by its
   title with '_' for spaces; set takes the value in its units. */
TEST_F(Vst3Test, SetAndGetReachParametersByIdOrTitle)
{
    struct Case {
        const char *cls;
        const char *send;
        const char *get;
        const char *expected;
    };
    const Case cases[] = {
        {"", "set Delay 0.5", "get \"#100\"", "param #100 Delay sec 0.5 0.5000 0"},
        {"", "setn \"#100\" 0.25", "get Delay", "param #100 Delay sec 0.25 0.2500 0"},
        {"", "setn 100 0.125", "get 100", "param #100 Delay sec 0.125 0.1250 0"},
        {"", "setn Bypass 1", "get 101", "param #101 Bypass  1 On 1"},
        {"", "set Delay 7", "get Delay", "param #100 Delay sec 1 1.0000 0"}, /* clamped */
    };
    for (const Case &c : cases) {
        Result r = run("-fifo 0", start(bundle("adelay"), c.cls) + "send " + c.send + "\nsend " +
                                      c.get + "\nrun 1\n");
        ASSERT_EQ(r.status, 0) << r;
        Lines m = messages(r);
        EXPECT_TRUE(has(m, c.expected)) << c.send << "\n" << r;
    }
    /* an id above 2^24, and a title with a space given as one word or with '_' */
    Result r = run("-fifo 0", start(bundle("zvtestplug")) +
                                  "send setn \"#1885957735\" 0.5\nsend get Ping\nrun 1\n");
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_TRUE(has(messages(r), "param #1885957735 Ping  0.5 0.5000 0")) << r;
    /* mda Delay has "L Delay" */
    Result t = run("-fifo 0", start(bundle("mda-vst3"), "mda Delay") +
                                  "send setn \"L Delay\" 0.5\nsend get L_Delay\nsend setn L_Delay "
                                  "0.25\nsend get \"L Delay\"\nrun 1\n");
    ASSERT_EQ(t.status, 0) << t;
    Lines tm = with_prefix(messages(t), "param ");
    ASSERT_EQ(tm.size(), 2u) << t;
    EXPECT_NE(tm[0].find(" L Delay ms 0.5 "), std::string::npos) << t;
    EXPECT_NE(tm[1].find(" L Delay ms 0.25 "), std::string::npos) << t;
}

/* A change the plug-in makes itself comes out as a param message, in the block the
   processor made it; a new latency comes out as latency. */
TEST_F(Vst3Test, PluginsOwnChangesComeOutAsMessages)
{
    Result r =
        run("-fifo 0",
            start(bundle("zvtestplug")) +
                "run 2\nsend setn Ping 0.25\nrun 1\nsend set Latency 100\nrun 1\n"
                "send set Latency 100\nrun 1\nsend setn Latency 0\nrun 1\nsend get Echo\nrun 1\n");
    ASSERT_EQ(r.status, 0) << r;
    Lines expected = {"plugin zv Test zv~ tests 1.0.0",        "latency 0",   "params 4",
                      "param #1701013615 Echo  0.25 0.2500 0", "latency 100", "latency 0",
                      "param #1701013615 Echo  0.25 0.2500 0"};
    EXPECT_EQ(messages(r), expected) << r;
}

/* program N picks a program through the program-change parameter: the controller's
   parameters become the program's. */
TEST_F(Vst3Test, ProgramChangesTheParameters)
{
    Result r = run("-ninsig 0 -fifo 0",
                   start(bundle("mda-vst3"), "mda JX10") +
                       "send params\nrun 1\nsend program 3\nrun 1\nsend params\nrun 1\n");
    ASSERT_EQ(r.status, 0) << r;
    Lines m = messages(r);
    auto listing = [&](size_t nth) {
        Lines l;
        size_t seen = 0;
        for (size_t i = 0; i < m.size(); i++)
            if (m[i].compare(0, 7, "params ") == 0 && seen++ == nth)
                for (size_t j = i + 1; j < m.size() && m[j].compare(0, 6, "param ") == 0; j++)
                    l.push_back(m[j]);
        return l;
    };
    Lines before = listing(1), after = listing(2);
    ASSERT_FALSE(before.empty()) << r;
    ASSERT_EQ(before.size(), after.size()) << r;
    EXPECT_NE(before, after) << r;
    EXPECT_NE(before[0], after[0]) << "the program parameter itself";
}

/* save writes a .vstpreset with both states; load brings back what was saved, in the
   controller (the parameter list) and in the processor (the delay it plays). */
TEST_F(Vst3Test, SaveThenLoadRestoresParameters)
{
    std::string preset = path("delay.vstpreset");
    const int blocks = 40, frames = blocks * kBlock, delay = 750;
    std::string in = path("in.wav");
    write_wav(in, 2, frames, signal);
    Result r = run("-fifo 0",
                   start(bundle("adelay")) + "send set Delay 0.015625\nrun 1\nsend save \"" +
                       preset + "\"\nsend params\nrun 1\n" + start(bundle("adelay")) +
                       "send set Delay 0.5\nsend load \"" + preset + "\"\nsend params\nrun " +
                       std::to_string(blocks) + "\n",
                   in);
    ASSERT_EQ(r.status, 0) << r;
    Lines m = messages(r);
    EXPECT_TRUE(has(m, "saved " + preset)) << r;
    EXPECT_TRUE(has(m, "loaded " + preset)) << r;
    Lines delays = with_prefix(m, "param #100 ");
    ASSERT_EQ(delays.size(), 2u) << r;
    EXPECT_EQ(delays[0], delays[1]) << r;
    EXPECT_EQ(read_file(preset).compare(0, 4, "VST3"), 0);
    /* the second engine played the loaded delay from the start of the input */
    Audio a = out();
    ASSERT_EQ(a.frames(), (size_t)(blocks + 2) * kBlock) << r;
    const int base = 2 * kBlock; /* the first engine's two blocks */
    for (int i = 0; i < frames; i++) {
        int src = base + i - delay; /* the second engine got the input from base on */
        ASSERT_EQ(a.at(base + i, 0), src < base ? 0.0f : signal(src, 0)) << "frame " << i;
    }
}

/* ---- errors ---- */

/* A message the engine does not know, or known with bad arguments, has a clear answer. */
TEST_F(Vst3Test, BadMessagesGetErrors)
{
    struct Case {
        const char *plugin;
        const char *send;
        const char *answer;
    };
    const std::string nowhere = path("no-such-dir/x.vstpreset");
    const Case cases[] = {
        {"adelay", "frobnicate 1", "error unknown frobnicate"},
        {"adelay", "set Delay", "error badargs set"},
        {"adelay", "set Delay fast", "error badargs set"},
        {"adelay", "setn", "error badargs setn"},
        {"adelay", "get", "error badargs get"},
        {"adelay", "params 1", "error badargs params"},
        {"adelay", "set Nope 1", "error noparam set Nope"},
        {"adelay", "get \"#99999\"", "error noparam get #99999"},
        {"adelay", "get 1.5", "error noparam get 1.5"},
        {"adelay", "note 60 100", "error nonotes note"},
        {"adelay", "note 128 100", "error badargs note"},
        {"adelay", "note 60 100 17", "error badargs note"},
        {"adelay", "program 2", "error noprograms program"},
        {"adelay", "bypass 2", "error badargs bypass"},
        {"zvtestplug", "bypass 1", "error nobypass bypass"},
        {"zvtestplug", "set Echo 1", "error readonly set Echo"},
        {"adelay", "save", "error badargs save"},
        {"adelay", "load 5", "error badargs load"},
    };
    for (const Case &c : cases) {
        Result r = run("-fifo 0", start(bundle(c.plugin)) + "send " + c.send + "\nrun 1\n");
        ASSERT_EQ(r.status, 0) << r;
        EXPECT_EQ(with_prefix(messages(r), "error"), Lines{c.answer}) << c.send << "\n" << r;
    }
    Result mda = run("-ninsig 0 -fifo 0",
                     start(bundle("mda-vst3"), "mda JX10") + "send program 99999\nrun 1\n");
    Lines e = with_prefix(messages(mda), "error");
    ASSERT_EQ(e.size(), 1u) << mda;
    const std::string noprogram = "error noprogram 99999 programs ";
    EXPECT_EQ(e[0].compare(0, noprogram.size(), noprogram), 0) << mda;
    /* files that cannot be written or read, or a preset of another plug-in */
    std::string other = path("gain.vstpreset");
    Result f = run("-fifo 0", start(bundle("again-sample-accurate")) + "send save \"" + other +
                                  "\"\nrun 1\n" + start(bundle("adelay")) + "send save \"" +
                                  nowhere + "\"\nsend load \"" + nowhere + "\"\nsend load \"" +
                                  other + "\"\nrun 1\n");
    ASSERT_EQ(f.status, 0) << f;
    Lines fe = with_prefix(messages(f), "error");
    Lines want = {"error save: can't write " + nowhere, "error load: can't read " + nowhere,
                  "error load: " + other + " is no preset of ADelay"};
    EXPECT_EQ(fe, want) << f;
}

/* A plug-in that cannot run gives one error message and one line on standard error;
   the engine then answers with silence, and the object stays usable. */
TEST_F(Vst3Test, PluginThatFailsToLoadGivesOneErrorThenSilence)
{
    fs::create_directories(path("plain.vst3"));
    write_file(path("file.so"), "not a library");
    struct Case {
        std::string opts;
        std::string words;
        std::string error;                                  /* the start of the error message */
        std::string after = "\"" + bundle("adelay") + "\""; /* start words that then run */
    };
    const std::vector<Case> cases = {
        {"", "", "error no plug-in given: zv~ start PLUGIN [CLASS]"},
        {"", "\"" + path("missing.vst3") + "\"", "error no plug-in at " + path("missing.vst3")},
        {"", "no-such-plugin-anywhere", "error no no-such-plugin-anywhere.vst3 in "},
        {"", "\"" + path("plain.vst3") + "\"", "error can't load " + path("plain.vst3") + ": "},
        {"", "\"" + bundle("zvtestplug") + "\" \"zv Fail\"", "error can't create zv Fail: "},
        {"", "\"" + bundle("zvtestplug") + "\" Nothing",
         "error " + bundle("zvtestplug") +
             " holds no class \"Nothing\"; it holds: zv Test, zv Fail"},
        {"-ninsig 1 -noutsig 1", "\"" + bundle("zvtestplug") + "\"",
         "error zv Test takes 2 in and 2 out, not 1 in and 1 out (start it with as many signal "
         "inlets and outlets)"},
        {"-ninsig 3 -noutsig 2", "\"" + bundle("again-sample-accurate") + "\"",
         "error AGain Sample Accurate takes 2 in and 2 out, not 3 in and 2 out",
         "\"" + bundle("mda-vst3") + "\" mda JX10"}, /* the class as separate words */
    };
    for (const Case &c : cases) {
        const int blocks = 20;
        std::string in = path("in.wav");
        write_wav(in, 3, blocks * kBlock, signal);
        Result r = run(c.opts + " -fifo 2",
                       "send zv~ start " + c.words + "\nrun " + std::to_string(blocks) +
                           "\nsend set Gain 1\nsend zv~ status\nrun 2\n" + "send zv~ start " +
                           c.after + "\nrun 2\n",
                       in);
        ASSERT_EQ(r.status, 0) << r;
        Lines errors = with_prefix(messages(r), "error");
        ASSERT_EQ(errors.size(), 1u) << c.words << "\n" << r;
        EXPECT_EQ(errors[0].compare(0, c.error.size(), c.error), 0)
            << errors[0] << "\nwanted " << c.error;
        ASSERT_EQ(engine_errors(r).size(), 1u) << r;
        EXPECT_EQ("zvvst3: " + errors[0].substr(6), engine_errors(r)[0]) << r;
        EXPECT_FALSE(has(split_lines(r.out), "error: zv~: subprocess exited")) << r;
        EXPECT_EQ(with_prefix(messages(r), "plugin ").size(), 1u) << r;
        Audio a = out();
        ASSERT_GE(a.frames(), (size_t)(blocks + 2) * kBlock) << r;
        for (size_t i = 0; i < (size_t)(blocks + 2) * kBlock; i++)
            for (int ch = 0; ch < a.channels; ch++)
                ASSERT_EQ(a.at(i, ch), 0.0f) << c.words << ": frame " << i;
    }
}

/* A plug-in that crashes in its process call ends the engine, not the host: the object
   reports the broken stream, and the next start runs a plug-in again. */
TEST_F(Vst3Test, PluginCrashLeavesHostRunningAndStartWorksAgain)
{
    const int blocks = 30;
    std::string in = path("in.wav");
    write_wav(in, 2, blocks * kBlock, signal);
    /* a long block bound: under Wine the crash debugger holds the dying engine for about
       a second, and the report must be the broken stream's, not the bound's */
    Result r = run("-fifo 2 -timeout 10000",
                   start(bundle("zvtestplug")) + "run 5\nsend setn Crash 1\nrun 5\n" +
                       start(bundle("again-sample-accurate")) + "send bypass 1\nrun 20\n",
                   in);
    ASSERT_EQ(r.status, 3) << "zvhost's status for a run with an engine fault" << r;
    /* the broken stream shows at the next read ("subprocess exited") or at the next
       write (the pipe's error), whichever comes first: one report, then how it ended */
    Lines out_lines = split_lines(r.out);
    EXPECT_EQ(with_prefix(out_lines, "error: zv~: ").size(), 1u) << r;
    EXPECT_EQ(with_prefix(out_lines, "post: zv~: engine ended by signal").size() +
                  with_prefix(out_lines, "post: zv~: engine exited with status").size(),
              1u)
        << r;
    EXPECT_TRUE(
        has(messages(r), "plugin AGain Sample Accurate Steinberg Media Technologies 3.7.14.0"))
        << r;
    Audio a = out();
    ASSERT_EQ(a.frames(), (size_t)blocks * kBlock) << r;
    /* the bypassed AGain, started after 10 blocks, plays input block 10 on after its fifo */
    for (int i = 12 * kBlock; i < blocks * kBlock; i++)
        ASSERT_EQ(a.at(i, 0), signal(i - 2 * kBlock, 0)) << "frame " << i;
}

/* ---- finding a plug-in ---- */

/* A bare name is looked for in the platform's VST3 folders and their subfolders, with
   or without ".vst3"; on Linux a file inside a bundle stands for the bundle. Linux:
   the folder is ~/.vst3 of a HOME of the test's own. Windows: Wine sets the folder's
   variable in every process it starts, so the bundle goes, for the test's time, into a
   subfolder of the Wine prefix's own %COMMONPROGRAMFILES%\VST3; on Windows itself
   that is a system folder, which the test leaves alone. */
TEST_F(Vst3Test, BareNameIsFoundInStandardFolders)
{
#ifdef _WIN32
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (!ntdll || !GetProcAddress(ntdll, "wine_get_version"))
        GTEST_SKIP() << "installs into %COMMONPROGRAMFILES%\\VST3 under Wine only";
    const char *common = getenv("COMMONPROGRAMFILES");
    ASSERT_TRUE(common);
    fs::path folder = fs::path(common) / "VST3" / dir.filename();
#else
    const char *var = "HOME";
    fs::path folder = dir / "home" / ".vst3" / "Steinberg";
#endif
    fs::create_directories(folder);
    fs::copy(bundle("adelay"), folder / "adelay.vst3", fs::copy_options::recursive);
#ifndef _WIN32
    const char *old = getenv(var);
    std::string saved = old ? old : "";
    setenv(var, (dir / "home").string().c_str(), 1);
#endif
    Result r = run("-fifo 0", "send zv~ start adelay\nrun 1\nsend zv~ start adelay.vst3\nrun 1\n");
#ifdef _WIN32
    std::error_code ec;
    fs::remove_all(folder, ec);
#else
    if (old)
        setenv(var, saved.c_str(), 1);
    else
        unsetenv(var);
#endif
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(with_prefix(messages(r), "plugin ").size(), 2u) << r;
    EXPECT_TRUE(with_prefix(messages(r), "error").empty()) << r;
#ifndef _WIN32
    Result f = run("-fifo 0", "send zv~ start \"" + bundle("adelay") +
                                  "/Contents/x86_64-linux/adelay.so\"\nrun 1\n");
    EXPECT_TRUE(has(messages(f), "plugin ADelay Steinberg Media Technologies 3.7.14.0")) << f;
#endif
}

} // namespace
