/* Engine faults the host survives: every wait for an engine is bounded by the
   watchdog, and after every fault the host runs on, silent, with one report,
   no zombie process and no descriptor left open. Objects run in the real host
   runtime: blocks on its audio thread, deliveries on its scheduler thread. */
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include "bounded.h"
#include "zvobject.h"
#include "zvproc.h"
#include "zvwatchdog.h"

using namespace zvtest;

namespace {

/* The one line that ends a failed run: the watchdog's, or the broken stream's
   (an error text, or the engine's exit). */
const std::string kNotResponding = "error: zv~: subprocess not responding";

bool ends_run(const std::string &line)
{
    return line.rfind("error: zv~: ", 0) == 0 &&
           line != "error: zv~: subprocess returned malformed audio";
}

std::vector<std::string> run_endings(const std::vector<std::string> &lines)
{
    std::vector<std::string> out;
    for (const std::string &l : lines)
        if (ends_run(l))
            out.push_back(l);
    return out;
}

/* Whether pid is gone and reaped: no zombie is left. */
bool reaped(intptr_t pid)
{
#ifndef _WIN32
    errno = 0;
    return pid > 0 && waitpid((pid_t)pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
#else
    (void)pid;
    return true;
#endif
}

/* The process id of the fake engine started last in tree, from the file it
   writes first; -1 when there is none. */
intptr_t last_engine_pid(const EngineTree &tree)
{
    std::ifstream f(tree.path("bin/pids.txt"));
    long pid = -1;
    for (long p; f >> p;)
        pid = p;
    return pid;
}

/* Every process id the fake engines in tree wrote, their children's included. */
std::vector<long> engine_pids(const EngineTree &tree)
{
    std::ifstream f(tree.path("bin/pids.txt"));
    std::vector<long> pids;
    for (long p; f >> p;)
        pids.push_back(p);
    return pids;
}

/* The host's console lines among the captured ones: no outlet calls. */
std::vector<std::string> console_lines(const std::vector<std::string> &lines)
{
    std::vector<std::string> out;
    for (const std::string &l : lines)
        if (l.rfind("out: ", 0) != 0)
            out.push_back(l);
    return out;
}

constexpr double kInput = 0.5; /* every input sample: the fake passes it through */

/* Per block of a run, the output samples that were not silent. */
struct Loudness {
    std::vector<long> loud;

    static void fill(void *, t_object *, int64_t, double **ins, long nins, double **, long,
                     long frames)
    {
        for (long c = 0; c < nins; c++)
            for (long k = 0; k < frames; k++)
                ins[c][k] = kInput;
    }
    static void take(void *ctx, t_object *, int64_t, double **, long, double **outs, long nouts,
                     long frames)
    {
        long n = 0;
        for (long c = 0; c < nouts; c++)
            for (long k = 0; k < frames; k++)
                n += outs[c][k] != 0.0;
        static_cast<Loudness *>(ctx)->loud.push_back(n);
    }
    /* True when every block from the first on was silent. */
    bool silent_from(size_t first) const
    {
        for (size_t b = first; b < loud.size(); b++)
            if (loud[b] != 0)
                return false;
        return first < loud.size();
    }
};

class FaultTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        zv_class();
        tree.standard("fake"); /* its mode goes after "start" */
        fds_ = count_open_fds();
        held_ = hostrt_alloc_held();
    }
    void TearDown() override
    {
        if (x)
            destroy();
        for (int k = 0; k < ZVWATCHDOG_KINDS; k++)
            zvwatchdog_set_bound(k, 0);
        bounded("the scheduler going idle", [] { hostrt_clocks_wait_idle(); });
        EXPECT_EQ(count_open_fds(), fds_) << "a descriptor was left open";
        EXPECT_EQ(hostrt_alloc_held(), held_) << "a host block was left held";
    }

    zv_tilde *make(const std::string &args)
    {
        return x = new_object("-zvdir " + tree.root() + " " + args);
    }
    /* pid is the engine's even when the start failed and left child at -1. */
    void start(const std::string &mode = "")
    {
        bounded("start", [this, mode] { send(x, "zv~", "start " + mode); });
        pid = x->child > 0 ? x->child : last_engine_pid(tree);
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
    /* Starts blocks on the audio thread and returns at once. */
    void run_background(int64_t blocks, Loudness *out = nullptr)
    {
        if (!hostrt_dsp_compiled((t_object *)x)) {
            ASSERT_EQ(hostrt_dsp((t_object *)x, 64), 1);
        }
        hostrt_run r{};
        r.blocks = blocks;
        r.vector = 64;
        r.host_ins = r.host_outs = -1;
        r.fill_inputs = Loudness::fill;
        r.take_outputs = out ? Loudness::take : nullptr;
        r.ctx = out;
        ASSERT_EQ(hostrt_audio_start(&r), 1);
    }
    void join()
    {
        bounded("the audio run", [] { hostrt_audio_join(); });
        bounded("the scheduler going idle", [] { hostrt_clocks_wait_idle(); });
    }
    void run(int64_t blocks, Loudness *out = nullptr)
    {
        run_background(blocks, out);
        join();
    }
    /* After a fault: idle, silent from now on, reaped, and nothing more reported. */
    void expect_run_ended(Capture &cap)
    {
        EXPECT_EQ(x->from_engine.load(), nullptr);
        EXPECT_EQ(x->to_engine.load(), nullptr);
        EXPECT_EQ(x->child, -1);
        EXPECT_TRUE(reaped(pid)) << "the engine is left as a zombie";
        size_t before = cap.lines().size();
        Loudness after;
        run(3, &after);
        EXPECT_TRUE(after.silent_from(0)) << "blocks after the fault are silent";
        EXPECT_EQ(cap.lines().size(), before) << "the fault is reported once";
    }

    EngineTree tree;
    zv_tilde *x = nullptr;
    intptr_t pid = -1;
    int fds_ = -1;
    long held_ = 0;
};

} // namespace

/* ---- the watchdog itself ------------------------------------------------------ */

#ifndef _WIN32
namespace {

intptr_t spawn_sleeper()
{
    const char *const argv[] = {"sleep", "600", nullptr};
    return zvproc_spawnv_once(ZVPROC_P_NOWAIT, "/bin/sleep", argv);
}

bool running(intptr_t pid)
{
    return waitpid((pid_t)pid, nullptr, WNOHANG) == 0;
}

void end_and_reap(intptr_t pid)
{
    zvproc_kill(pid);
    zvproc_cwait(nullptr, pid, ZVPROC_WAIT_CHILD);
}

} // namespace

TEST(Zvwatchdog, OverdueWaitHasOnlyItsEngineEnded)
{
    intptr_t late = spawn_sleeper(), early = spawn_sleeper(), bystander = spawn_sleeper();
    ASSERT_GT(late, 0);
    ASSERT_GT(early, 0);
    ASSERT_GT(bystander, 0);
    zvwatch w_late, w_early;
    zvwatchdog_set_bound(ZVWATCHDOG_BLOCK, 3600 * 1000);
    zvwatchdog_arm(&w_late, late, ZVWATCHDOG_BLOCK);
    zvwatchdog_set_bound(ZVWATCHDOG_BLOCK, 50);
    zvwatchdog_arm(&w_early, early, ZVWATCHDOG_BLOCK); /* due first: the sleeping thread is woken */
    zvwatchdog_set_bound(ZVWATCHDOG_BLOCK, 0);
    bounded("the overdue engine's end", [early] { zvproc_wait_exit(early); });
    EXPECT_EQ(zvwatchdog_disarm(&w_early), 1);
    int status = -1;
    EXPECT_EQ(zvproc_cwait(&status, early, ZVPROC_WAIT_CHILD), early);
    EXPECT_EQ(status, 128 + SIGKILL);
    EXPECT_TRUE(running(late)) << "a watch not yet due is left alone";
    EXPECT_TRUE(running(bystander)) << "a process nobody watched is left alone";
    EXPECT_EQ(zvwatchdog_disarm(&w_late), 0);
    end_and_reap(late);
    end_and_reap(bystander);
}

TEST(Zvwatchdog, DisarmedWaitAndNoEngineAreNotTouched)
{
    intptr_t pid = spawn_sleeper();
    ASSERT_GT(pid, 0);
    for (int kind = 0; kind < ZVWATCHDOG_KINDS; kind++) {
        zvwatch w;
        zvwatchdog_arm(&w, pid, kind);
        EXPECT_EQ(zvwatchdog_disarm(&w), 0) << kind;
    }
    zvwatch none;
    zvwatchdog_arm(&none, -1, ZVWATCHDOG_BLOCK); /* an object whose start failed */
    EXPECT_EQ(zvwatchdog_disarm(&none), 0);
    errno = EPIPE;
    zvwatch w;
    zvwatchdog_arm(&w, pid, ZVWATCHDOG_BLOCK);
    zvwatchdog_disarm(&w);
    EXPECT_EQ(errno, EPIPE) << "a failed write's error survives for its report";
    EXPECT_TRUE(running(pid));
    end_and_reap(pid);
}

/* A kept watch's wait wakes the watchdog only when it sleeps past the new deadline:
   each way it can be asleep must still end an overdue engine in time. */
TEST(Zvwatchdog, KeptWatchEndsAnOverdueEngineWhereverTheThreadSleeps)
{
    struct Case {
        const char *what;
        bool far_wait;   /* another kept watch waits an hour: the thread sleeps until then */
        bool stale_wait; /* a wait of 30 ms began and ended: the thread woke for nothing */
        int64_t began_ms_ago;
    } cases[] = {
        {"thread asleep without a deadline", false, false, 0},
        {"thread asleep until a later deadline", true, false, 0},
        {"thread woken by a deadline of a wait that ended", false, true, 0},
        {"a wait whose bound passed before it began", false, false, 1000},
    };
    for (const Case &c : cases) {
        intptr_t hung = spawn_sleeper(), far = spawn_sleeper();
        ASSERT_GT(hung, 0);
        ASSERT_GT(far, 0);
        zvwatch w, other;
        zvwatchdog_keep(&w);
        zvwatchdog_keep(&other);
        if (c.far_wait)
            zvwatchdog_begin(&other, far, ZVWATCHDOG_BLOCK, 3600 * 1000, zvwatchdog_now_ns());
        if (c.stale_wait) {
            zvwatchdog_begin(&w, hung, ZVWATCHDOG_BLOCK, 30, zvwatchdog_now_ns());
            EXPECT_EQ(zvwatchdog_end(&w), 0) << c.what;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        zvwatchdog_begin(&w, hung, ZVWATCHDOG_BLOCK, 50,
                         zvwatchdog_now_ns() - c.began_ms_ago * 1000000);
        bounded(c.what, [hung] { zvproc_wait_exit(hung); });
        EXPECT_EQ(zvwatchdog_end(&w), 1) << c.what;
        EXPECT_EQ(zvwatchdog_end(&w), 0) << c.what << ": the next wait starts afresh";
        int status = -1;
        EXPECT_EQ(zvproc_cwait(&status, hung, ZVPROC_WAIT_CHILD), hung) << c.what;
        EXPECT_EQ(status, 128 + SIGKILL) << c.what;
        EXPECT_TRUE(running(far)) << c.what;
        EXPECT_EQ(zvwatchdog_end(&other), 0) << c.what;
        zvwatchdog_drop(&w);
        zvwatchdog_drop(&other);
        end_and_reap(far);
    }
}

TEST(Zvwatchdog, KeptWatchEndedInTimeLeavesItsEngineAlone)
{
    intptr_t pid = spawn_sleeper();
    ASSERT_GT(pid, 0);
    zvwatch w;
    zvwatchdog_keep(&w);
    for (int i = 0; i < 10000; i++) { /* blocks: many waits, each ended well within 20 ms */
        zvwatchdog_begin(&w, pid, ZVWATCHDOG_BLOCK, 20, zvwatchdog_now_ns());
        ASSERT_EQ(zvwatchdog_end(&w), 0) << i;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(60)); /* past every deadline */
    errno = EPIPE;
    zvwatchdog_begin(&w, pid, ZVWATCHDOG_BLOCK, ZVWATCHDOG_NO_LIMIT, zvwatchdog_now_ns());
    EXPECT_EQ(zvwatchdog_end(&w), 0);
    zvwatchdog_begin(&w, -1, ZVWATCHDOG_BLOCK, 20, zvwatchdog_now_ns()); /* no engine */
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(zvwatchdog_end(&w), 0);
    EXPECT_EQ(errno, EPIPE) << "a failed write's error survives for its report";
    EXPECT_TRUE(running(pid));
    zvwatchdog_drop(&w);
    end_and_reap(pid);
}
#endif

/* ---- faults during blocks ------------------------------------------------------ */

TEST_F(FaultTest, BlockFaultsEndTheRunWithOneReport)
{
    struct Case {
        const char *mode;
        const char *args;
        bool watchdog;      /* the watchdog ends it, else the broken stream does */
        size_t good_blocks; /* loud blocks before the fault */
    } cases[] = {
        {"crash-after 2", "", false, 2},
        {"crash-after 2", "-ascii", false, 2},
        {"hang-after 2", "", true, 2},
        {"hang-after 2", "-ascii", true, 2},
        {"close-output", "", false, 0},
        {"close-output", "-ascii", false, 0},
        {"close-output-linger", "", false, 0}, /* the close must end it as well */
        {"nulsym", "", false, 1},              /* a symbol without its terminator */
    };
    zvwatchdog_set_bound(ZVWATCHDOG_CLOSE, 500);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.args);
        make(std::string("-fifo 0 ") + c.args);
        start(c.mode);
        ASSERT_NE(x->from_engine.load(), nullptr);
        Capture cap;
        Loudness out;
        run((int64_t)c.good_blocks + 2, &out);
        std::vector<std::string> endings = run_endings(cap.lines());
        ASSERT_EQ(endings.size(), 1u) << "one report";
        if (c.watchdog)
            EXPECT_EQ(endings[0], kNotResponding);
        else
            EXPECT_NE(endings[0], kNotResponding) << "the stream's own failure is named";
        for (size_t b = 0; b < c.good_blocks; b++)
            EXPECT_GT(out.loud[b], 0) << "block " << b << " before the fault";
        EXPECT_TRUE(out.silent_from(c.good_blocks)) << "silent from the fault on";
        expect_run_ended(cap);
        destroy();
    }
}

namespace {

/* Holds the host's scheduler thread in a clock callback of its own until released,
   so that no delivery tick runs meanwhile. */
struct SchedulerHold {
    std::promise<void> entered, released;
    std::shared_future<void> go = released.get_future().share();
    void *clock = nullptr;

    static void held(SchedulerHold *h)
    {
        h->entered.set_value();
        h->go.wait();
    }
    void hold()
    {
        clock = clock_new(this, zv_tilde_method(held));
        ASSERT_NE(clock, nullptr);
        clock_delay(clock, 0);
        bounded("the scheduler's hold", [this] { entered.get_future().wait(); });
    }
    void release()
    {
        released.set_value();
        bounded("the scheduler going idle", [] { hostrt_clocks_wait_idle(); });
        freeobject((t_object *)clock);
        clock = nullptr;
    }
};

size_t count_prefix(const std::vector<std::string> &lines, const std::string &prefix)
{
    size_t n = 0;
    for (const std::string &l : lines)
        n += l.rfind(prefix, 0) == 0;
    return n;
}

} // namespace

TEST_F(FaultTest, CompleteMessagesReadBeforeTheRunEndsAreDelivered)
{
    /* the engine's last section holds a whole message and the start of another when
       the engine exits: the whole one is delivered, the cut one dropped, and not taken
       for the head of the next run's first message */
    for (const char *args : {"", "-ascii"}) {
        SCOPED_TRACE(args);
        make(std::string("-fifo 0 ") + args);
        start("cut 2");
        Capture cap;
        run(4);
        std::vector<std::string> lines = cap.lines();
        EXPECT_EQ(run_endings(lines).size(), 1u) << testing::PrintToString(lines);
        EXPECT_EQ(cap.count("out: anything whole 1"), 1u) << testing::PrintToString(lines);
        EXPECT_EQ(count_prefix(lines, "out: anything cut"), 0u) << "a message cut short";
        expect_run_ended(cap);
        start();
        run(1);
        EXPECT_EQ(cap.count("out: anything hello"), 1u) << testing::PrintToString(cap.lines());
        destroy();
    }

    /* answers read in earlier blocks, their delivery not yet due (the scheduler is
       busy, or behind a host running faster than real time) when the engine dies */
    for (const char *args : {"", "-ascii"}) {
        SCOPED_TRACE(std::string("scheduler held ") + args);
        make(std::string("-fifo 0 ") + args);
        start("crash-after 3");
        Capture cap;
        for (int k = 0; k < 10; k++)
            send(x, "ping", std::to_string(k));
        SchedulerHold sched;
        sched.hold();
        run_background(6);
        bounded("the audio run", [] { hostrt_audio_join(); });
        EXPECT_EQ(x->from_engine.load(), nullptr) << "the engine's crash ended the run";
        sched.release();
        std::vector<std::string> lines = cap.lines();
        EXPECT_EQ(run_endings(lines).size(), 1u) << testing::PrintToString(lines);
        for (int k = 0; k < 10; k++)
            EXPECT_EQ(cap.count("out: anything pong " + std::to_string(k)), 1u)
                << k << ": " << testing::PrintToString(lines);
        destroy();
    }
}

TEST_F(FaultTest, BrokenStreamsSayHowTheEngineEnded)
{
    struct Case {
        const char *mode;
        const char *line; /* after the run's one report; null for none */
    } cases[] = {
        {"exit-after 1", "post: zv~: engine exited with status 0"},
#ifdef _WIN32
        {"crash-after 1", "post: zv~: engine exited with status 9"}, /* TerminateProcess(9) */
#else
        {"crash-after 1", "post: zv~: engine ended by signal 9"},
#endif
        {"hang-after 1", nullptr}, /* the watchdog ended it: "not responding" says why */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        make("-fifo 0 -timeout 300");
        start(c.mode);
        Capture cap;
        run(3);
        std::vector<std::string> lines = cap.lines();
        ASSERT_EQ(run_endings(lines).size(), 1u) << testing::PrintToString(lines);
        std::vector<std::string> after;
        for (size_t i = 0; i < lines.size(); i++)
            if (ends_run(lines[i]))
                after.assign(lines.begin() + (long)i + 1, lines.end());
        EXPECT_EQ(after, c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
        destroy();
    }
}

TEST_F(FaultTest, GarbageEndsTheRunOnceThroughTheWatchdogOrTheStream)
{
    /* random bytes forever, never reading again: the host parses what it can
       (malformed audio, short frames, odd messages are reported as usual)
       until the engine's full input pipe blocks a write and the watchdog ends it */
    for (const char *args : {"", "-ascii"}) {
        SCOPED_TRACE(args);
        make(std::string("-fifo 0 ") + args);
        start("garbage 1");
        Capture cap;
        Loudness out;
        run_background(100000, &out);
        ASSERT_TRUE(eventually([this] { return x->from_engine.load() == nullptr; }))
            << "the run never ended";
        join();
        std::vector<std::string> endings = run_endings(cap.lines());
        EXPECT_EQ(endings.size(), 1u) << "one report";
        EXPECT_GT(out.loud[0], 0);
        EXPECT_EQ(out.loud.back(), 0);
        expect_run_ended(cap);
        destroy();
    }
}

TEST_F(FaultTest, KilledMidBlockIsTheStreamsEndNotTheWatchdogs)
{
    struct Case {
        const char *mode;
        int64_t kill_after; /* blocks done before the kill */
    } cases[] = {
        {"hang-after 2", 2}, /* killed while the host waits in its third block */
        {"", 20},            /* killed wherever the exchange happens to be */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        make("-fifo 0 -timeout 0"); /* only the kill ends it */
        start(c.mode);
        Capture cap;
        Loudness out;
        run_background(c.kill_after + 2000, &out);
        ASSERT_TRUE(eventually([&] { return hostrt_audio_blocks_done() >= c.kill_after; }));
        ASSERT_EQ(zvproc_kill(pid), 0);
        join();
        std::vector<std::string> endings = run_endings(cap.lines());
        ASSERT_EQ(endings.size(), 1u);
        EXPECT_NE(endings[0], kNotResponding);
        EXPECT_EQ(out.loud.back(), 0);
        expect_run_ended(cap);
        destroy();
    }
}

/* ---- faults at start and close -------------------------------------------------- */

TEST_F(FaultTest, StartFaults)
{
#ifdef _WIN32
    const char *const kKilled = "post: zv~: engine exited with status 9"; /* TerminateProcess(9) */
#else
    const char *const kKilled = "post: zv~: engine ended by signal 9";
#endif
    /* an engine that never completes its opening section is a failed start: the
       watchdog's when it hangs, the stream's end with how it ended when it ends */
    struct Case {
        const char *mode;
        const char *args;
        std::vector<std::string> lines;
    } cases[] = {
        {"exit-start",
         "",
         {"error: zv~: subprocess exited", "post: zv~: engine exited with status 0"}},
        {"exit-start",
         "-ascii",
         {"error: zv~: subprocess exited", "post: zv~: engine exited with status 0"}},
        {"crash-start", "", {"error: zv~: subprocess exited", kKilled}},
        {"hang-start", "", {kNotResponding}},
        {"hang-start", "-ascii", {kNotResponding}},
        {"half-start", "", {kNotResponding}},
        {"half-start", "-ascii", {kNotResponding}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.args);
        make(std::string("-fifo 2 -starttimeout 2000 ") + c.args);
        Capture cap;
        start(c.mode);
        std::vector<std::string> want = c.lines;
        want.push_back("post: zv~ startup failed");
        EXPECT_EQ(cap.lines(), want);
        EXPECT_EQ(zvbinbuf_getnatom(x->pending), 0) << "the half section is dropped";
        EXPECT_EQ(x->stats.starts, 0);
        EXPECT_EQ(x->stats.start_failures, 1);
        expect_run_ended(cap);
        for (const std::string &l : cap.lines())
            EXPECT_NE(l.rfind("out:", 0), 0u) << "nothing of a failed start is delivered: " << l;
        destroy();
    }
}

TEST_F(FaultTest, EngineThatStaysAfterItsInputEndsIsEndedAtClose)
{
    enum How { STOP, RESTART, FREE };
    struct Case {
        const char *what;
        How how;
    } cases[] = {{"stop", STOP}, {"start again", RESTART}, {"free", FREE}};
    zvwatchdog_set_bound(ZVWATCHDOG_CLOSE, 500);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        make("-fifo 0");
        start("linger");
        run(2);
        Capture cap;
        intptr_t first = pid;
        if (c.how == STOP)
            stop();
        else if (c.how == RESTART)
            start("linger");
        else
            destroy();
        EXPECT_EQ(cap.count(kNotResponding), 1u);
        EXPECT_TRUE(reaped(first));
        if (x) {
            if (c.how == RESTART) {
                EXPECT_NE(x->from_engine.load(), nullptr) << "the new engine runs";
            }
            destroy();
        }
    }
}

TEST_F(FaultTest, EngineChildrenEndWithTheirEngine)
{
    /* the engine starts a child that holds its input and output and sleeps: only
       ending the whole tree lets the waits meet the end of the stream */
    enum How { START, BLOCK, STOP };
    struct Case {
        const char *mode;
        How how;
    } cases[] = {
        {"orphan hang-start", START},   /* the start's bound */
        {"orphan hang-after 1", BLOCK}, /* a block's bound */
        {"orphan", STOP},               /* a healthy run stopped */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        std::remove(tree.path("bin/pids.txt").c_str());
        /* a start's bound long enough for the child to have started before it ends the
           tree (a process start under Wine can take longer than 300 ms) */
        make(c.how == START ? "-fifo 0 -timeout 300 -starttimeout 3000"
                            : "-fifo 0 -timeout 300 -starttimeout 300");
        Capture cap;
        start(c.mode);
        if (c.how == START) {
            EXPECT_EQ(cap.lines(),
                      (std::vector<std::string>{kNotResponding, "post: zv~ startup failed"}));
        } else {
            ASSERT_NE(x->from_engine.load(), nullptr);
            /* the child may take a while to start (Windows): it must be there to be ended */
            ASSERT_TRUE(eventually([this] { return engine_pids(tree).size() >= 2; }));
            run(c.how == BLOCK ? 3 : 1);
            if (c.how == STOP)
                stop();
            EXPECT_EQ(cap.count(kNotResponding), c.how == BLOCK ? 1u : 0u);
        }
        EXPECT_EQ(x->from_engine.load(), nullptr);
        std::vector<long> pids = engine_pids(tree);
        EXPECT_GE(pids.size(), 2u) << "the engine and its child both ran";
        for (long p : pids)
            EXPECT_TRUE(eventually([p] { return process_gone(p); })) << p << " is left running";
        destroy();
    }
}

TEST_F(FaultTest, FramesLargerThanThePipeRunAtEveryFifo)
{
    /* Every frame the object has written and the engine not yet read must fit in the
       engine's input pipe, or both sides wait for each other: the object to write its
       frame, the engine to write the answers it queued for the priming frames. A
       start primes as many frames as that pipe holds, fifo at most, says so once when
       that is fewer, and the output comes that many blocks late. The engine library's
       4096 channels make a 1.3 MB binary frame; a POSIX system caps a pipe at 1 MiB
       for a process without the right to more. */
    struct Case {
        int ins, outs, fifo;
        const char *args;
    } cases[] = {
        {4096, 4096, 1, ""}, {4096, 4096, 5, ""},
        {4096, 4096, 0, ""}, {4096, 4096, 1, "-ascii"},
        {4096, 2, 5, ""},    {2, 4096, 5, ""},
        {2, 2, 5, ""},       {2, 2, 2147483647, ""}, /* far more than any pipe holds */
    };
    for (const Case &c : cases) {
        std::string box = "-ninsig " + std::to_string(c.ins) + " -noutsig " +
                          std::to_string(c.outs) + " -fifo " + std::to_string(c.fifo) + " " +
                          c.args;
        SCOPED_TRACE(box);
        make(box);
        Capture cap;
        start();
        ASSERT_NE(x->from_engine.load(), nullptr) << testing::PrintToString(cap.lines());
        int32_t primed = x->primed.load();
        EXPECT_GE(primed, 0);
        EXPECT_LE(primed, c.fifo);
        if (c.ins <= 2 && c.fifo <= 5) {
            EXPECT_EQ(primed, c.fifo) << "small frames: the pipe holds them all";
        }
        const int64_t blocks = 8;
        Loudness out;
        run(blocks, &out);
        std::vector<std::string> lines = console_lines(cap.lines());
        EXPECT_TRUE(run_endings(lines).empty()) << testing::PrintToString(lines);
        std::vector<std::string> expected;
        if (primed < c.fifo)
            expected.push_back("post: zv~: warning: pipe holds "); /* one, naming the fifo used */
        ASSERT_EQ(lines.size(), expected.size()) << testing::PrintToString(lines);
        if (primed < c.fifo) {
            EXPECT_EQ(lines[0].rfind(expected[0], 0), 0u) << lines[0];
            std::string tail =
                ": fifo " + std::to_string(primed) + " used instead of " + std::to_string(c.fifo);
            EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail) << lines[0];
        }
        /* the latency is what was primed: the answers to the priming frames are silent */
        ASSERT_EQ(out.loud.size(), (size_t)blocks);
        for (int64_t b = 0; b < blocks; b++)
            EXPECT_EQ(out.loud[(size_t)b] > 0, b >= primed) << "block " << b;
        stop();
        destroy();
    }
}

TEST_F(FaultTest, BoundsAPatchSets)
{
    /* a healthy engine slower than a default bound runs when the patch allows it */
    struct Case {
        const char *mode;
        const char *box;
        const char *message; /* "zv~ ..." before the start, when not null */
        bool ended;
    } cases[] = {
        {"slow 1300", "", nullptr, true}, /* the block bound's default is 1 s */
        {"slow 1300", "-timeout 4000", nullptr, false},
        {"slow 1300", "-timeout 0", nullptr, false},
        {"slow 1300", "-timeout 200", "timeout 4000", false},
        {"hang-start", "", "timeout 1000 200", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " / " + c.box);
        make(std::string("-fifo 0 ") + c.box);
        if (c.message)
            send(x, "zv~", c.message);
        Capture cap;
        start(c.mode);
        if (x->from_engine.load())
            run(1);
        EXPECT_EQ(cap.count(kNotResponding), c.ended ? 1u : 0u);
        EXPECT_EQ(x->from_engine.load() == nullptr, c.ended);
        destroy();
    }
}

TEST_F(FaultTest, BoundsUnderAMillisecondStillEndAHungEngine)
{
    /* a bound under 1 ms is 1 ms and a negative one the default: neither is "no limit" */
    struct Case {
        const char *box;     /* creation arguments after -fifo 0 */
        const char *message; /* then "zv~ ..." when not null */
    } cases[] = {
        {"", "timeout 0.5"},        {"-timeout 0.9", nullptr}, {"@timeout 0.9", nullptr},
        {"-timeout -0.5", nullptr}, {"", "timeout -0.5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.box) + " / " + (c.message ? c.message : ""));
        make(std::string("-fifo 0 ") + c.box);
        if (c.message)
            send(x, "zv~", c.message);
        start("hang-after 3");
        ASSERT_NE(x->from_engine.load(), nullptr);
        Capture cap;
        run(10);
        EXPECT_EQ(run_endings(cap.lines()), std::vector<std::string>{kNotResponding});
        expect_run_ended(cap);
        destroy();
    }
}

TEST_F(FaultTest, AnEngineThatEndedReadsAsOneTextWhateverTheTiming)
{
    /* the engine's end shows as the end of its output or as a write it no longer
       reads, depending on when the block meets it: the report is the same */
    struct Case {
        const char *args;
        const char *mode;
    } cases[] = {
        {"-fifo 0", "exit-after 1"},        {"-fifo 0", "crash-after 1"},
        {"-fifo 5", "exit-after 2"}, /* gone during the start: the first write fails */
        {"-fifo 5 -ascii", "exit-after 2"}, {"-fifo 3", "crash-after 0"},
    };
    for (const Case &c : cases) {
        for (int round = 0; round < 5; round++) {
            SCOPED_TRACE(std::string(c.args) + " " + c.mode + " #" + std::to_string(round));
            make(c.args);
            start(c.mode);
            ASSERT_NE(x->from_engine.load(), nullptr);
            if (round % 2) /* let it end before the first block */
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            Capture cap;
            run(8);
            EXPECT_EQ(run_endings(cap.lines()),
                      std::vector<std::string>{"error: zv~: subprocess exited"});
            expect_run_ended(cap);
            destroy();
        }
    }
}

TEST_F(FaultTest, AnEngineThatAnswersAFrameTwiceIsToldWhereTheObjectSeesIt)
{
#if defined(_WIN32) && defined(_UCRT)
    GTEST_SKIP() << "the C library does not show what its read buffer holds";
#else
    /* with every frame answered, bytes already read are an answer nobody asked for */
    for (const char *args : {"-fifo 0", "-fifo 0 -ascii"}) {
        SCOPED_TRACE(args);
        make(args);
        start("twice 2");
        Capture cap;
        Loudness out;
        run(6, &out);
        EXPECT_EQ(run_endings(cap.lines()),
                  std::vector<std::string>{
                      "error: zv~: the engine answered more frames than it was sent"});
        EXPECT_EQ(x->stats.run_failures, 1);
        EXPECT_GT(out.loud[2], 0) << "the block it answered twice has its answer";
        EXPECT_TRUE(out.silent_from(3));
        expect_run_ended(cap);
        destroy();
    }
#endif
}

TEST_F(FaultTest, ForwardingToABusyEngineWaitsForTheStartsBound)
{
    /* audio off, the engine reads nothing for 2 s while messages fill its input pipe:
       a forwarded write may wait as long as a start */
    make("-fifo 0");
    start("busy 2000");
    Capture cap;
    bounded("forwarding", [this] {
        for (int i = 0; i < 30000; i++) {
            t_atom a = lng(i);
            hostrt_object_send((t_object *)x, gensym("quiet"), 1, &a);
        }
    });
    EXPECT_EQ(cap.lines(), std::vector<std::string>{});
    EXPECT_NE(x->to_engine.load(), nullptr) << "the busy engine was ended";
}

/* ---- load ----------------------------------------------------------------------- */

TEST_F(FaultTest, HugeSectionsFinishAndKeepToTheOutletsCount)
{
    struct Case {
        const char *mode;
        const char *args;
        bool may_be_ended; /* a host too slow to take it within the block bound ends it */
    } cases[] = {
        {"bigsection 40000", "", false},
        {"bigsection 40000", "-ascii", false},
        {"bigsection", "", true}, /* 2000000 numbers: a 10 MB section */
    };
    std::string want = "out: anything big";
    for (int k = 0; k < 32766; k++) /* the selector and 32766 arguments: 32767 atoms */
        want += " " + std::to_string(k & 0xff);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.args);
        /* the section is host work, not the engine's silence: slow builds take long */
        bool may_be_ended = c.may_be_ended;
        make(std::string(c.may_be_ended ? "-fifo 0 " : "-fifo 0 -timeout 0 ") + c.args);
        start(c.mode);
        Capture cap;
        Loudness out;
        run(1, &out);
        std::vector<std::string> lines = cap.lines();
        ASSERT_EQ(lines.size(), 1u);
        if (may_be_ended && lines[0] == kNotResponding) {
            expect_run_ended(cap);
        } else {
            EXPECT_TRUE(lines[0] == want) << lines[0].substr(0, 80) << "... of " << lines[0].size();
            EXPECT_GT(out.loud[0], 0);
            EXPECT_NE(x->from_engine.load(), nullptr) << "a big answer is no fault";
        }
        destroy();
    }
}

TEST_F(FaultTest, HundredThousandMessagesWhileAudioIsOffAllArrive)
{
    const int kMessages = 100000;
    for (const char *args : {"", "-ascii"}) {
        SCOPED_TRACE(args);
        /* the block that brings the 100000 answers is host work, not the engine's silence */
        make(std::string("-fifo 0 -timeout 0 ") + args);
        start();
        Capture cap;
        bounded("forwarding", [this] {
            for (int i = 0; i < kMessages; i++) {
                t_atom a = lng(i);
                hostrt_object_send((t_object *)x, gensym("ping"), 1, &a);
            }
        });
        run(2);
        std::vector<std::string> lines = cap.lines();
        ASSERT_EQ(lines.size(), (size_t)kMessages);
        for (int i = 0; i < kMessages; i++)
            ASSERT_EQ(lines[(size_t)i], "out: anything pong " + std::to_string(i));
        EXPECT_NE(x->from_engine.load(), nullptr);
        destroy();
    }
}

TEST_F(FaultTest, ForwardingToAnEngineThatStoppedReadingIsBounded)
{
    /* audio is off and the engine reads nothing: the pipe fills and a write blocks
       for as long as the start's bound */
    for (const char *args : {"", "-ascii"}) {
        SCOPED_TRACE(args);
        make(std::string("-starttimeout 300 ") + args);
        start("deaf");
        Capture cap;
        bounded("forwarding", [this] {
            for (int i = 0; i < 100000 && x->to_engine.load(); i++) {
                t_atom a = lng(i);
                hostrt_object_send((t_object *)x, gensym("ping"), 1, &a);
            }
        });
        EXPECT_EQ(run_endings(cap.lines()),
                  (std::vector<std::string>{"error: zv~: subprocess not responding"}));
        EXPECT_EQ(x->to_engine.load(), nullptr) << "the run ended";
        EXPECT_TRUE(reaped(pid));
        destroy();
    }
}

TEST_F(FaultTest, StartStop500TimesWhileBlocksRun)
{
    make("-fifo 1");
    std::vector<intptr_t> pids;
    Capture cap;
    for (int i = 0; i < 500; i++) {
        start();
        ASSERT_NE(x->from_engine.load(), nullptr)
            << "start " << i << ": " << testing::PrintToString(console_lines(cap.lines()));
        pids.push_back(pid);
        t_atom a = lng(i);
        hostrt_object_send((t_object *)x, gensym("ping"), 1, &a);
        run_background(3); /* the stop below races these blocks */
        stop();
        join();
    }
    for (const std::string &l : cap.lines())
        ASSERT_EQ(l.rfind("out: anything ", 0), 0u) << "only messages, no report: " << l;
    for (intptr_t p : pids)
        ASSERT_TRUE(reaped(p)) << p;
}

/* ---- the object destroyed mid-block ----------------------------------------------- */

TEST_F(FaultTest, DestroyedWhileTheEngineIsMidBlock)
{
    struct Case {
        const char *mode;
        std::vector<std::string> lines; /* reported by the free */
    } cases[] = {
        {"slow 200", {}},                   /* the block ends with the engine's answer */
        {"hang-after 1", {kNotResponding}}, /* the block ends when the watchdog ends it */
    };
    zvwatchdog_set_bound(ZVWATCHDOG_BLOCK, 500);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        make("-fifo 0");
        start(c.mode);
        Capture cap;
        run_background(4);
        ASSERT_TRUE(eventually([] { return hostrt_audio_blocks_done() >= 1; }));
        destroy(); /* while block 1 waits for the engine */
        join();
        std::vector<std::string> endings = run_endings(cap.lines());
        EXPECT_EQ(endings, c.lines);
        EXPECT_TRUE(reaped(pid));
    }
}
