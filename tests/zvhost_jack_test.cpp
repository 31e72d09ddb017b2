/* zvhost --jack against a JACK server of the dummy driver that each test starts under
   a name of its own and always stops: the same script and input give the same --out
   bytes offline and through JACK; a server that is not there, refuses the client or
   goes away mid-run gives an error, status 1 and a valid --out of what was played. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "program.h"
#include "testsupport.h"

#if defined(ZV_JACK) && !defined(_WIN32)
#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using zvtest::read_file;
using zvtest::write_file;

// Runs the built zvhost as a child process on small scripts and judges it by exit status, captured
// streams and the WAV files it writes. Where JACK is compiled in, the fixture gives a test its own
// directory and a server object that the test starts if it needs one. A run is a script file plus
// a spawn, then a wait and the reading back of the streams; the tag names those files, so runs
// that overlap or are compared need different tags. Without JACK a single test remains, which
// checks the refusal.
const std::string zvhost_path = std::string(ZV_DIST_DIR) + "/bin/zvhost" ZV_EXE_SUFFIX;

#if !defined(ZV_JACK) || defined(_WIN32)

TEST(ZvhostJack, RefusedWhenBuiltWithoutJack)
{
    std::string dir = zvtest::make_temp_dir();
    write_file(dir + "/none.zvs", "new\n");
    zvtest::ProgramRun r =
        zvtest::run_program(zvhost_path, {"--jack", dir + "/none.zvs"}, "", dir, 120000);
    // The message is looked for in both streams joined, so the test does not fix which one carries
    // it.
    EXPECT_NE(r.status, 0) << r;
    EXPECT_NE((r.out + r.err).find("built without JACK"), std::string::npos) << r;
    zvtest::remove_tree(dir);
}

#else

constexpr auto kServerReady = std::chrono::seconds(20); /* a loaded machine starts slowly */
constexpr auto kProcessEnd = std::chrono::seconds(60);  /* longer than any run here takes */

struct Result {
    std::string out, err;
    int status = -1; /* -1: killed, or did not end in time */
};

/* A child process with its standard streams on files; ended at the latest by wait. */
struct Child {
    // Above zero only while there is a child still to be reaped. It goes back to -1 afterwards, so
    // a later kill cannot hit a recycled pid.
    pid_t pid = -1;

    // Returns at once in the parent; a failed fork leaves pid at -1, which wait reports as -1. The
    // child leaves by exec or by _exit, which skips the exit handlers and buffered output
    // inherited from the test program.
    void spawn(const Args &argv, const std::string &out, const std::string &err,
               bool die_with_parent)
    {
        pid = fork();
        if (pid != 0)
            return;
        // Set between fork and exec because the setting survives execvp and so applies to the
        // server itself.
        if (die_with_parent)
            prctl(PR_SET_PDEATHSIG, SIGTERM); /* no server outlives a crashed suite */
        int fd_in = open("/dev/null", O_RDONLY);
        int fd_out = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int fd_err = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd_in < 0 || fd_out < 0 || fd_err < 0)
            _exit(127);
        dup2(fd_in, 0);
        dup2(fd_out, 1);
        dup2(fd_err, 2);
        std::vector<char *> v;
        // execvp wants non-const pointers; the strings belong to argv, which stays alive until
        // exec replaces the process.
        for (const std::string &a : argv)
            v.push_back(const_cast<char *>(a.c_str()));
        v.push_back(nullptr);
        // A bare name such as jackd is searched in PATH, while zvhost's path contains slashes and
        // is used as it stands.
        execvp(v[0], v.data());
        _exit(127);
    }

    /* The exit status, or -1 when it had to be killed after bound. */
    int wait(std::chrono::steady_clock::duration bound)
    {
        if (pid <= 0)
            return -1;
        auto deadline = std::chrono::steady_clock::now() + bound;
        int ws = 0;
        bool killed = false;
        // With WNOHANG waitpid gives 0 while the child runs, so the loop polls and can keep to its
        // deadline, which a blocking wait could not.
        while (waitpid(pid, &ws, WNOHANG) != pid) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                // SIGKILL alone would leave a zombie; this blocking call reaps it.
                waitpid(pid, &ws, 0);
                killed = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid = -1;
        // A child ended by a signal of its own also gives -1: exit status 2 returns 2, a
        // segmentation fault returns -1.
        return !killed && WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    }
};

// The probes in start fail until the server is up; this drops what libjack would print for them.
void quiet_jack(const char *) {}

/* A dummy-driver server at 48 kHz and 64 frames under a name no other test uses. */
class JackServer {
  public:
    std::string name;

    // The server counts as ready when a client can connect, not when its process exists. False
    // means that the fork failed, the server ended or the time ran out; in the last case the
    // process still runs and stop must end it.
    bool start(const fs::path &dir)
    {
        static int serial = 0;
        name = "zvtest" + std::to_string((long)getpid()) + "_" + std::to_string(serial++);
        log = (dir / ("jackd-" + name + ".log")).string();
        // The offline runs pass neither --vector nor --sr, so they match the JACK runs only while
        // this rate and period equal zvhost's defaults of 48000 and 64. The expected byte counts
        // and refusal messages use the same two numbers.
        server.spawn(
            {"jackd", "--no-realtime", "-n", name, "-d", "dummy", "-r", "48000", "-p", "64"}, log,
            log + ".err", true);
        if (server.pid < 0)
            return false;
        jack_set_error_function(quiet_jack);
        jack_set_info_function(quiet_jack);
        auto until = std::chrono::steady_clock::now() + kServerReady;
        while (std::chrono::steady_clock::now() < until) {
            // This call reaps a server that has ended, so pid must be cleared or stop would signal
            // and wait for a process that is gone.
            if (waitpid(server.pid, nullptr, WNOHANG) == server.pid) {
                server.pid = -1;
                return false; /* it ended by itself: its log says why */
            }
            jack_status_t st;
            // JackNoStartServer keeps libjack from launching a server itself, which would make the
            // probe succeed for the wrong reason. JackServerName makes it read the extra name
            // argument.
            jack_client_t *c = jack_client_open(
                "zvtest_probe", (jack_options_t)(JackNoStartServer | JackServerName), &st,
                name.c_str());
            if (c) {
                jack_client_close(c);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    /* Stops the server (a second call does nothing) and removes what it leaves in
       /dev/shm under its name. */
    void stop()
    {
        if (server.pid > 0) {
            kill(server.pid, SIGTERM);
            // A server that ignores SIGTERM for 10 seconds is killed by wait, which also resets
            // pid.
            server.wait(std::chrono::seconds(10));
        }
        // With an error code the iteration does not throw when /dev/shm cannot be opened; the loop
        // is then empty.
        std::error_code ec;
        for (const auto &e : fs::directory_iterator("/dev/shm", ec)) {
            std::string f = e.path().filename().string();
            // The closing underscore matters: without it zvtest77_1 would also match the files of
            // zvtest77_10.
            if (f.find("_" + name + "_") != std::string::npos)
                fs::remove(e.path(), ec);
        }
    }

    bool running() const { return server.pid > 0; }
    std::string log_text() const { return read_file(log) + read_file(log + ".err"); }

    ~JackServer() { stop(); }

  private:
    Child server;
    std::string log;
};

/* A 32-bit float WAV, interleaved, at 48 kHz. */
std::string float_wav(int channels, const std::vector<float> &samples)
{
    // Copies the bytes as they lie in memory, which is the order RIFF wants on a little-endian
    // machine.
    auto u32 = [](uint32_t v) { return std::string((const char *)&v, 4); };
    auto u16 = [](uint16_t v) { return std::string((const char *)&v, 2); };
    uint32_t data = (uint32_t)(samples.size() * 4);
    // The 36 counts what follows the RIFF size field apart from the samples: 4 for WAVE, 24 for
    // the fmt chunk and 8 for the data header. Format 3 is IEEE float. Two channels give 8 bytes a
    // frame and 384000 bytes a second.
    std::string w = "RIFF" + u32(36 + data) + "WAVEfmt " + u32(16) + u16(3) +
                    u16((uint16_t)channels) + u32(48000) + u32(48000 * 4 * (uint32_t)channels) +
                    u16((uint16_t)(4 * channels)) + u16(32) + "data" + u32(data);
    w.append((const char *)samples.data(), data);
    return w;
}

/* What a WAV file's chunks say: whether they add up, and the data bytes. */
struct WavShape {
    // Stays false until a data chunk of whole frames is found after a fmt chunk.
    bool valid = false;
    int channels = 0;
    size_t data_bytes = 0;
};

WavShape wav_shape(const std::string &w)
{
    WavShape s;
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        memcpy(&v, w.data() + at, 4);
        return (size_t)v;
    };
    // The length test comes first so that u32(4) reads inside the string. The RIFF size leaves out
    // its own first 8 bytes, so a header not updated after the last write fails here.
    if (w.size() < 12 || w.compare(0, 4, "RIFF") || w.compare(8, 4, "WAVE") ||
        u32(4) + 8 != w.size())
        return s;
    // Chunk bodies are padded to an even length: a size of 5 advances 8 + 6 bytes, a size of 16
    // advances 8 + 16.
    for (size_t at = 12; at + 8 <= w.size(); at += 8 + ((u32(at + 4) + 1) & ~(size_t)1)) {
        if (!w.compare(at, 4, "fmt ")) {
            uint16_t ch = 0;
            // The channel count lies behind the 8-byte chunk header and the 2-byte format tag.
            memcpy(&ch, w.data() + at + 10, 2);
            s.channels = ch;
        }
        if (!w.compare(at, 4, "data")) {
            s.data_bytes = u32(at + 4);
            // Channels above zero is tested before the remainder, which would otherwise divide by
            // zero. An empty data chunk passes, since 0 is a multiple of any frame size; the test
            // without a server relies on that.
            s.valid = at + 8 + s.data_bytes <= w.size() && s.channels > 0 &&
                      s.data_bytes % (4 * (size_t)s.channels) == 0;
            return s;
        }
    }
    return s;
}

class ZvhostJackTest : public ::testing::Test {
  protected:
    fs::path dir;
    JackServer jack;

    void SetUp() override
    {
        static int serial = 0;
        dir = fs::temp_directory_path() / ("zvhost_jack_test_" + std::to_string((long)getpid()) +
                                           "_" + std::to_string(serial++));
        // Clears what an earlier process with the same pid may have left.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        // The server goes first because its logs lie in the directory removed next.
        jack.stop();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    std::string path(const std::string &n) const { return (dir / n).string(); }

    void start_server() { ASSERT_TRUE(jack.start(dir)) << "no JACK server: " << jack.log_text(); }

    // Does not wait: the caller must call finish with the same child and tag. The script file is
    // written before the spawn because zvhost may open it at once.
    void start(Child &c, const std::string &script, Args options, const std::string &tag)
    {
        write_file(path(tag + ".zvs"), script);
        Args argv = {zvhost_path};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(path(tag + ".zvs"));
        c.spawn(argv, path(tag + ".out"), path(tag + ".err"), false);
    }

    Result finish(Child &c, const std::string &tag)
    {
        Result r;
        // Waiting comes before reading, as the stream files are complete only when the process has
        // ended.
        r.status = c.wait(kProcessEnd);
        r.out = read_file(path(tag + ".out"));
        r.err = read_file(path(tag + ".err"));
        return r;
    }

    Result run(const std::string &script, Args options, const std::string &tag)
    {
        Child c;
        start(c, script, std::move(options), tag);
        return finish(c, tag);
    }

    Args jack_args() const
    {
        // The server's name is made by its start, so this must be called after start_server.
        return {"--jack", "--jack-server", jack.name, "--jack-name", "zvtest"};
    }
};

std::string engine_script(int fifo, const std::string &body)
{
    return "new -zvdir " + std::string(ZV_DIST_DIR) + " -ninsig 2 -noutsig 2 -fifo " +
           std::to_string(fifo) + "\nsend zv~ start\n" + body + "send zv~ stop\n";
}

/* The line at the end of a --jack run: its numbers, or false when it is not there. */
bool jack_summary(const std::string &out, long long &periods, long long &xruns, long long &late,
                  long long &max_us)
{
    std::istringstream in(out);
    // sscanf returns 4 only when the words match and all four numbers are read. Without such a
    // line the caller's values tell nothing.
    for (std::string line; std::getline(in, line);)
        if (sscanf(line.c_str(), "jack: periods %lld xruns %lld late %lld max-callback-us %lld",
                   &periods, &xruns, &late, &max_us) == 4)
            return true;
    return false;
}

/* ---- the same bytes offline and through JACK ---- */

struct SameCase {
    const char *what;
    int fifo;
    bool with_in; /* --in, else the input ports (silent: nothing is connected) */
    const char *body;
    // The sum of the block counts in body, one JACK period a block: 40 + 200 + 60 = 300 in the
    // first case. Change both together.
    long long periods;
};

const SameCase same_cases[] = {
    {"fifo 5, --in, messages between runs", 5, true,
     "send gain 0.5\nrun 40\nsend osc 880 0.05\nrun 200\nrunbg 60\njoin\n", 300},
    {"fifo 0, --in", 0, true, "run 150\n", 150},
    {"fifo 1, input ports", 1, false, "send osc 440 0.1\nrun 120\n", 120},
};

TEST_F(ZvhostJackTest, OfflineAndJackWriteTheSameOut)
{
    start_server();
    // Each channel is a ramp that wraps at 200, in steps of 7 and 11, from -0.3 to just under 0.3,
    // so swapped channels would show. The 12000 frames last 187.5 periods: the 300-period case
    // runs past the end of the input, the 150-period case stops inside it.
    std::vector<float> chord;
    for (int i = 0; i < 48000 / 4; i++) /* a quarter second of two channels that differ */
        for (int c = 0; c < 2; c++)
            chord.push_back((float)(0.3 * ((i * (7 + 4 * c)) % 200 - 100) / 100.0));
    write_file(path("in.wav"), float_wav(2, chord));
    for (const SameCase &k : same_cases) {
        SCOPED_TRACE(k.what);
        std::string script = engine_script(k.fifo, k.body);
        Args in = k.with_in ? Args{"--in", path("in.wav")} : Args{};
        Args offline = in, through = jack_args();
        offline.insert(offline.end(), {"--out", path("offline.wav")});
        through.insert(through.end(), in.begin(), in.end());
        through.insert(through.end(), {"--out", path("jack.wav")});
        Result a = run(script, offline, "offline");
        Result b = run(script, through, "jack");
        ASSERT_EQ(a.status, 0) << a.err;
        ASSERT_EQ(b.status, 0) << b.err << jack.log_text();
        std::string wa = read_file(path("offline.wav")), wb = read_file(path("jack.wav"));
        WavShape shape = wav_shape(wb);
        EXPECT_TRUE(shape.valid);
        // A period is 64 frames of 2 channels of 4 bytes, or 512 bytes; 300 periods make 153600.
        EXPECT_EQ(shape.data_bytes, (size_t)k.periods * 64 * 2 * 4);
        // Compared as a bool so that a failure does not print two binary files.
        EXPECT_TRUE(wa == wb) << "offline and JACK --out files differ";
        long long periods = -1, xruns = -1, late = -1, max_us = -1;
        ASSERT_TRUE(jack_summary(b.out, periods, xruns, late, max_us)) << b.out;
        EXPECT_EQ(periods, k.periods);
        // Xruns and late periods depend on the machine's load, so they are only held to a possible
        // range; the audio must be equal whatever they are.
        EXPECT_GE(xruns, 0);
        EXPECT_LE(late, periods);
        EXPECT_GT(max_us, 0);
        EXPECT_FALSE(jack_summary(a.out, periods, xruns, late, max_us))
            << "offline runs print no jack line";
    }
}

/* ---- what the server's rate and period decide ---- */

TEST_F(ZvhostJackTest, DisagreeingVectorOrRateIsRefused)
{
    start_server();
    struct Case {
        Args option;
        const char *message;
    } cases[] = {
        {{"--vector", "128"},
         "zvhost: --vector 128 disagrees with the JACK server's period of 64 frames"},
        {{"--sr", "44100"}, "zvhost: --sr 44100 disagrees with the JACK server's rate of 48000 Hz"},
    };
    for (const Case &c : cases) {
        Args a = jack_args();
        a.insert(a.end(), c.option.begin(), c.option.end());
        Result r = run(engine_script(5, "run 10\n"), a, "mismatch");
        // Status 2 is that of a bad option or script; a server that cannot be used gives 1 in the
        // tests below.
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // Naming the server's own values is allowed, so it is the disagreement that is refused and not
    // the options.
    Args agree = jack_args();
    agree.insert(agree.end(), {"--vector", "64", "--sr", "48000"});
    EXPECT_EQ(run(engine_script(5, "run 10\n"), agree, "agree").status, 0);
    /* a script's rate change is the server's to make */
    Result r = run(engine_script(5, "run 2\nsr 44100\nrun 2\n"), jack_args(), "sr");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("sr: the JACK server sets the rate: 48000 Hz"), std::string::npos)
        << r.err;
    EXPECT_EQ(run(engine_script(5, "sr 48000\nrun 2\n"), jack_args(), "same sr").status, 0);
}

/* ---- failures: status 1 and a valid --out of what was played ---- */

TEST_F(ZvhostJackTest, NoServerGivesStatusOneAndAnEmptyValidOut)
{
    // The pid in the name makes it unlikely that a server of that name runs.
    Args a = {"--jack", "--jack-server", "zvtest_nobody_" + std::to_string((long)getpid()), "--out",
              path("none.wav")};
    Result r = run(engine_script(5, "run 100\nrun 100\n"), a, "none");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot connect to the JACK server \"zvtest_nobody_"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("it is not running"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no JACK server to play to"), std::string::npos) << r.err;
    WavShape shape = wav_shape(read_file(path("none.wav")));
    EXPECT_TRUE(shape.valid);
    // Nothing was played, so the two channels can only come from the object's -noutsig 2.
    EXPECT_EQ(shape.channels, 2);
    EXPECT_EQ(shape.data_bytes, 0u);
}

TEST_F(ZvhostJackTest, TakenClientNameIsRefused)
{
    start_server();
    jack_status_t st;
    // JackUseExactName makes the open fail rather than take an altered name, so a non-null holder
    // really has the name zvhost asks for.
    jack_client_t *holder = jack_client_open(
        "zvtest", (jack_options_t)(JackNoStartServer | JackServerName | JackUseExactName), &st,
        jack.name.c_str());
    ASSERT_TRUE(holder);
    Result r = run(engine_script(5, "run 10\n"),
                   Args{"--jack", "--jack-server", jack.name, "--jack-name", "zvtest", "--out",
                        path("taken.wav")},
                   "taken");
    // Held until run has returned, so the name is taken for the whole life of zvhost, and released
    // before the server is stopped.
    jack_client_close(holder);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(
        r.err.find(
            "refused the client \"zvtest\": a client named \"zvtest\" may be connected already"),
        std::string::npos)
        << r.err;
    EXPECT_TRUE(wav_shape(read_file(path("taken.wav"))).valid);
}

TEST_F(ZvhostJackTest, ServerGoneMidRunEndsTheScriptWithWhatWasPlayed)
{
    start_server();
    Child c;
    /* 30000 periods are 40 s: the server is stopped long before */
    start(
        c, engine_script(5, "run 30000\nrun 30000\n"),
        [&] {
            Args a = jack_args();
            a.insert(a.end(), {"--out", path("gone.wav")});
            return a;
        }(),
        "gone");
    /* stopped once some periods have been written */
    auto until = std::chrono::steady_clock::now() + kServerReady;
    // 64 KiB are 128 periods, about 0.17 s of sound, so the server goes away while the first run
    // is well under way. If the file does not grow in time the loop ends and the size check below
    // fails.
    while (std::chrono::steady_clock::now() < until &&
           read_file(path("gone.wav")).size() < 64 * 1024)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    jack.stop();
    Result r = finish(c, "gone");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("zvhost: 3: the JACK server has gone"), std::string::npos) << r.err;
    WavShape shape = wav_shape(read_file(path("gone.wav")));
    EXPECT_TRUE(shape.valid);
    EXPECT_GE(shape.data_bytes, 64u * 1024);
    long long periods = -1, xruns = -1, late = -1, max_us = -1;
    ASSERT_TRUE(jack_summary(r.out, periods, xruns, late, max_us)) << r.out;
    // Ties the count zvhost prints to the file: at 512 bytes a period, one that is counted but not
    // written, or the reverse, fails.
    EXPECT_EQ((size_t)periods * 64 * 2 * 4, shape.data_bytes)
        << "the file holds every period played";
    // Shows that the run was really cut short and did not reach its end.
    EXPECT_LT(periods, 30000);
}

#endif

} // namespace
