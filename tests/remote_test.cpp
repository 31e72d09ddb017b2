/* Engines on another machine through ssh. The quoting of the ssh client's command
   line and of the remote command everywhere; then, as root where network namespaces
   and an OpenSSH server are there, a private link made by tests/remote/rig.sh: a
   remote run plays bit for bit as a local one in both encodings, hostile words reach
   the engine as they reach a local one and change nothing else, each ssh failure is
   one clear report without a hang, and a stop, a cut connection or the watchdog leave
   nothing running on either side. */
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "bounded.h"
#include "engineremote.h"
#include "program.h"
#include "zvobject.h"
#include "zvproc.h"
#include "zvwatchdog.h"

using namespace zvtest;

namespace {

/* Words a patch could hand an engine that a shell would take for its own. */
const std::vector<std::string> kHostileWords = {
    "it's",
    "'",
    "''",
    "a b",
    "  two  spaces ",
    "$(touch pwned)",
    "`touch pwned`",
    "; touch pwned",
    "&& touch pwned",
    "| touch pwned",
    "> pwned",
    "x\ny",
    "tab\there",
    "\"quoted\"",
    "back\\slash",
    "trailing\\",
    "\\\"",
    "a\\\\\"b",
    "*",
    "~",
    "$HOME",
    "${PATH}",
    "#comment",
    "-o",
    "--",
    "Łukasz ♪ 東京",
    "!event",
    "\"",
    "end\\\\",
    "%PATH%",
};

} // namespace

/* ---- the quoting, on every system ------------------------------------------------ */

TEST(ZvRemoteCmdlineQuote, EveryWordComesBackWholeFromTheSpawnsSplitting)
{
    for (const std::string &w : kHostileWords) {
        std::string line = zv_remote_cmdline_quote("/usr/bin/ssh", 1) + " " +
                           zv_remote_cmdline_quote(w, 0) + " " + zv_remote_cmdline_quote("next", 0);
        std::vector<std::string> back = zvproc_split_cmdline(line);
        ASSERT_EQ(back.size(), 3u) << "[" << w << "] as " << line;
        EXPECT_EQ(back[1], w) << "as " << line;
        EXPECT_EQ(back[2], "next") << "as " << line;
    }
    /* the empty word is still a word, and a program path with a space one path */
    std::vector<std::string> back =
        zvproc_split_cmdline(zv_remote_cmdline_quote("C:/Program Files/ssh.exe", 1) + " " +
                             zv_remote_cmdline_quote("", 0));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0], "C:/Program Files/ssh.exe");
    EXPECT_EQ(back[1], "");
}

#ifndef _WIN32
namespace {

/* What a POSIX shell makes of text: each argument of printf, NUL-terminated. */
std::string shell_words(const std::string &text)
{
    std::string dir = make_temp_dir();
    ProgramRun r = run_program("/bin/sh", {"-c", "printf '%s\\0' " + text}, "", dir, 60000, dir);
    EXPECT_EQ(r.status, 0) << r;
    bool pwned = std::filesystem::exists(dir + "/pwned");
    remove_tree(dir);
    EXPECT_FALSE(pwned) << "the shell ran a word of " << text;
    return r.out;
}

} // namespace

TEST(ZvRemoteShellQuote, TheShellReadsEveryWordBackAsOneWord)
{
    std::string all, expected;
    for (const std::string &w : kHostileWords) {
        EXPECT_EQ(shell_words(zv_remote_shell_quote(w)), w + std::string(1, '\0'));
        all += " " + zv_remote_shell_quote(w);
        expected += w + std::string(1, '\0');
    }
    EXPECT_EQ(shell_words(all), expected) << "the words side by side";
}
#endif

class ZvRemoteClient : public ObjectTest {};

/* No client to be had: the start fails before anything runs, on every system. */
TEST_F(ZvRemoteClient, MissingClientIsNamedAndTheStartFails)
{
    Capture cap;
    x = new_object("@host me@dsp-box @remotedir /opt/zv @ssh no-such-ssh-client");
    bounded("start", [this] { send(x, "zv~", "start"); });
    EXPECT_EQ(x->from_engine.load(), nullptr);
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{
                               "error: zv~: can't find the ssh client no-such-ssh-client on the "
                               "PATH (set @ssh to its path)",
                               "post: zv~ startup failed"}));
}

/* ---- the rig: a private network, an OpenSSH server, a key made here ---------------- */

#ifndef _WIN32
namespace {

const std::string kRig = std::string(ZV_SOURCE_DIR) + "/tests/remote/rig.sh";

/* The rig, laid out once for the suite; empty why when it is up. */
struct Rig {
    std::string dir, why, server, server_ns;
};
Rig *rig = nullptr;

std::string read_word(const std::string &path)
{
    std::string s = read_file(path);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

bool have_program(const char *path)
{
    return access(path, X_OK) == 0;
}

/* The process ids whose command line holds text (any process of the machine, the
   namespaces' too: they share the process table). */
std::vector<long> processes_with(const std::string &text)
{
    std::vector<long> pids;
    DIR *d = opendir("/proc");
    if (!d)
        return pids;
    for (dirent *e; (e = readdir(d));) {
        long pid = atol(e->d_name);
        if (pid <= 0 || pid == (long)getpid())
            continue;
        std::string cmd = read_file("/proc/" + std::string(e->d_name) + "/cmdline");
        if (cmd.find(text) != std::string::npos && !process_gone(pid))
            pids.push_back(pid);
    }
    closedir(d);
    return pids;
}

/* True once no process names text, within a bound generous for the remote side's
   watcher (it looks once a second); the pids left otherwise. */
std::vector<long> left_running(const std::string &text)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<long> left;
    do {
        left = processes_with(text);
        if (left.empty())
            return left;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < until);
    return left;
}

/* The rig's server's session processes (one per connection), not its listener: in
   the server's namespace only, as other rigs may run at the same time. */
std::vector<long> server_sessions()
{
    std::vector<long> pids;
    long listener = atol(read_word(rig->dir + "/sshd.pid").c_str());
    struct stat ns, theirs;
    if (stat(("/run/netns/" + rig->server_ns).c_str(), &ns) != 0)
        return pids;
    for (long pid : processes_with("sshd: root"))
        if (pid != listener &&
            stat(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), &theirs) == 0 &&
            theirs.st_ino == ns.st_ino)
            pids.push_back(pid);
    return pids;
}

class RemoteRig : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        rig = new Rig;
        if (geteuid() != 0)
            rig->why = "not root: no network namespace can be made";
        else if (!have_program("/usr/sbin/sshd") || !have_program("/usr/bin/ssh"))
            rig->why = "no OpenSSH server or client (openssh-server, openssh-client)";
        else if (system("ip netns list >/dev/null 2>&1") != 0)
            rig->why = "no network namespaces here (iproute2's ip netns)";
        if (!rig->why.empty())
            return;
        rig->dir = make_temp_dir();
        ProgramRun r = run_program("/bin/sh", {kRig, "up", rig->dir}, "", rig->dir + "/..", 60000);
        if (r.status != 0) {
            rig->why = "the rig did not come up: " + r.err;
            return;
        }
        rig->server = read_word(rig->dir + "/server-addr");
        rig->server_ns = read_word(rig->dir + "/server-ns");
    }
    static void TearDownTestSuite()
    {
        if (!rig->dir.empty()) {
            run_program("/bin/sh", {kRig, "down", rig->dir}, "", rig->dir + "/..", 60000);
            remove_tree(rig->dir);
        }
        delete rig;
        rig = nullptr;
    }
    void SetUp() override
    {
        if (!rig->why.empty())
            GTEST_SKIP() << "SKIPPED: " << rig->why;
        zv_class();
    }
    void TearDown() override
    {
        if (x)
            destroy();
        for (int k = 0; k < ZVWATCHDOG_KINDS; k++)
            zvwatchdog_set_bound(k, 0);
        bounded("the scheduler going idle", [] { hostrt_clocks_wait_idle(); });
    }

    /* An object whose engine runs in dir on the rig's server through the client
       wrapper ssh (ssh, ssh-unknown, ssh-badkey). */
    zv_tilde *make_remote(const std::string &dir, const std::string &args,
                          const std::string &ssh = "ssh", const std::string &host = "")
    {
        return x = new_object("@host " + (host.empty() ? rig->server : host) + " @remotedir " +
                              dir + " @ssh " + rig->dir + "/" + ssh + " " + args);
    }
    void start(const std::vector<t_atom> &words = {})
    {
        std::vector<t_atom> av = {sym("start")};
        av.insert(av.end(), words.begin(), words.end());
        bounded("start", [this, &av] {
            hostrt_object_send((t_object *)x, gensym("zv~"), (long)av.size(), av.data());
            hostrt_clocks_wait_idle();
        });
    }
    void stop()
    {
        bounded("stop", [this] { send(x, "zv~", "stop"); });
    }
    void destroy()
    {
        bounded("free", [this] { free_object(x); });
        x = nullptr;
    }
    /* Blocks of a sine on every input; the outputs, channel after channel a block. */
    void run_background(int64_t blocks)
    {
        if (!hostrt_dsp_compiled((t_object *)x)) {
            ASSERT_EQ(hostrt_dsp((t_object *)x, 64), 1);
        }
        out.clear();
        hostrt_run r{};
        r.blocks = blocks;
        r.vector = 64;
        r.host_ins = r.host_outs = -1;
        r.fill_inputs = fill;
        r.take_outputs = take;
        r.ctx = &out;
        ASSERT_EQ(hostrt_audio_start(&r), 1);
    }
    void join()
    {
        bounded("the audio run", [] { hostrt_audio_join(); });
        bounded("the scheduler going idle", [] { hostrt_clocks_wait_idle(); });
    }
    void run(int64_t blocks)
    {
        run_background(blocks);
        join();
    }
    static void fill(void *, t_object *, int64_t block, double **ins, long nins, double **, long,
                     long frames)
    {
        for (long c = 0; c < nins; c++)
            for (long k = 0; k < frames; k++)
                ins[c][k] = 0.25 * (double)(c + 1) * sin(0.01 * (double)(block * frames + k));
    }
    static void take(void *ctx, t_object *, int64_t, double **, long, double **outs, long nouts,
                     long frames)
    {
        auto *v = static_cast<std::vector<double> *>(ctx);
        for (long c = 0; c < nouts; c++)
            v->insert(v->end(), outs[c], outs[c] + frames);
    }
    std::vector<std::string> errors(const Capture &cap) const
    {
        std::vector<std::string> e;
        for (const std::string &l : cap.lines())
            if (l.rfind("error: ", 0) == 0)
                e.push_back(l);
        return e;
    }

    zv_tilde *x = nullptr;
    std::vector<double> out;
};

} // namespace

TEST_F(RemoteRig, RemoteRunIsBitIdenticalToTheLocalOne)
{
    const std::string dist = ZV_DIST_DIR;
    for (const char *encoding : {"", "-ascii"}) {
        std::vector<double> played[2];
        for (int remote = 0; remote < 2; remote++) {
            Capture cap;
            if (remote)
                make_remote(dist, std::string("-fifo 3 ") + encoding);
            else
                x = new_object("-zvdir " + dist + " -fifo 3 " + encoding);
            start();
            ASSERT_NE(x->from_engine.load(), nullptr) << ::testing::PrintToString(cap.lines());
            send(x, "osc", "441 0.3");
            send(x, "gain", "0.8");
            run(400);
            played[remote] = out;
            EXPECT_TRUE(errors(cap).empty()) << ::testing::PrintToString(cap.lines());
            destroy();
        }
        ASSERT_EQ(played[0].size(), (size_t)400 * 2 * 64);
        EXPECT_TRUE(played[0] == played[1]) << "encoding " << (*encoding ? encoding : "binary");
    }
}

TEST_F(RemoteRig, HostileWordsReachTheEngineAsLocallyAndChangeNothingElse)
{
    EngineTree tree;
    tree.standard("recorder");
    /* first, before any word whose quotes the local command line's splitting pairs up */
    std::vector<t_atom> words = {sym("Łukasz ♪ 東京")};
    for (const std::string &w : kHostileWords)
        words.push_back(sym(w.c_str()));
    words.push_back(lng(-12));
    words.push_back(flt(0.5));
    std::string argv[2];
    for (int remote = 0; remote < 2; remote++) {
        Capture cap;
        if (remote)
            make_remote(tree.root(), "");
        else
            x = new_object("-zvdir " + tree.root());
        start(words);
        ASSERT_NE(x->from_engine.load(), nullptr) << ::testing::PrintToString(cap.lines());
        stop();
        argv[remote] = read_file(tree.path("bin/argv.txt"));
        std::filesystem::remove(tree.path("bin/argv.txt"));
        destroy();
    }
    EXPECT_NE(argv[0].find("\nŁukasz ♪ 東京\n"), std::string::npos) << argv[0];
    EXPECT_EQ(argv[1], argv[0]);
    for (const std::string &where : {tree.root(), tree.path("bin"), std::string("/root")})
        EXPECT_FALSE(std::filesystem::exists(where + "/pwned")) << "a word ran in " << where;
}

/* Each failure: its one error line (up to ssh's own words in brackets, which vary with
   ssh's version), then the start's failure, and the object idle. */
TEST_F(RemoteRig, EachSshFailureIsOneClearReportWithoutAHang)
{
    const std::string dist = ZV_DIST_DIR;
    const std::string server = rig->server;
    struct Case {
        const char *what, *ssh;
        std::string host, dir, args, report;
    } cases[] = {
        {"unknown host key", "ssh-unknown", server, dist, "",
         "error: zv~: ssh: " + server +
             " is not a known host: its key is not in known_hosts, "
             "and an unknown host is refused (connect once with ssh by hand and check the key) ("},
        {"key refused", "ssh-badkey", server, dist, "",
         "error: zv~: ssh: " + server +
             " refused the login: it accepts none of your keys, and "
             "no password can be asked (a key without a passphrase, or one in a running agent, is "
             "needed) ("},
        {"a key with a passphrase and no agent", "ssh-locked", server, dist, "",
         "error: zv~: ssh: " + server +
             " refused the login: it accepts none of your keys, and no password can be asked (a "
             "key without a passphrase, or one in a running agent, is needed) ("},
        {"no server", "ssh", "10.250.0.1", dist, "",
         "error: zv~: ssh: 10.250.0.1 refused the connection: no ssh server there ("},
        {"no answer within the start's bound", "ssh", "10.250.0.3", dist, "@starttimeout 2000",
         "error: zv~: ssh: can't reach 10.250.0.3 ("},
        {"no such machine", "ssh", "no-such-machine.invalid", dist, "",
         "error: zv~: ssh: can't find the machine no-such-machine.invalid ("},
        {"no engine there", "ssh", server, "/nonexistent/zv", "",
         "error: zv~: can't stat /nonexistent/zv/zv.exe on " + server},
        {"no scheduler library there", "ssh", server, dist, "@scheddir /nonexistent/sched",
         "error: zv~: can't stat /nonexistent/sched/zvsched.dll on " + server},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Capture cap;
        make_remote(c.dir, c.args, c.ssh, c.host);
        start();
        EXPECT_EQ(x->from_engine.load(), nullptr);
        std::vector<std::string> e = errors(cap);
        ASSERT_EQ(e.size(), 1u) << ::testing::PrintToString(cap.lines());
        EXPECT_EQ(e[0].substr(0, c.report.size()), c.report);
        std::vector<std::string> lines = cap.lines();
        EXPECT_EQ(lines.back(), "post: zv~ startup failed");
        destroy();
    }
}

TEST_F(RemoteRig, MissingEngineNamesThePlacesTriedOnThatMachine)
{
    Capture cap;
    make_remote("/nonexistent/zv", "");
    start();
    const std::string s = rig->server;
    std::vector<std::string> expected = {
        "error: zv~: can't stat /nonexistent/zv/zv.exe on " + s,
        "post: zv~: looked for the engine at /nonexistent/zv/bin/zv.exe, "
        "/nonexistent/zv/../../../bin/zv.exe, /nonexistent/zv/zv.exe on " +
            s,
        "post: zv~ startup failed"};
    EXPECT_EQ(cap.lines(), expected);
}

TEST_F(RemoteRig, StopLeavesNothingRunningAndStatusHasTheRoundTrip)
{
    EngineTree tree;
    tree.standard("fake");
    Capture cap;
    make_remote(tree.root(), "-fifo 4");
    start();
    ASSERT_NE(x->from_engine.load(), nullptr) << ::testing::PrintToString(cap.lines());
    EXPECT_FALSE(processes_with(tree.root()).empty()) << "the remote engine runs";
    run(200);
    cap.clear();
    bounded("status", [this] { send(x, "zv~", "status"); });
    std::vector<std::string> lines = cap.lines();
    ASSERT_EQ(lines.size(), 1u);
    std::string head = "\n  ssh " + rig->server + ": round trip per block since the start: median ";
    size_t at = lines[0].find(head);
    ASSERT_NE(at, std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" (196 blocks); fifo 4 covers 5.333 ms", at), std::string::npos)
        << "the four priming frames' answers have no round trip: " << lines[0];
    stop();
    EXPECT_EQ(left_running(tree.root()), std::vector<long>{});
    EXPECT_TRUE(errors(cap).empty()) << ::testing::PrintToString(cap.lines());
}

/* An engine that stays when its input ends: the close bound ends ssh, and with the
   connection gone the remote side ends the engine. */
TEST_F(RemoteRig, CloseEndsAnEngineThatStaysAfterItsInputEnds)
{
    EngineTree tree;
    tree.standard("fake");
    zvwatchdog_set_bound(ZVWATCHDOG_CLOSE, 300);
    Capture cap;
    make_remote(tree.root(), "");
    start({sym("linger")});
    ASSERT_NE(x->from_engine.load(), nullptr) << ::testing::PrintToString(cap.lines());
    run(20);
    stop();
    EXPECT_EQ(left_running(tree.root()), std::vector<long>{});
}

TEST_F(RemoteRig, WatchdogEndsAHungRemoteEngineAndNothingIsLeftThere)
{
    EngineTree tree;
    tree.standard("fake");
    zvwatchdog_set_bound(ZVWATCHDOG_BLOCK, 300);
    Capture cap;
    make_remote(tree.root(), "-fifo 0");
    start({sym("hang-after"), lng(10)});
    ASSERT_NE(x->from_engine.load(), nullptr) << ::testing::PrintToString(cap.lines());
    run(30);
    EXPECT_EQ(x->from_engine.load(), nullptr);
    EXPECT_EQ(errors(cap), std::vector<std::string>{"error: zv~: subprocess not responding"});
    EXPECT_EQ(left_running(tree.root()), std::vector<long>{});
}

TEST_F(RemoteRig, ConnectionCutMidRunIsReportedAndEndsBothSides)
{
    EngineTree tree;
    tree.standard("fake");
    Capture cap;
    make_remote(tree.root(), "-fifo 0");
    start();
    ASSERT_NE(x->from_engine.load(), nullptr) << ::testing::PrintToString(cap.lines());
    std::vector<long> sessions = server_sessions();
    ASSERT_FALSE(sessions.empty());
    run_background(1000000);
    while (hostrt_audio_blocks_done() < 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (long pid : sessions)
        kill((pid_t)pid, SIGKILL); /* the server's side of the connection goes */
    bounded("the run's end", [this] {
        while (x->from_engine.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    hostrt_audio_stop();
    join();
    std::vector<std::string> e = errors(cap);
    ASSERT_EQ(e.size(), 2u) << ::testing::PrintToString(cap.lines());
    EXPECT_EQ(e[0], "error: zv~: subprocess exited");
    std::string lost = "error: zv~: ssh: the connection to " + rig->server + " was lost (";
    EXPECT_EQ(e[1].substr(0, lost.size()), lost);
    EXPECT_EQ(left_running(tree.root()), std::vector<long>{});
}

/* A round trip longer than the fifo covers: one warning a run, naming a fifo that
   covers the longest seen then. */
TEST_F(RemoteRig, RoundTripLongerThanTheFifoIsWarnedOnce)
{
    EngineTree tree;
    tree.standard("fake");
    Capture cap;
    make_remote(tree.root(), "-fifo 1");
    start({sym("slow"), lng(4)}); /* 4 ms a block: at least 3 blocks at 48 kHz */
    ASSERT_NE(x->from_engine.load(), nullptr) << ::testing::PrintToString(cap.lines());
    run(40);
    std::vector<std::string> warned;
    for (const std::string &l : cap.lines())
        if (l.rfind("post: zv~: warning: a round trip to ", 0) == 0)
            warned.push_back(l);
    ASSERT_EQ(warned.size(), 1u) << ::testing::PrintToString(cap.lines());
    std::string covers = ", longer than fifo 1 covers (1.333 ms at 48000 Hz): fifo ";
    size_t at = warned[0].find(covers);
    ASSERT_NE(at, std::string::npos) << warned[0];
    EXPECT_GE(atoi(warned[0].c_str() + at + covers.size()), 3) << warned[0];
}
#endif
