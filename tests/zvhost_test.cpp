/* Tests of zvhost from outside: the built binary driven with scripts, judged by its
   standard output, standard error, exit status and the files it writes. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "program.h"
#include "testsupport.h"
#include "zvobject.h"
#include "zv_version.h"

namespace {

namespace fs = std::filesystem;
using zvtest::read_file;
using zvtest::write_file;
using Args = std::vector<std::string>;
using Lines = std::vector<std::string>;

const std::string zvhost_path = std::string(ZV_DIST_DIR) + "/bin/zvhost" ZV_EXE_SUFFIX;
const int exit_timeout_ms = 120000; /* only a bound that fails a hung zvhost */

/* Printed with a failed assertion (<< r): the status and every captured line. */
using Result = zvtest::ProgramRun;

Lines split_lines(const std::string &text)
{
    Lines lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool has_line(const std::string &text, const std::string &line)
{
    for (const std::string &l : split_lines(text))
        if (l == line)
            return true;
    return false;
}

bool has_prefix_line(const std::string &text, const std::string &prefix)
{
    for (const std::string &l : split_lines(text))
        if (l.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

/* A temporary directory per test for the script, the captured streams and audio files. */
class ZvhostTest : public ::testing::Test {
  protected:
    fs::path dir;

    void SetUp() override
    {
        static int serial = 0;
        std::string name = "zvhost_test_" + std::to_string((long long)getpid_portable()) + "_" +
                           std::to_string(serial++);
        dir = fs::temp_directory_path() / name;
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    static long getpid_portable()
    {
#ifdef _WIN32
        return (long)_getpid();
#else
        return (long)getpid();
#endif
    }

    std::string path(const std::string &name) const
    {
        return (dir / name).string();
    }

    /* Runs zvhost with args, standard input from stdin_text, in the folder cwd
       (empty: the test's own). */
    Result run(const Args &args, const std::string &stdin_text = "", const std::string &cwd = "")
    {
        return zvtest::run_program(zvhost_path, args, stdin_text, dir.string(), exit_timeout_ms,
                                   cwd);
    }

    /* Runs a script from a file, with options before it. */
    Result run_script(const std::string &script, Args options = {})
    {
        std::string s = path("script.zvs");
        write_file(s, script);
        options.push_back(s);
        return run(options);
    }
};

/* No "host: ..." line in either stream. */
void expect_no_host_line(const Result &r)
{
    EXPECT_FALSE(has_prefix_line(r.out, "host:")) << r;
    EXPECT_FALSE(has_prefix_line(r.err, "host:")) << r;
}

/* ---- the module's creation, as the contract's acceptance case has it ---- */

TEST_F(ZvhostTest, NewAndFreePrintVersionAndCounts)
{
    Result r = run_script("new -ninsig 3 -noutsig 0\nfree\n");
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_TRUE(has_line(r.out, "post: zv~ version " ZV_VERSION)) << r;
    EXPECT_TRUE(has_line(r.out, "new: inlets 3 signal-outlets 0 message-outlets 1")) << r;
    expect_no_host_line(r);
}

/* Creation arguments reach the object with the atom types their words have. */
struct NewCase {
    const char *script;
    const char *new_line;
    bool warning; /* "post: zv~: warning: ignoring extra arguments" */
};

const NewCase new_cases[] = {
    {"new\n", "new: inlets 2 signal-outlets 2 message-outlets 1", false},
    {"new -ninsig 4 -noutsig 1\n", "new: inlets 4 signal-outlets 1 message-outlets 1", false},
    /* a float is truncated, a quoted number is a symbol: no count, the default */
    {"new -ninsig 2.9\n", "new: inlets 2 signal-outlets 2 message-outlets 1", false},
    {"new -ninsig \"3\"\n", "new: inlets 2 signal-outlets 2 message-outlets 1", false},
    {"new -noutsig 1e0\n", "new: inlets 2 signal-outlets 1 message-outlets 1", false},
    /* a comment ends the arguments; a '#' inside a word does not */
    {"new -ninsig 1 # -noutsig 0\n", "new: inlets 1 signal-outlets 2 message-outlets 1", false},
    {"new -ninsig 1 a#b\n", "new: inlets 1 signal-outlets 2 message-outlets 1", true},
    {"new 4 4\n", "new: inlets 2 signal-outlets 2 message-outlets 1", true},
    /* tabs separate like spaces; a CRLF line end is no part of the last word */
    {"new\t-ninsig\t\t3\r\n", "new: inlets 3 signal-outlets 2 message-outlets 1", false},
};

TEST_F(ZvhostTest, NewArgumentsTakeTheirWordsTypes)
{
    for (const NewCase &c : new_cases) {
        SCOPED_TRACE(c.script);
        Result r = run_script(c.script);
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_TRUE(has_line(r.out, c.new_line)) << r;
        EXPECT_EQ(has_line(r.out, "post: zv~: warning: ignoring extra arguments"), c.warning) << r;
        expect_no_host_line(r);
    }
}

/* "outlets" prints the box as the host lays it out: the message outlet, made first, is
   the rightmost, right of the signal outlets. The "new:" line says only the counts and
   no other line changes. */
TEST_F(ZvhostTest, OutletsPrintsTheBoxFromLeftToRight)
{
    const struct {
        const char *args;
        const char *line;
    } cases[] = {
        {"", "outlets: signal signal message"},
        {"-noutsig 0", "outlets: message"},
        {"-ninsig 0 -noutsig 1", "outlets: signal message"},
        {"@noutsig 5", "outlets: signal signal signal signal signal message"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        Result r = run_script(std::string("new ") + c.args + "\noutlets\nfree\n");
        EXPECT_EQ(r.status, 0) << r;
        Lines out = split_lines(r.out);
        ASSERT_EQ(out.size(), 3u) << r;
        EXPECT_EQ(out[1].rfind("new: inlets ", 0), 0u) << r;
        EXPECT_EQ(out[2], c.line) << r;
        expect_no_host_line(r);
    }
    Result c = run_script("new\noutlets\n", {"--check", "--module", "/nonexistent/needed-not.so"});
    EXPECT_EQ(c.status, 0) << c;
    EXPECT_EQ(split_lines(c.out), (Lines{"1: new", "2: outlets"}));
}

/* A first word that names a class of the module makes an object of it: mcs.zv~ has one
   inlet and one multichannel signal outlet, whatever channel counts its box names; a
   quoted one is an argument as any other. */
TEST_F(ZvhostTest, NewOfMcsZvMakesOneMultichannelOutlet)
{
    const struct {
        const char *script;
        Lines want;
    } cases[] = {
        {"new mcs.zv~\noutlets\nfree\n",
         {"new: inlets 1 signal-outlets 1 message-outlets 1",
          "outlets: multichannelsignal message"}},
        {"new mcs.zv~ @chans 8 -ninsig 3\noutlets\nfree\n",
         {"post: zv~: warning: mcs.zv~ takes its channels from its cord and @chans: -ninsig and "
          "-noutsig are ignored",
          "new: inlets 1 signal-outlets 1 message-outlets 1",
          "outlets: multichannelsignal message"}},
        {"new zv~ -noutsig 1\noutlets\nfree\n",
         {"new: inlets 2 signal-outlets 1 message-outlets 1", "outlets: signal message"}},
        {"new \"mcs.zv~\"\nfree\n",
         {"post: zv~: warning: ignoring extra arguments",
          "new: inlets 2 signal-outlets 2 message-outlets 1"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        Result r = run_script(c.script);
        EXPECT_EQ(r.status, 0) << r;
        Lines out = split_lines(r.out);
        ASSERT_FALSE(out.empty()) << r;
        EXPECT_EQ(Lines(out.begin() + 1, out.end()), c.want) << r;
        expect_no_host_line(r);
    }
}

TEST_F(ZvhostTest, NewWhileAnObjectExistsFreesItFirst)
{
    Result r = run_script("new -noutsig 1\nnew -noutsig 0\n");
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_TRUE(has_line(r.out, "new: inlets 2 signal-outlets 1 message-outlets 1")) << r;
    EXPECT_TRUE(has_line(r.out, "new: inlets 2 signal-outlets 0 message-outlets 1")) << r;
    expect_no_host_line(r); /* both objects released: nothing held at the end */
}

TEST_F(ZvhostTest, ScriptFromStandardInput)
{
    Result r = run({"-"}, "new -ninsig 1\nfree\n");
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_TRUE(has_line(r.out, "new: inlets 1 signal-outlets 2 message-outlets 1")) << r;
}

/* ---- the script reader, through the --check listing ---- */

struct WordCase {
    const char *script;
    Lines listing;
};

const WordCase word_cases[] = {
    /* integers are longs, other decimal numbers floats */
    {"new 3 -0 007 -12\n", {"1: new long:3 long:0 long:7 long:-12"}},
    {"new 1.5 -0.25 1e3 +5 .5 5. 1E-2\n",
     {"1: new float:1.5 float:-0.25 float:1000 float:5 float:0.5 float:5 float:0.01"}},
    /* an integer too long for 64 bits is still a number */
    {"new 99999999999999999999\n", {"1: new float:1e+20"}},
    /* numbers that are not numbers */
    {"new inf nan -inf 0x10 1e 1e999 - . e5 1.5.5 1_0 +\n",
     {"1: new symbol:\"inf\" symbol:\"nan\" symbol:\"-inf\" symbol:\"0x10\" symbol:\"1e\" "
      "symbol:\"1e999\" symbol:\"-\" symbol:\".\" symbol:\"e5\" symbol:\"1.5.5\" "
      "symbol:\"1_0\" symbol:\"+\""}},
    /* quoted words are symbols and keep their spaces; \" and \\ are the only escapes */
    {"new \"3\" \"a b\" \"\" \"say \\\"hi\\\"\" \"back\\\\slash\" \"keep\\n\"\n",
     {"1: new symbol:\"3\" symbol:\"a b\" symbol:\"\" symbol:\"say \\\"hi\\\"\" "
      "symbol:\"back\\\\slash\" symbol:\"keep\\\\n\""}},
    /* quoted and bare parts join into one word; a bare backslash is a character */
    {"new ab\"c d\"e a\\b\n", {"1: new symbol:\"abc de\" symbol:\"a\\\\b\""}},
    /* spaces and tabs separate, however many */
    {"  new\ta \t b   \n", {"1: new symbol:\"a\" symbol:\"b\""}},
    /* comments: '#' beginning a word outside quotes ends the line */
    {"# a comment\n   # indented\n\n\t\nnew a # b c\nnew a#b \"#x\" #\n",
     {"5: new symbol:\"a\"", "6: new symbol:\"a#b\" symbol:\"#x\""}},
    /* CRLF line ends, and a last line without one */
    {"new 1\r\nnew 2", {"1: new long:1", "2: new long:2"}},
    /* every command */
    {"new\nsend zv~ start -x 2\nsend 5\nrun 0\nrunbg 100\njoin\ndsp\nsleep 20\nfree\nsleep 0\n"
     "sr 44100\nsr 22050.5\n",
     {"1: new", "2: send symbol:\"zv~\" symbol:\"start\" symbol:\"-x\" long:2", "3: send long:5",
      "4: run 0", "5: runbg 100", "6: join", "7: dsp", "8: sleep 20", "9: free", "10: sleep 0",
      "11: sr 44100", "12: sr 22050.5"}},
};

TEST_F(ZvhostTest, CheckListsWordsWithTheirTypes)
{
    for (const WordCase &c : word_cases) {
        SCOPED_TRACE(c.script);
        Result r = run_script(c.script, {"--check", "--module", "/nonexistent/needed-not.so"});
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(split_lines(r.out), c.listing) << r;
        EXPECT_EQ(r.err, "") << r;
    }
}

TEST_F(ZvhostTest, ReaderTakesLinesLongerThanItsChunks)
{
    std::string word(5000, 'w');
    Result r = run_script("new " + word + " \"" + word + " x\"\n", {"--check"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(split_lines(r.out), Lines{"1: new symbol:\"" + word + "\" symbol:\"" + word + " x\""})
        << r;
}

/* ---- script errors: "zvhost: LINE: message", exit 2, nothing after them runs ---- */

struct ErrorCase {
    const char *script;
    const char *message;
    size_t news; /* objects made before the error */
};

const ErrorCase error_cases[] = {
    {"frobnicate\nnew\n", "zvhost: 1: unknown command \"frobnicate\"", 0},
    {"New\n", "zvhost: 1: unknown command \"New\"", 0},
    {"new\nrun 1.5\nnew\n", "zvhost: 2: run: bad block count \"1.5\"", 1},
    {"new\nrun abc\n", "zvhost: 2: run: bad block count \"abc\"", 1},
    {"new\nrun \"5\"\n", "zvhost: 2: run: bad block count \"5\"", 1},
    {"new\nrun -1\n", "zvhost: 2: run: block count \"-1\" is negative", 1},
    {"new\nrun 99999999999999999999\n",
     "zvhost: 2: run: block count \"99999999999999999999\" is too large", 1},
    {"new\nrun\n", "zvhost: 2: run: missing block count", 1},
    {"new\nrun 1 2\n", "zvhost: 2: run: too many arguments", 1},
    {"new\nrunbg 1e3\n", "zvhost: 2: runbg: bad block count \"1e3\"", 1},
    {"sleep -5\n", "zvhost: 1: sleep: milliseconds \"-5\" is negative", 0},
    {"sleep\n", "zvhost: 1: sleep: missing milliseconds", 0},
    {"new\nsend\nnew\n", "zvhost: 2: send: missing selector", 1},
    {"# c\n\nnew \"abc\nnew\n", "zvhost: 3: unterminated quote", 0},
    {"new \"a\\\"\n", "zvhost: 1: unterminated quote", 0},
    {"new\njoin 3\n", "zvhost: 2: join: takes no arguments", 1},
    {"new\nfree x\n", "zvhost: 2: free: takes no arguments", 1},
    {"sr\nnew\n", "zvhost: 1: sr: missing sample rate", 0},
    {"new\nsr 44100 48000\n", "zvhost: 2: sr: too many arguments", 1},
    {"sr 0\n", "zvhost: 1: sr: bad sample rate \"0\" (a positive number)", 0},
    {"sr -44100\n", "zvhost: 1: sr: bad sample rate \"-44100\" (a positive number)", 0},
    {"sr fast\n", "zvhost: 1: sr: bad sample rate \"fast\" (a positive number)", 0},
    {"sr \"44100\"\n", "zvhost: 1: sr: bad sample rate \"44100\" (a positive number)", 0},
    {"sr 1e39\n", "zvhost: 1: sr: bad sample rate \"1e39\" (a positive number)", 0},
    /* commands that need the object */
    {"send zv~ start\nnew\n", "zvhost: 1: send: there is no object (new makes one)", 0},
    {"run 10\n", "zvhost: 1: run: there is no object (new makes one)", 0},
    {"runbg 10\n", "zvhost: 1: runbg: there is no object (new makes one)", 0},
    {"new\nfree\ndsp\n", "zvhost: 3: dsp: there is no object (new makes one)", 1},
    {"free\n", "zvhost: 1: free: there is no object (new makes one)", 0},
    {"outlets\nnew\n", "zvhost: 1: outlets: there is no object (new makes one)", 0},
    {"new\noutlets 1\n", "zvhost: 2: outlets: takes no arguments", 1},
    {"inchans 2\nnew\n", "zvhost: 1: inchans: there is no object (new makes one)", 0},
    {"new mcs.zv~\ninchans\n", "zvhost: 2: inchans: missing channel count", 1},
    {"new mcs.zv~\ninchans -1\n", "zvhost: 2: inchans: channel count \"-1\" is negative", 1},
    {"new mcs.zv~\ninchans 1025\n", "zvhost: 2: inchans: channel count \"1025\" is too large", 1},
    {"new mcs.zv~\ninchans 2 3\n", "zvhost: 2: inchans: too many arguments", 1},
};

/* Both readings of a script find the same errors: --check and a real run. */
TEST_F(ZvhostTest, ScriptErrorsExit2WithLineAndMessage)
{
    for (bool check : {true, false}) {
        for (const ErrorCase &c : error_cases) {
            SCOPED_TRACE(std::string(check ? "--check: " : "run: ") + c.script);
            Result r = run_script(c.script, check ? Args{"--check"} : Args{});
            EXPECT_EQ(r.status, 2) << r;
            EXPECT_EQ(split_lines(r.err), Lines{c.message}) << r;
            /* the script stops at its error */
            size_t news = 0;
            for (const std::string &l : split_lines(r.out))
                news += l.rfind("new:", 0) == 0 || l.find(": new") != std::string::npos;
            EXPECT_EQ(news, c.news) << r;
            if (!check)
                expect_no_host_line(r); /* the object is still released */
        }
    }
}

/* ---- the command line ---- */

struct OptionCase {
    Args args; /* "SCRIPT" stands for a valid script file */
    const char *message;
};

const OptionCase option_cases[] = {
    {{"--bogus", "SCRIPT"}, "zvhost: unknown option \"--bogus\""},
    {{"-x", "SCRIPT"}, "zvhost: unknown option \"-x\""},
    {{"--realtime=1", "SCRIPT"}, "zvhost: unknown option \"--realtime=1\""},
    {{}, "zvhost: missing SCRIPT"},
    {{"--realtime"}, "zvhost: missing SCRIPT"},
    {{"SCRIPT", "extra"}, "zvhost: unexpected argument \"extra\" after the script"},
    {{"SCRIPT", "--vector"}, "zvhost: --vector needs a value"},
    {{"--vector", "0", "SCRIPT"}, "zvhost: --vector: bad block size \"0\" (1 to 4096)"},
    {{"--vector", "4097", "SCRIPT"}, "zvhost: --vector: bad block size \"4097\" (1 to 4096)"},
    {{"--vector", "6.5", "SCRIPT"}, "zvhost: --vector: bad block size \"6.5\" (1 to 4096)"},
    {{"--vector=-64", "SCRIPT"}, "zvhost: --vector: bad block size \"-64\" (1 to 4096)"},
    {{"--sr", "0", "SCRIPT"}, "zvhost: --sr: bad sample rate \"0\" (a positive number)"},
    {{"--sr", "-48000", "SCRIPT"}, "zvhost: --sr: bad sample rate \"-48000\" (a positive number)"},
    {{"--sr", "fast", "SCRIPT"}, "zvhost: --sr: bad sample rate \"fast\" (a positive number)"},
    {{"--sr", "inf", "SCRIPT"}, "zvhost: --sr: bad sample rate \"inf\" (a positive number)"},
    {{"/nonexistent/script.zvs"},
     "zvhost: cannot open script /nonexistent/script.zvs: No such file or directory"},
    {{"--describe", "SCRIPT"},
     "zvhost: --describe lists the module's class and runs nothing: no SCRIPT"},
    {{"--describe", "--check"},
     "zvhost: --describe lists the module's class and runs nothing: no --check"},
};

TEST_F(ZvhostTest, CommandLineErrorsExit2)
{
    std::string script = path("ok.zvs");
    write_file(script, "new\n");
    for (const OptionCase &c : option_cases) {
        Args args;
        std::string shown;
        for (const std::string &a : c.args) {
            args.push_back(a == "SCRIPT" ? script : a);
            shown += a + " ";
        }
        SCOPED_TRACE(shown);
        Result r = run(args);
        EXPECT_EQ(r.status, 2) << r;
        Lines err = split_lines(r.err);
        ASSERT_FALSE(err.empty()) << r;
        EXPECT_EQ(err[0], c.message) << r;
        EXPECT_EQ(r.out, "") << r;
    }
}

TEST_F(ZvhostTest, UnloadableModuleExits2)
{
    std::string bogus = path("not-a-module.so");
    write_file(bogus, "this is no shared library\n");
    for (const std::string &module : {std::string("/nonexistent/zv~.so"), bogus}) {
        SCOPED_TRACE(module);
        Result r = run_script("new\n", {"--module", module});
        EXPECT_EQ(r.status, 2) << r;
        EXPECT_TRUE(has_prefix_line(r.err, "zvhost: cannot load module " + module + ": ")) << r;
    }
}

TEST_F(ZvhostTest, OptionsInBothFormsAreAccepted)
{
    Result r = run_script("new\n", {"--vector=32", "--sr", "44100", "--realtime", "--check"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(split_lines(r.out), Lines{"1: new"}) << r;

    Result help = run({"--help"});
    EXPECT_EQ(help.status, 0) << help;
    EXPECT_TRUE(has_prefix_line(help.out, "usage: zvhost")) << help;
}

/* ---- audio files ---- */

/* The parts of a WAV file the tests look at. */
struct Wav {
    int format = 0; /* 1 integer PCM, 3 IEEE float */
    int channels = 0;
    int rate = 0;
    int bits = 0;
    std::vector<float> samples; /* interleaved; float files only */
    bool ok = false;
};

uint32_t le32(const std::string &b, size_t at)
{
    return (uint32_t)(uint8_t)b[at] | (uint32_t)(uint8_t)b[at + 1] << 8 |
           (uint32_t)(uint8_t)b[at + 2] << 16 | (uint32_t)(uint8_t)b[at + 3] << 24;
}

Wav read_wav(const std::string &file)
{
    Wav w;
    std::string b = read_file(file);
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0)
        return w;
    for (size_t at = 12; at + 8 <= b.size();) {
        std::string id = b.substr(at, 4);
        size_t size = le32(b, at + 4);
        size_t body = at + 8;
        if (body + size > b.size())
            return w;
        if (id == "fmt ") {
            w.format = (uint8_t)b[body] | (uint8_t)b[body + 1] << 8;
            w.channels = (uint8_t)b[body + 2] | (uint8_t)b[body + 3] << 8;
            w.rate = (int)le32(b, body + 4);
            w.bits = (uint8_t)b[body + 14] | (uint8_t)b[body + 15] << 8;
        } else if (id == "data") {
            w.samples.resize(size / 4);
            memcpy(w.samples.data(), b.data() + body, w.samples.size() * 4);
            w.ok = w.format != 0;
        }
        at = body + size + (size & 1);
    }
    return w;
}

/* A 16-bit PCM WAV of `frames` frames whose sample (frame i, channel c) is f(i, c). */
template <class F>
void write_wav16(const std::string &file, int channels, int rate, int frames, F f)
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
    uint32_t data = (uint32_t)(frames * channels * 2);
    b += "RIFF";
    put32(36 + data);
    b += "WAVEfmt ";
    put32(16);
    put16(1);
    put16((uint32_t)channels);
    put32((uint32_t)rate);
    put32((uint32_t)(rate * channels * 2));
    put16((uint32_t)(channels * 2));
    put16(16);
    b += "data";
    put32(data);
    for (int i = 0; i < frames; i++)
        for (int c = 0; c < channels; c++)
            put16((uint16_t)(int16_t)f(i, c));
    write_file(file, b);
}

/* An idle object's outlets are silent; the file gets every block of every run. */
struct OutCase {
    Args options;
    const char *script;
    int channels;
    int rate;
    size_t frames;
};

const OutCase out_cases[] = {
    {{}, "new\nrun 10\n", 2, 48000, 640},
    {{"--vector", "32", "--sr", "44100"}, "new -noutsig 3\nrun 4\nrun 3\n", 3, 44100, 224},
    {{"--vector", "1"}, "new -noutsig 1\nrunbg 5\njoin\nrun 0\n", 1, 48000, 5},
    /* the first object with signal outlets fixes the channels */
    {{"--vector", "8"}, "new -noutsig 0\nrun 2\nnew -noutsig 1\nrun 2\n", 1, 48000, 16},
};

TEST_F(ZvhostTest, OutWritesFloatWavOfEveryBlock)
{
    for (const OutCase &c : out_cases) {
        SCOPED_TRACE(c.script);
        std::string out = path("out.wav");
        fs::remove(out);
        Args options = c.options;
        options.push_back("--out");
        options.push_back(out);
        Result r = run_script(c.script, options);
        EXPECT_EQ(r.status, 0) << r;
        Wav w = read_wav(out);
        ASSERT_TRUE(w.ok) << r;
        EXPECT_EQ(w.format, 3);
        EXPECT_EQ(w.bits, 32);
        EXPECT_EQ(w.channels, c.channels);
        EXPECT_EQ(w.rate, c.rate);
        EXPECT_EQ(w.samples.size(), c.frames * (size_t)c.channels);
        for (float s : w.samples)
            ASSERT_EQ(s, 0.0f);
        expect_no_host_line(r);
    }
}

TEST_F(ZvhostTest, OutWithoutSignalOutletsWritesNoFile)
{
    std::string out = path("none.wav");
    Result r = run_script("new -noutsig 0\nrun 10\n", {"--out", out});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_FALSE(fs::exists(out)) << r;
    EXPECT_TRUE(has_line(r.err, "zvhost: note: no run had signal outlets: " + out + " not written"))
        << r;
}

TEST_F(ZvhostTest, InFileIsReadAndItsRateNoted)
{
    std::string in = path("in.wav");
    write_wav16(in, 3, 44100, 1000, [](int i, int c) { return c == 0 ? i : -i; });
    Result r = run_script("new -ninsig 2\nrun 20\n", {"--in", in});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_TRUE(has_line(r.err, "zvhost: note: " + in +
                                    " is at 44100 Hz; its samples play as they are at 48000 Hz"))
        << r;

    Result same = run_script("new\nrun 2\n", {"--in", in, "--sr", "44100"});
    EXPECT_EQ(same.status, 0) << same;
    EXPECT_EQ(same.err, "") << same;
}

TEST_F(ZvhostTest, UnreadableInFileExits2)
{
    std::string in = path("garbage.wav");
    write_file(in, "RIFF but not really");
    for (const std::string &file : {in, path("missing.wav")}) {
        SCOPED_TRACE(file);
        Result r = run_script("new\nrun 1\n", {"--in", file});
        EXPECT_EQ(r.status, 2) << r;
        EXPECT_TRUE(has_prefix_line(r.err, "zvhost: cannot read " + file + ": ")) << r;
        EXPECT_FALSE(has_prefix_line(r.out, "new:")) << r;
    }
}

TEST_F(ZvhostTest, UnwritableOutFileExits1)
{
    std::string out = path("no-such-dir/out.wav");
    Result r = run_script("new\nrun 1\nrun 1\n", {"--out", out});
    EXPECT_EQ(r.status, 1) << r;
    Lines err = split_lines(r.err);
    ASSERT_EQ(err.size(), 1u) << r; /* said once, not per run */
    EXPECT_EQ(err[0].rfind("zvhost: 2: cannot write " + out + ": ", 0), 0u) << r;
}

/* ---- through the reference engine ---- */

const std::string dist_dir = ZV_DIST_DIR;

/* Both encodings: the engine's messages leave the outlet as "out:" lines, in order
   (its answers come fifo blocks late, hence the longer second run). */
TEST_F(ZvhostTest, EngineMessagesPrintAsOutletLines)
{
    for (const char *encoding : {"", " -ascii"}) {
        SCOPED_TRACE(encoding);
        Result r = run_script("new -ninsig 1 -noutsig 1 -zvdir \"" + dist_dir + "\"" + encoding +
                                  "\nsend zv~ start\nsend ping 1 2.5 x\nrun 1\n"
                                  "send ping again\nrun 10\nfree\n",
                              {"--sr", "44100"});
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_TRUE(has_line(r.out, "out: anything ready 1 1 44100")) << r; /* --sr */
        Lines out = split_lines(r.out);
        Lines pongs;
        for (const std::string &l : out)
            if (l.rfind("out: anything pong", 0) == 0)
                pongs.push_back(l);
        EXPECT_EQ(pongs, (Lines{"out: anything pong 1 2.5 x", "out: anything pong again"})) << r;
        expect_no_host_line(r);
    }
}

/* Channel i of --in feeds inlet i; inlets beyond the file and blocks beyond its end are
   silence; the engine's answer, fifo blocks late, reaches --out bit for bit. */
TEST_F(ZvhostTest, InPassesThroughTheEngineToOut)
{
    const int frames = 1000, fifo = 2, block = 64, blocks = 24;
    std::string in = path("in.wav"), out = path("out.wav");
    auto sample = [](int i, int c) { return c == 0 ? 7 * i - 3000 : 20000 - 11 * i; };
    write_wav16(in, 2, 48000, frames, sample);
    Result r =
        run_script("new -ninsig 3 -noutsig 3 -fifo " + std::to_string(fifo) + " -zvdir \"" +
                       dist_dir + "\"\nsend zv~ start\nrun " + std::to_string(blocks) + "\nfree\n",
                   {"--in", in, "--out", out});
    EXPECT_EQ(r.status, 0) << r;
    Wav w = read_wav(out);
    ASSERT_TRUE(w.ok) << r;
    ASSERT_EQ(w.channels, 3);
    ASSERT_EQ(w.samples.size(), (size_t)(blocks * block * 3));
    const int late = fifo * block;
    for (int n = 0; n < blocks * block; n++) {
        int i = n - late;
        for (int c = 0; c < 3; c++) {
            float want = i >= 0 && i < frames && c < 2 ? (float)(sample(i, c) / 32768.0) : 0.0f;
            ASSERT_EQ(w.samples[(size_t)(n * 3 + c)], want) << "frame " << n << " channel " << c;
        }
    }
    expect_no_host_line(r);
}

/* A WAV of N channels through one mcs.zv~ object and one engine comes back as through a
   zv~ object with N inlets and outlets, one cord a channel: the --out files agree byte for
   byte, in both encodings and at a vector that is no whole frame. */
TEST_F(ZvhostTest, MultichannelWavThroughMcsZvIsThatOfOneCordAChannel)
{
    const struct {
        int channels;
        const char *encoding;
        const char *vector;
    } cases[] = {
        {16, "", "64"}, {16, " -ascii", "64"}, {64, "", "64"}, {1, "", "32"}, {2, " -ascii", "96"},
    };
    const int frames = 1500;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + c.encoding + " vector " + c.vector);
        std::string in = path("in.wav"), mc_out = path("mc.wav"), ref_out = path("ref.wav");
        write_wav16(in, c.channels, 48000, frames,
                    [](int i, int ch) { return (i * (ch + 3) * 37) % 60001 - 30000; });
        std::string common = " -fifo 2 -zvdir \"" + dist_dir + "\"" + c.encoding + "\n";
        std::string counts = std::to_string(c.channels) + " " + std::to_string(c.channels);
        Result mc = run_script("new mcs.zv~" + common + "dsp\nsend zv~ start\nrun 30\nfree\n",
                               {"--vector", c.vector, "--in", in, "--out", mc_out});
        Result ref =
            run_script("new -ninsig " + std::to_string(c.channels) + " -noutsig " +
                           std::to_string(c.channels) + common + "send zv~ start\nrun 30\nfree\n",
                       {"--vector", c.vector, "--in", in, "--out", ref_out});
        EXPECT_EQ(mc.status, 0) << mc;
        EXPECT_EQ(ref.status, 0) << ref;
        EXPECT_TRUE(has_line(mc.out, "out: anything ready " + counts + " 48000")) << mc;
        Wav w = read_wav(mc_out);
        ASSERT_TRUE(w.ok) << mc;
        EXPECT_EQ(w.channels, c.channels);
        EXPECT_NE(std::count(w.samples.begin(), w.samples.end(), 0.0f), (long)w.samples.size())
            << "the engine's output is more than silence";
        EXPECT_TRUE(read_file(mc_out) == read_file(ref_out)) << "mcs.zv~ and zv~ differ";
        expect_no_host_line(mc);
    }
}

/* inchans is a patch edit: the next run compiles the chain again. A running engine keeps
   its channels, with one warning, until the next start takes the new count; 0 is no cord,
   one channel of zeros, whatever the --in file holds. */
TEST_F(ZvhostTest, InchansChangesTheCordOfTheNextCompile)
{
    std::string in = path("in.wav"), out = path("out.wav");
    write_wav16(in, 4, 48000, 64 * 40, [](int i, int ch) { return 1000 + i + 100 * ch; });
    std::string warning = "post: zv~: warning: the inlet's cord now carries 2 channels, the "
                          "engine runs with 4; \"zv~ start\" restarts it with them";
    Result r =
        run_script("new mcs.zv~ -fifo 0 -zvdir \"" + dist_dir +
                       "\"\ndsp\nsend zv~ start\nrun 2\ninchans 2\nrun 2\nrun 2\n"
                       "send zv~ start\nrun 2\ninchans 0\ndsp\nsend zv~ start\nrun 2\nfree\n",
                   {"--in", in, "--out", out});
    EXPECT_EQ(r.status, 0) << r;
    Lines lines = split_lines(r.out);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), warning), 1) << r;
    Lines ready;
    for (const std::string &l : lines)
        if (l.rfind("out: anything ready ", 0) == 0)
            ready.push_back(l);
    EXPECT_EQ(ready, (Lines{"out: anything ready 4 4 48000", "out: anything ready 2 2 48000",
                            "out: anything ready 1 1 48000"}))
        << r;
    EXPECT_TRUE(has_line(r.err, "zvhost: 6: note: the object has 2 output channels, " + out +
                                    " has 4: extra channels are dropped, missing ones written "
                                    "as silence"))
        << r;
    Wav w = read_wav(out);
    ASSERT_TRUE(w.ok) << r;
    ASSERT_EQ(w.samples.size(), (size_t)(10 * 64 * 4));
    for (int n = 0; n < 10 * 64; n++)
        for (int ch = 0; ch < 4; ch++) {
            /* the engine keeps 4 channels while 2 arrive: the missing ones go in as zeros */
            bool passes = n < 2 * 64 || (n < 8 * 64 && ch < 2);
            float want = passes ? (float)((1000 + n + 100 * ch) / 32768.0) : 0.0f;
            ASSERT_EQ(w.samples[(size_t)(n * 4 + ch)], want) << "frame " << n << " channel " << ch;
        }
}

/* Any host vector size carries the same stream of 64-sample frames: the --out file is
   that of the run at vector 64, byte for byte, with a sine of the engine's own and a
   gain change between runs at a sample that both vector sizes reach; so are the engine's
   messages (a meter per frame), in order. Where frames span calls, the answer to a frame
   is read as the frame begins, so one more section has come in at the end; with -fifo 0
   nothing is queued to read, so there the output is the vector-64 run one frame later,
   from the first sample on, and the start's "zv~ latency" says those 64 samples. */
TEST_F(ZvhostTest, EveryVectorSizeGivesTheVector64Run)
{
    const long most = 12800; /* the longest half below */
    std::string in = path("in.wav");
    write_wav16(in, 2, 48000, 2 * (int)most,
                [](int i, int c) { return (i * (c ? 131 : 71)) % 20011 - 10000; });
    struct Case {
        const char *args;
        long fifo;
        std::vector<long> vectors;
    } cases[] = {
        {"", 5, {1, 32, 48, 80, 96, 128, 200, 256, 512, 4096}},
        {" -fifo 1 -ascii", 1, {48, 96, 4096}},
        {" -fifo 0", 0, {1, 48, 80, 96, 128, 200}},
    };
    for (const Case &c : cases) {
        auto script = [&](long vector, long half) {
            std::string blocks = std::to_string(half / vector);
            return "new -zvdir \"" + dist_dir + "\"" + c.args +
                   "\nsend zv~ start\nsend osc 441 0.25\nsend meter 1\nrun " + blocks +
                   "\nsend gain 0.5\nrun " + blocks + "\nfree\n";
        };
        for (long vector : c.vectors) {
            SCOPED_TRACE(std::string(c.args) + " vector " + std::to_string(vector));
            /* the gain changes at the first multiple of both vector sizes from 12288 on */
            long both = std::lcm(64L, vector), half = (12288 + both - 1) / both * both;
            ASSERT_LE(half, most);
            std::string base_out = path("out64-" + std::to_string(half) + ".wav");
            Result base =
                run_script(script(64, half), {"--in", in, "--out", base_out, "--vector", "64"});
            ASSERT_EQ(base.status, 0) << base;
            Wav base_wav = read_wav(base_out);
            ASSERT_EQ(base_wav.samples.size(), (size_t)(2 * 2 * half)) << base;

            std::string out = path("out" + std::to_string(vector) + ".wav");
            Result r = run_script(script(vector, half),
                                  {"--in", in, "--out", out, "--vector", std::to_string(vector)});
            EXPECT_EQ(r.status, 0) << r;
            bool spans = vector % 64 != 0, queued = c.args != std::string(" -fifo 0");
            if (!spans || queued) {
                EXPECT_TRUE(read_file(out) == read_file(base_out)) << "the --out files differ\n"
                                                                   << r;
            } else {
                Wav w = read_wav(out);
                ASSERT_EQ(w.samples.size(), base_wav.samples.size()) << r;
                for (size_t i = 0; i < w.samples.size(); i++) {
                    float want = i < 2 * 64 ? 0.0f : base_wav.samples[i - 2 * 64];
                    ASSERT_EQ(w.samples[i], want) << "frame " << i / 2 << " channel " << i % 2;
                }
            }
            Lines lines = split_lines(r.out), base_lines = split_lines(base.out);
            /* the delay the output showed above, said once, right after the start */
            const std::string said = "out: anything zv~ latency ";
            ASSERT_EQ(std::count(base_lines.begin(), base_lines.end(),
                                 said + std::to_string(64 * c.fifo)),
                      1)
                << base;
            if (spans && !queued)
                std::replace(base_lines.begin(), base_lines.end(), said + "0", said + "64");
            size_t ahead = spans && queued ? 2 : 0; /* a meter line per outlet */
            ASSERT_EQ(lines.size(), base_lines.size() + ahead) << r;
            EXPECT_TRUE(std::equal(base_lines.begin(), base_lines.end(), lines.begin()))
                << "the printed lines differ";
            for (size_t i = base_lines.size(); i < lines.size(); i++)
                EXPECT_EQ(lines[i].rfind("out: anything meter ", 0), 0u) << lines[i];
            EXPECT_EQ(r.err, "") << r;
        }
    }
}

/* sr changes the host's rate and compiles again: the running engine keeps its rate (the
   reference engine says it in its "ready" message) and the object warns; the next start
   takes the new rate. sr needs no object, and a later object is made at that rate. */
TEST_F(ZvhostTest, SrChangesTheRateOfTheNextStart)
{
    const std::string warning =
        "post: zv~: warning: the host's sample rate is now 48000 Hz, the engine runs at "
        "44100 Hz; \"zv~ start\" restarts it at the new rate";
    Result r = run_script("new -zvdir \"" + dist_dir +
                              "\"\nsend zv~ start\nrun 2\nsr 48000\n"
                              "run 2\nsr 48000\nsend zv~ start\nrun 2\nfree\nsr 96000\n"
                              "new -zvdir \"" +
                              dist_dir + "\"\nsend zv~ start\nfree\n",
                          {"--sr", "44100"});
    EXPECT_EQ(r.status, 0) << r;
    Lines seen;
    for (const std::string &l : split_lines(r.out))
        if (l.rfind("out: anything ready", 0) == 0 || l.rfind("post: zv~: warning", 0) == 0)
            seen.push_back(l);
    EXPECT_EQ(seen, (Lines{"out: anything ready 2 2 44100", warning,
                           "out: anything ready 2 2 48000", "out: anything ready 2 2 96000"}))
        << r;
    EXPECT_EQ(r.err, "") << r;
    expect_no_host_line(r);
}

#ifndef _WIN32
/* SIGINT stops the script after its current command; the object is freed as at the end. */
TEST_F(ZvhostTest, InterruptStopsTheScriptAndFreesTheObject)
{
    std::string out = path("stdout.txt"), err = path("stderr.txt");
    int feed[2];
    ASSERT_EQ(pipe(feed), 0);
    pid_t pid = fork();
    if (pid == 0) {
        int fd_out = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int fd_err = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(feed[0], 0);
        dup2(fd_out, 1);
        dup2(fd_err, 2);
        close(feed[1]);
        execl(zvhost_path.c_str(), zvhost_path.c_str(), "-", (char *)nullptr);
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    close(feed[0]);
    /* the script goes on: zvhost waits for its next line */
    const char first[] = "new -noutsig 1\n";
    ASSERT_EQ(write(feed[1], first, sizeof first - 1), (ssize_t)(sizeof first - 1));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(exit_timeout_ms);
    while (!has_prefix_line(read_file(out), "new:") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kill(pid, SIGINT);
    int wstatus = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &wstatus, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (done != pid) {
        kill(pid, SIGKILL);
        waitpid(pid, &wstatus, 0);
        ADD_FAILURE() << "zvhost did not end on SIGINT";
    }
    close(feed[1]);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 130);
    std::string text = read_file(out);
    EXPECT_TRUE(has_line(text, "new: inlets 2 signal-outlets 1 message-outlets 1")) << text;
    EXPECT_FALSE(has_prefix_line(text, "host:")) << text; /* the object was freed */
    EXPECT_EQ(split_lines(read_file(err)), Lines{"zvhost: interrupted"});
}
#endif

} // namespace

/* ---- the engine found through the module's own folder ---- */

/* No -zvdir and a working folder with nothing in it: the module lies in the dist
   tree's externals/, whose parent holds bin/zv.exe and extra/zv~/zvsched. */
TEST_F(ZvhostTest, EngineIsFoundBesideTheModuleFromAnEmptyFolder)
{
    fs::create_directories(path("empty"));
    Result r =
        run({"-"}, "new -fifo 0\nsend zv~ start\nrun 1\nsend zv~ stop\nfree\n", path("empty"));
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_TRUE(has_line(r.out, "out: anything ready 2 2 48000")) << r;
    EXPECT_FALSE(has_prefix_line(r.out, "error:")) << r;
}

/* A module with no engine near it: the report says where else it looked. */
TEST_F(ZvhostTest, CantStatReportNamesTheModulesFolders)
{
    fs::path module = fs::path(zvhost_path).parent_path().parent_path() / "externals";
    fs::path lonely = fs::path(path("lonely")) / "externals";
    fs::create_directories(lonely);
    for (const fs::directory_entry &e : fs::directory_iterator(module))
        fs::copy_file(e.path(), lonely / e.path().filename());
    fs::path copy = lonely / fs::directory_iterator(module)->path().filename();
    Result r = run({"--module", copy.string(), "-"}, "new\nsend zv~ start\nfree\n", path("lonely"));
    EXPECT_EQ(r.status, 3) << "a failed start" << r;
    Lines out = split_lines(r.out);
    ASSERT_EQ(out.size(), 5u) << r;
    const std::string head = "error: zv~: can't stat ./zv.exe, nor under the module's folder ";
    EXPECT_EQ(out[2].rfind(head, 0), 0u) << out[2];
    EXPECT_NE(out[2].find("externals or its parent "), std::string::npos) << out[2];
    EXPECT_NE(out[2].find("lonely"), std::string::npos) << out[2];
    /* every place tried: 3 under ".", 3 under each of the module's two folders */
    EXPECT_EQ(out[3].rfind("post: zv~: looked for the engine at ./bin/zv.exe, ", 0), 0u) << out[3];
    EXPECT_EQ(std::count(out[3].begin(), out[3].end(), ','), 8) << out[3];
    EXPECT_EQ(out[4], "post: zv~ startup failed");
}

/* @engine NAME: the engine directory of the package's engines/NAME, beside the module's
   externals/; a name that is no single folder name is refused, and -zvdir, when given,
   is the engine directory whatever @engine says. */
TEST_F(ZvhostTest, EngineAttributeNamesAFolderOfThePackagesEngines)
{
    fs::path dist = fs::path(zvhost_path).parent_path().parent_path();
    fs::path package = path("package");
    fs::create_directories(package / "externals");
    for (const fs::directory_entry &e : fs::directory_iterator(dist / "externals"))
        fs::copy_file(e.path(), package / "externals" / e.path().filename());
    fs::path module =
        package / "externals" / fs::directory_iterator(dist / "externals")->path().filename();
    fs::path ref = package / "engines" / "ref";
    fs::create_directories(ref / "bin");
    fs::copy_file(dist / "bin" / "zv.exe", ref / "bin" / "zv.exe");
    fs::copy(dist / "extra", ref / "extra", fs::copy_options::recursive);

    Result ok = run({"--module", module.string(), "-"},
                    "new @engine ref -fifo 0\nsend zv~ start\nrun 1\nsend zv~ status\nfree\n",
                    package.string());
    EXPECT_EQ(ok.status, 0) << ok;
    EXPECT_TRUE(has_line(ok.out, "out: anything ready 2 2 48000")) << ok;
    EXPECT_NE(ok.out.find("engines/ref/bin/zv.exe"), std::string::npos) << ok;

    struct refused {
        const char *name;
    } const names[] = {{".."}, {"a/b"}, {"..\\\\ref"}, {"c:ref"}};
    for (const refused &c : names) {
        Result r = run({"--module", module.string(), "-"},
                       std::string("new @engine \"") + c.name + "\"\nsend zv~ start\nfree\n",
                       package.string());
        std::string shown = c.name;
        for (size_t at = shown.find("\\\\"); at != std::string::npos;
             at = shown.find("\\\\", at + 1))
            shown.erase(at, 1); /* the script's escape */
        EXPECT_TRUE(
            has_line(r.out, "error: zv~: @engine " + shown +
                                ": an engine is named by its folder in the package's engines/"))
            << c.name << "\n"
            << r;
        EXPECT_TRUE(has_line(r.out, "post: zv~ startup failed")) << c.name << "\n" << r;
    }

    Result missing = run({"--module", module.string(), "-"},
                         "new @engine nosuch\nsend zv~ start\nfree\n", package.string());
    EXPECT_NE(missing.out.find("engines/nosuch/zv.exe"), std::string::npos) << missing;
    EXPECT_TRUE(has_line(missing.out, "post: zv~ startup failed")) << missing;

    Result zvdir = run({"--module", module.string(), "-"},
                       "new @engine nosuch -zvdir \"" + ref.generic_string() +
                           "\" -fifo 0\nsend zv~ start\nrun 1\nfree\n",
                       package.string());
    EXPECT_TRUE(has_line(zvdir.out, "out: anything ready 2 2 48000")) << zvdir;
}

/* Exit status 3 when an object reported an engine fault or a failed start, whichever
   object and however the run went on; the status of a worse fault or a script error
   stands; a fault the script causes on purpose (an unknown control word) is none. */
TEST_F(ZvhostTest, EngineFaultsAndFailedStartsExit3)
{
    zvtest::EngineTree tree;
    tree.standard("fake");
    const std::string fake = " -zvdir \"" + tree.root() + "\"";
    const std::string good = " -zvdir \"" + dist_dir + "\"";
    struct Case {
        std::string script;
        int status;
    } cases[] = {
        {"new -fifo 0" + good + "\nsend zv~ start\nrun 3\nsend zv~ stop\nsend zv~ bogus\n", 0},
        {"new -zvdir /nowhere\nsend zv~ start\nrun 2\n", 3},
        {"new -fifo 0" + fake + "\nsend zv~ start crash-after 1\nrun 3\n", 3},
        {"new -fifo 0 -timeout 200" + fake + "\nsend zv~ start hang-after 1\nrun 3\n", 3},
        {"new -fifo 0" + fake + "\nsend zv~ start exit-after 0\nrun 2\nsend zv~ start\nrun 2\n", 3},
        /* the faulty object is freed by the next new, which runs cleanly */
        {"new -fifo 0" + fake + "\nsend zv~ start crash-after 1\nrun 3\nnew -fifo 0" + good +
             "\nsend zv~ start\nrun 2\n",
         3},
        {"new -fifo 0" + fake + "\nsend zv~ start crash-after 1\nrun 3\nrun x\n", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        Result r = run_script(c.script);
        EXPECT_EQ(r.status, c.status) << r;
        EXPECT_FALSE(has_prefix_line(r.out, "post: zv~ status:"))
            << "the figures are read unseen" << r;
    }
}

/* ---- attributes ---- */

/* getNAME answers as "attr:" lines; a set by message shows in the next start only. */
TEST_F(ZvhostTest, AttributesAnswerGetAndTakeEffectAtTheNextStart)
{
    const std::string dir = " -zvdir \"" + dist_dir + "\"";
    Result r = run_script("new -fifo 1 @ascii 1" + dir +
                          "\nsend getfifo\nsend getascii\n"
                          "send getninsig\nsend ninsig 5\nsend zv~ start\nrun 1\n"
                          "send fifo 2\nsend ascii 0\nsend getfifo\nsend zv~ status\n"
                          "send zv~ start\nrun 1\nsend zv~ status\nfree\n");
    EXPECT_EQ(r.status, 0) << r;
    Lines out = split_lines(r.out);
    struct Expect {
        const char *line;
    } in_order[] = {
        {"attr: fifo 1"},
        {"attr: ascii 1"},
        {"attr: ninsig 2"},
        {"error: ninsig: attribute is read-only"},
        {"attr: fifo 2"},
        {"  ascii encoding, 2 inputs, 2 outputs"},
        {"  fifo 1: 64 samples of latency (1.333 ms at 48000 Hz)"},
        {"  binary encoding, 2 inputs, 2 outputs"},
        {"  fifo 2: 128 samples of latency (2.667 ms at 48000 Hz)"},
    };
    size_t at = 0;
    for (const Expect &e : in_order) {
        while (at < out.size() && out[at].find(e.line) == std::string::npos)
            at++;
        EXPECT_LT(at, out.size()) << "missing, or out of order: " << e.line << "\n" << r;
    }
}

/* ---- the box conventions ---- */

TEST_F(ZvhostTest, LoadbangStartsTheObjectsWithAutostart)
{
    const std::string dir = " -zvdir \"" + dist_dir + "\"";
    Result r = run_script("loadbang\nnew -fifo 0 @autostart 1" + dir +
                          "\nloadbang\nrun 1\n"
                          "new -fifo 0" +
                          dir + "\nloadbang\nrun 1\nsend zv~ status\n");
    EXPECT_EQ(r.status, 0) << r;
    Lines out = split_lines(r.out);
    ASSERT_GE(out.size(), 6u) << r;
    EXPECT_EQ(out[2], "out: anything zv~ latency 0");
    EXPECT_EQ(out[3], "out: anything ready 2 2 48000");
    EXPECT_EQ(out[4], "new: inlets 2 signal-outlets 2 message-outlets 1");
    EXPECT_EQ(out[5], "post: zv~ status: no engine running (none started yet)") << r;

    Result c = run_script("new\nloadbang\n", {"--check", "--module", "/nonexistent/needed-not.so"});
    EXPECT_EQ(c.status, 0) << c;
    EXPECT_EQ(split_lines(c.out), (Lines{"1: new", "2: loadbang"}));
}

/* ---- the class as the module describes it ---- */

/* --describe: zvhost's lines, split into the version line, the class line, the method
   lines and the module's own lines (options and control words). */
struct Description {
    Result run;
    Lines methods;                                            /* "NAME TYPE" */
    std::vector<std::pair<std::string, std::string>> options; /* NAME, KIND */
    Lines controls;                                           /* WORD */
};

/* The lines of one class's block of --describe: from its "class: NAME" line to the next
   class's (the module's version line before the first class is in none). */
Lines class_block(const std::string &out, const std::string &name)
{
    Lines block;
    bool in = false;
    for (const std::string &l : split_lines(out)) {
        if (l.rfind("class: ", 0) == 0)
            in = l == "class: " + name;
        if (in)
            block.push_back(l);
    }
    return block;
}

Description describe(const Result &r, const std::string &cls = "zv~")
{
    Description d{r, {}, {}, {}};
    for (const std::string &l : class_block(r.out, cls)) {
        if (l.rfind("method: ", 0) == 0)
            d.methods.push_back(l.substr(8));
        else if (l.rfind("option: ", 0) == 0)
            d.options.push_back({l.substr(8, l.find(' ', 8) - 8), l.substr(l.find(' ', 8) + 1)});
        else if (l.rfind("control: ", 0) == 0)
            d.controls.push_back(l.substr(9));
    }
    return d;
}

class ZvhostDescribe : public ZvhostTest {
  protected:
    Description described(const std::string &cls = "zv~")
    {
        return describe(run({"--describe"}), cls);
    }
};

TEST_F(ZvhostDescribe, ListsTheClassTheModuleMade)
{
    Description d = described();
    EXPECT_EQ(d.run.status, 0) << d.run;
    EXPECT_EQ(d.run.err, "") << d.run;
    Lines out = split_lines(d.run.out);
    ASSERT_GE(out.size(), 2u) << d.run;
    EXPECT_EQ(out[0], "post: zv~ version " ZV_VERSION);
    EXPECT_EQ(out[1], "class: zv~");
    /* the host's calls first, in the order the class added them; the user's messages */
    const Lines in_order = {"dsp64 A_CANT", "assist A_CANT", "zv~ A_GIMME", "anything A_GIMME"};
    ASSERT_GE(d.methods.size(), in_order.size()) << d.run;
    EXPECT_EQ(Lines(d.methods.begin(), d.methods.begin() + 4), in_order) << d.run;
    EXPECT_NE(std::find(d.methods.begin(), d.methods.end(), "loadbang A_CANT"), d.methods.end());
    EXPECT_FALSE(d.options.empty()) << d.run;
    EXPECT_FALSE(d.controls.empty()) << d.run;
    expect_no_host_line(d.run);
}

/* Every option the description names is read by the constructor in both forms, with a
   value of its kind, and consumes what it should: no object warns of extra arguments, and
   a name the description lacks does. */
TEST_F(ZvhostDescribe, EveryDescribedOptionIsRead)
{
    Description d = described();
    ASSERT_EQ(d.run.status, 0) << d.run;
    std::string script;
    for (const auto &[name, kind] : d.options) {
        std::string value = kind == "float"    ? "44100"
                            : kind == "int"    ? "3"
                            : kind == "symbol" ? "/opt/zv"
                                               : "";
        ASSERT_TRUE(kind == "flag" || !value.empty()) << name << " has an unknown kind " << kind;
        script += "new " + name + (kind == "flag" ? "" : " " + value) + " -noutsig 1\nfree\n";
        script +=
            "new @" + name.substr(1) + " " + (kind == "flag" ? "1" : value) + " -noutsig 1\nfree\n";
    }
    Result r = run_script(script);
    EXPECT_EQ(r.status, 0) << r;
    Lines out = split_lines(r.out);
    EXPECT_EQ(std::count(out.begin(), out.end(), "post: zv~: warning: ignoring extra arguments"), 0)
        << script << r;
    /* the -noutsig after each option was read too */
    EXPECT_EQ((size_t)std::count_if(out.begin(), out.end(),
                                    [](const std::string &l) {
                                        return l.rfind("new: ", 0) == 0 &&
                                               l.find(" signal-outlets 1 ") != std::string::npos;
                                    }),
              2 * d.options.size())
        << script << r;

    Result bogus = run_script("new -bogus 3\nfree\n");
    EXPECT_TRUE(has_line(bogus.out, "post: zv~: warning: ignoring extra arguments")) << bogus;
}

/* Every control word the description names is one "zv~" takes, and a word it lacks is
   reported as unknown. */
TEST_F(ZvhostDescribe, EveryDescribedControlWordIsTaken)
{
    Description d = described();
    ASSERT_EQ(d.run.status, 0) << d.run;
    std::string script = "new -zvdir /nowhere\n";
    for (const std::string &word : d.controls)
        script += "send zv~ " + word + "\n";
    script += "send zv~ bogus\nfree\n";
    Result r = run_script(script);
    EXPECT_EQ(r.status, 3) << "its start failed" << r;
    Lines unknown;
    for (const std::string &l : split_lines(r.out))
        if (l.rfind("error: zv~: unknown control message: ", 0) == 0)
            unknown.push_back(l);
    EXPECT_EQ(unknown, (Lines{"error: zv~: unknown control message: bogus"})) << r;
}

/* A module without a zv~ class: exit 2 with the reason, as for a script. */
/* The attributes follow every other line, each with its member's type; the channel
   counts are read-only. */
TEST_F(ZvhostDescribe, ListsTheAttributesLast)
{
    Result r = run({"--describe"});
    EXPECT_EQ(r.status, 0) << r;
    Lines out = class_block(r.out, "zv~");
    Lines attrs;
    size_t first = out.size();
    for (size_t i = 0; i < out.size(); i++)
        if (out[i].rfind("attribute: ", 0) == 0) {
            first = std::min(first, i);
            attrs.push_back(out[i].substr(11));
        }
    EXPECT_EQ(first + attrs.size(), out.size()) << "attribute lines come last\n" << r;
    EXPECT_EQ(attrs, (Lines{"fifo int32", "ascii int32", "sr float32", "ninsig int32 read-only",
                            "noutsig int32 read-only", "zvdir symbol", "scheddir symbol",
                            "timeout int32", "starttimeout int32", "autostart int32",
                            "engine symbol", "host symbol", "remotedir symbol", "ssh symbol"}))
        << r;
}

/* mcs.zv~ follows zv~: the same methods, options and attributes, and its own: the two
   methods of the host's multichannel conversation, -chans and its attribute; each of its
   options is read in both forms. */
TEST_F(ZvhostDescribe, ListsMcsZvAfterZvWithItsOwnAdditions)
{
    Result r = run({"--describe"});
    ASSERT_EQ(r.status, 0) << r;
    Lines zv = class_block(r.out, "zv~"), mc = class_block(r.out, "mcs.zv~");
    ASSERT_FALSE(mc.empty()) << r;
    Lines out = split_lines(r.out);
    EXPECT_EQ(out.size(), 1 + zv.size() + mc.size()) << "the version line, then the classes" << r;
    Lines added;
    for (size_t i = 1, j = 1; i < mc.size(); i++) { /* mc is zv with lines inserted */
        if (j < zv.size() && mc[i] == zv[j])
            j++;
        else if (j < zv.size() && zv[j].rfind("attribute: ", 0) != 0 &&
                 mc[i].rfind("attribute: ", 0) == 0)
            ADD_FAILURE() << "zv~'s " << zv[j] << " is missing from mcs.zv~";
        else
            added.push_back(mc[i]);
    }
    EXPECT_EQ(added, (Lines{"method: multichanneloutputs A_CANT", "method: inputchanged A_CANT",
                            "option: -chans int", "attribute: chans int32"}))
        << r;
    Description d = describe(r, "mcs.zv~");
    std::string script;
    for (const auto &[name, kind] : d.options) {
        std::string value = kind == "float" ? "44100" : kind == "int" ? "3" : "/opt/zv";
        script += "new mcs.zv~ " + name + (kind == "flag" ? "" : " " + value) + "\nfree\n";
        script +=
            "new mcs.zv~ @" + name.substr(1) + " " + (kind == "flag" ? "1" : value) + "\nfree\n";
    }
    Result made = run_script(script);
    EXPECT_EQ(made.status, 0) << made;
    EXPECT_FALSE(has_line(made.out, "post: zv~: warning: ignoring extra arguments")) << made;
    Result zv_chans = run_script("new -chans 3\nfree\n");
    EXPECT_TRUE(has_line(zv_chans.out, "post: zv~: warning: ignoring extra arguments"))
        << "-chans is mcs.zv~'s alone" << zv_chans;
}

TEST_F(ZvhostDescribe, UnloadableModuleExits2)
{
    Result r = run({"--describe", "--module", "/nonexistent/zv~.so"});
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_TRUE(has_prefix_line(r.err, "zvhost: cannot load module /nonexistent/zv~.so: ")) << r;
    EXPECT_EQ(r.out, "") << r;
}
