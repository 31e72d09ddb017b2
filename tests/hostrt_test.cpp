/* Host runtime: the tracked allocator and its faults, symbols, clocks on the
   scheduler thread, the global critical section, audio runs, class and message
   dispatch, outlets and the console. */
#include <gtest/gtest.h>

#include <limits.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bounded.h"
#include "hostrt.h"
#include "testsupport.h"

namespace {

// Goes through void (*)(void), the form compilers accept as a generic function pointer, so casting
// between unlike signatures raises no warning. The result has to be called with the arguments the
// original function takes; the cast checks none of that.
template <typename F> method as_method(F f)
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)(void)>(f));
}

// Writes lowercase hex after "0x" by hand because the form of %p is left to the C library, while
// the fault lines are compared as exact strings. Address 0xab0 gives "0xab0", without padding.
std::string ptr_text(const void *p)
{
    char buf[64];
    snprintf(buf, sizeof buf, "0x%llx", (unsigned long long)(uintptr_t)p);
    return buf;
}

/* A gate a callback can wait at until the test opens it. */
class Latch {
  public:
    // The gate stays open for good: open_ is not set back anywhere, so a wait that starts after
    // this returns at once, and opening twice does no harm.
    void open()
    {
        std::lock_guard<std::mutex> lock(mu_);
        open_ = true;
        cv_.notify_all();
    }
    // The predicate covers both a spurious wakeup and a gate opened before the wait began. False
    // means the timeout passed with the gate still shut, so a callback that does not come fails
    // its test after ten seconds instead of hanging it.
    bool wait(int timeout_ms = 10000)
    {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return open_; });
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
};

/* Every test starts with the runtime up, a capture of its console and outlets,
   and checks that the allocator's books balance at the end. */
class Hostrt : public ::testing::Test {
  protected:
    // The allocator's counters carry on from test to test, so their values are noted here and
    // TearDown compares against them. They are read before the capture exists, and TearDown drops
    // the capture before it compares, so both readings see the same state.
    void SetUp() override
    {
        zvtest::ensure_runtime();
        held_ = hostrt_alloc_held();
        faults_ = hostrt_alloc_faults();
        cap_ = std::make_unique<zvtest::Capture>();
    }
    void TearDown() override
    {
        // A test that ended early may have left a refusal armed; without this it would strike a
        // request in a later test.
        hostrt_alloc_fail_nth(0);
        cap_.reset();
        EXPECT_EQ(hostrt_alloc_held(), held_) << "blocks leaked";
        EXPECT_EQ(hostrt_alloc_faults(), faults_ + expected_faults_);
    }
    std::vector<std::string> lines() const { return cap_->lines(); }

    long held_ = 0;
    long faults_ = 0;
    // A test that provokes faults on purpose must add their number here, or TearDown's comparison
    // fails.
    long expected_faults_ = 0;
    std::unique_ptr<zvtest::Capture> cap_;
};

/* ---- allocator ------------------------------------------------------------- */

void fill_pattern(char *p, size_t n)
{
    // Byte i holds i * 7 + 1 cut to a char: 1, 8, 15, and 4 at i = 37, where the sum is 260. As 7
    // is odd the values repeat only after 256 bytes, so contents moved by a few bytes are noticed.
    for (size_t i = 0; i < n; i++)
        p[i] = (char)(i * 7 + 1);
}

// Recomputes fill_pattern's bytes from the same formula, so the two must change together. With n =
// 0 it is true without reading p.
bool has_pattern(const char *p, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (p[i] != (char)(i * 7 + 1))
            return false;
    return true;
}

// One misuse of the allocator. The function is a plain pointer, which a lambda converts to only
// while it captures nothing; what a case needs must come in through the three arguments.
struct FaultCase {
    const char *name;
    /* makes the bad call on a held 24-byte block (or a freed one, or a stranger);
       returns the fault line expected */
    std::string (*bad_call)(char *held, char *freed, char *stranger);
};

const FaultCase kFaults[] = {
    {"free with a smaller size",
     [](char *h, char *, char *) {
         t_freebytes(h, 16);
         return "host: t_freebytes: block " + ptr_text(h) + " has 24 bytes, freed as 16";
     }},
    {"free with a larger size",
     [](char *h, char *, char *) {
         t_freebytes(h, 25);
         return "host: t_freebytes: block " + ptr_text(h) + " has 24 bytes, freed as 25";
     }},
    {"resize with a wrong old size",
     [](char *h, char *, char *) {
         // The refused resize hands back null, and the caller still owns h at its old 24 bytes;
         // the test checks the contents and frees it afterwards.
         EXPECT_EQ(t_resizebytes(h, 8, 48), nullptr);
         return "host: t_resizebytes: block " + ptr_text(h) + " has 24 bytes, resized as 8";
     }},
    {"double free",
     [](char *, char *f, char *) {
         // The size is the right one, so the second free is the single thing wrong with the call.
         t_freebytes(f, 24);
         return "host: t_freebytes: block " + ptr_text(f) + " already freed";
     }},
    {"resize of a freed block",
     [](char *, char *f, char *) {
         EXPECT_EQ(t_resizebytes(f, 24, 48), nullptr);
         return "host: t_resizebytes: block " + ptr_text(f) + " already freed";
     }},
    {"free of a block from elsewhere",
     [](char *, char *, char *s) {
         // The address belongs to a static array, which did not come from t_getbytes. The expected
         // line names no size, since there is no recorded one to compare with.
         t_freebytes(s, 4);
         return "host: t_freebytes: unknown block " + ptr_text(s);
     }},
};

TEST_F(Hostrt, AllocatorReportsBadCallsAndKeepsBlocks)
{
    // Static storage gives a valid address that the allocator has not handed out.
    static char stranger[32];
    for (const FaultCase &c : kFaults) {
        SCOPED_TRACE(c.name);
        char *held = (char *)t_getbytes(24);
        char *freed = (char *)t_getbytes(24);
        /* keep freed's address from being handed out again during the case */
        t_freebytes(freed, 24);
        ASSERT_NE(held, nullptr);
        fill_pattern(held, 24);
        // Read after both blocks are made and one is freed, so the differences checked below come
        // from the bad call alone.
        long faults = hostrt_alloc_faults();
        long blocks = hostrt_alloc_held();
        cap_->clear();

        std::string expected = c.bad_call(held, freed, stranger);

        EXPECT_EQ(hostrt_alloc_faults(), faults + 1);
        EXPECT_EQ(lines(), std::vector<std::string>{expected});
        // A refused free must not lower the count of held blocks, nor a refused resize raise it.
        EXPECT_EQ(hostrt_alloc_held(), blocks);
        EXPECT_TRUE(has_pattern(held, 24)) << "the bad call touched the block";
        t_freebytes(held, 24); /* still a valid block of its real size */
        EXPECT_EQ(hostrt_alloc_faults(), faults + 1);
        // TearDown allows for these faults; after the six cases the total is 6.
        expected_faults_++;
    }
}

// A request for no bytes still yields a block of its own: not null, different from the next one,
// counted as held, and in need of a free with size 0.
TEST_F(Hostrt, GetbytesZeroGivesUniqueBlocks)
{
    char *a = (char *)t_getbytes(0);
    char *b = (char *)t_getbytes(0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(hostrt_alloc_held(), held_ + 2);
    t_freebytes(a, 0);
    t_freebytes(b, 0);
}

// Getting, resizing and freeing add one call each, so the three lines between the readings make 3.
// The difference is compared because earlier tests have already raised the counter.
TEST_F(Hostrt, AllocatorCountsEveryCall)
{
    int64_t calls = hostrt_alloc_calls();
    char *p = (char *)t_getbytes(8);
    p = (char *)t_resizebytes(p, 8, 16);
    t_freebytes(p, 16);
    EXPECT_EQ(hostrt_alloc_calls(), calls + 3);
}

struct ResizeCase {
    long from, to;
};

TEST_F(Hostrt, ResizeKeepsContentsUpToTheSmallerSize)
{
    // Covers growing, shrinking, an unchanged size, and zero at either end. For 24 to 100 the
    // first 24 bytes must survive, for 100 to 24 also 24, and for 0 to 40 there is nothing to
    // compare.
    const ResizeCase cases[] = {{24, 100}, {100, 24}, {24, 24}, {24, 0}, {0, 40}, {1, 4096}};
    for (const ResizeCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        char *p = (char *)t_getbytes(c.from);
        ASSERT_NE(p, nullptr);
        fill_pattern(p, c.from);
        char *q = (char *)t_resizebytes(p, c.from, c.to);
        ASSERT_NE(q, nullptr);
        EXPECT_TRUE(has_pattern(q, c.from < c.to ? c.from : c.to));
        // Writing through to c.to lets a memory checker catch a block that is shorter than asked
        // for. The pattern has been checked by now, so wiping it loses nothing.
        memset(q, 0, c.to); /* the whole new size is writable */
        t_freebytes(q, c.to);
    }
}

TEST_F(Hostrt, FailNthRefusesThatRequestOnce)
{
    for (long n = 1; n <= 4; n++) {
        SCOPED_TRACE("n = " + std::to_string(n));
        char *keep = (char *)t_getbytes(16);
        ASSERT_NE(keep, nullptr);
        fill_pattern(keep, 16);
        // Armed after keep is allocated, so that request does not use up one of the n.
        hostrt_alloc_fail_nth(n);
        std::vector<bool> refused;
        for (int i = 1; i <= 6; i++) {
            // Mixing the two kinds shows that new blocks and resizes share one countdown and that
            // frees stay out of it. With n = 3, requests 1 and 2 pass and the third, a new block,
            // is refused; had the free after request 1 counted, the refusal would have hit request
            // 2.
            if (i % 2) { /* odd requests: a new block; even: move keep */
                char *p = (char *)t_getbytes(8);
                refused.push_back(p == nullptr);
                if (p)
                    t_freebytes(p, 8);
            } else {
                char *q = (char *)t_resizebytes(keep, 16, 16);
                refused.push_back(q == nullptr);
                // keep changes only when the resize succeeded. Taking a null here would lose the
                // old block, which is still held, and show up as a leak in TearDown.
                if (q)
                    keep = q;
            }
            /* a refused resize leaves the old block as it was */
            EXPECT_TRUE(has_pattern(keep, 16));
        }
        // Exactly one refusal is expected, at index n - 1. The requests after it succeed, so the
        // setting wears off once it has struck.
        std::vector<bool> expected(6, false);
        expected[(size_t)n - 1] = true;
        EXPECT_EQ(refused, expected);
        t_freebytes(keep, 16);
    }
}

TEST_F(Hostrt, FailNthZeroDisarms)
{
    hostrt_alloc_fail_nth(2);
    hostrt_alloc_fail_nth(0);
    // Three requests run past the second one, where the withdrawn refusal would have struck.
    for (int i = 0; i < 3; i++) {
        char *p = (char *)t_getbytes(4);
        EXPECT_NE(p, nullptr);
        t_freebytes(p, 4);
    }
}

TEST_F(Hostrt, FreeOfNullWithNoSizeIsNothing)
{
    // Null with size 0 is accepted quietly: no console line here, and TearDown would notice a
    // counted fault.
    t_freebytes(nullptr, 0);
    EXPECT_TRUE(lines().empty());
}

/* ---- symbols --------------------------------------------------------------- */

TEST_F(Hostrt, GensymGivesOnePointerPerTextAcrossThreads)
{
    // The table gets its full size before the threads start and each thread writes its own row, so
    // the writes need no lock. The rows are read after the joins.
    const int kThreads = 8, kNames = 300;
    std::vector<std::vector<t_symbol *>> seen(kThreads, std::vector<t_symbol *>(kNames));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kNames; i++) {
                // 7 and 300 share no factor, so as i runs from 0 to 299, k takes each value once
                // and the row is filled completely. Thread 1 starts 13, 20, 27, while thread 0
                // starts 0, 7, 14.
                int k = (i * 7 + t * 13) % kNames; /* each thread in its own order */
                seen[(size_t)t][(size_t)k] = gensym(("hostrt-sym-" + std::to_string(k)).c_str());
            }
        });
    for (std::thread &th : threads)
        th.join();
    for (int i = 0; i < kNames; i++) {
        std::string text = "hostrt-sym-" + std::to_string(i);
        // Asked again after the threads are gone, the same text must give the pointer each of them
        // received.
        t_symbol *s = gensym(text.c_str());
        EXPECT_STREQ(s->s_name, text.c_str());
        for (int t = 0; t < kThreads; t++)
            ASSERT_EQ(seen[(size_t)t][(size_t)i], s) << text;
    }
    // One text is a prefix of the other, so a comparison that stopped at the shorter length would
    // confuse them.
    EXPECT_NE(gensym("hostrt-sym-1"), gensym("hostrt-sym-10"));
    EXPECT_STREQ(gensym("")->s_name, "");
}

/* ---- clocks ---------------------------------------------------------------- */

/* A clock's owner: counts its callbacks and where they ran; optionally waits at
   a latch, sets itself again, or frees its own clock. */
struct Ticker {
    void *clock = nullptr;
    std::atomic<int> calls{0};
    // A plain field: it is written before started opens, and the latch's mutex makes it visible to
    // a test that has waited on started.
    std::thread::id thread;
    Latch *hold = nullptr; /* wait here during the callback */
    Latch started;         /* opened when a callback begins */
    int again = 0;         /* callbacks that set the clock again */
    bool free_self = false;
    std::atomic<bool> finished{false}; /* the last callback has returned */

    // Runs on the scheduler thread. started opens before the optional wait and before calls is
    // raised, so a test that has only seen started must also wait for idle before it reads calls.
    static void tick(Ticker *t)
    {
        // Cleared on entry because a clock that sets itself again comes through here more than
        // once; true therefore means the latest callback got to its end.
        t->finished = false;
        t->thread = std::this_thread::get_id();
        t->started.open();
        if (t->hold)
            t->hold->wait();
        // n is this call's number. With again = 2, calls 1 and 2 set the clock once more and call
        // 3 does not, three in all.
        int n = ++t->calls;
        if (n <= t->again)
            clock_delay(t->clock, 0);
        if (t->free_self) {
            freeobject((t_object *)t->clock);
            // Cleared so that the destructor does not free the same clock a second time.
            t->clock = nullptr;
        }
        t->finished = true;
    }
    // The clock keeps this address as its owner and passes it to tick, so a Ticker must stay where
    // it was built as long as its clock lives.
    Ticker() { clock = clock_new(this, as_method(tick)); }
    // Frees the clock unless a callback or a test has done so and set the pointer to null. A latch
    // named by hold must outlive the Ticker, since a callback may still be waiting at it.
    ~Ticker()
    {
        if (clock)
            freeobject((t_object *)clock);
    }
};

/* Runs a callback that holds the single scheduler thread until release. */
class SchedulerHeld {
  public:
    // Returns once the blocker's callback is running. From then on a clock set by the test stays
    // pending, because the single scheduler thread is busy; the hold lasts ten seconds at the
    // longest, the latch's default timeout.
    SchedulerHeld()
    {
        blocker_.hold = &latch_;
        clock_delay(blocker_.clock, 0);
        EXPECT_TRUE(blocker_.started.wait());
    }
    ~SchedulerHeld() { release(); }
    // Opens the gate and then waits until the clocks set meanwhile have run. The destructor calls
    // it too; a second call finds the gate open and merely waits for idle.
    void release()
    {
        latch_.open();
        hostrt_clocks_wait_idle();
    }

  private:
    // Declared before blocker_, so it is destroyed after it: the blocker's callback uses this
    // latch.
    Latch latch_;
    Ticker blocker_;
};

struct HookLog {
    std::mutex mu;
    std::vector<t_object *> owners;
    // Called with the context given at registration. The mutex is needed because clocks run on the
    // scheduler thread while the test reads the list on its own.
    static void on_clock(void *ctx, t_object *owner)
    {
        auto *log = static_cast<HookLog *>(ctx);
        std::lock_guard<std::mutex> lock(log->mu);
        log->owners.push_back(owner);
    }
};

TEST_F(Hostrt, ClockRunsOnTheSchedulerThreadAfterTheHook)
{
    HookLog log;
    hostrt_set_clock_hook(HookLog::on_clock, &log);
    Ticker t;
    int64_t before = hostrt_clock_deliveries();
    clock_delay(t.clock, 0);
    ASSERT_TRUE(t.started.wait());
    // started opens at the beginning of the callback. Waiting for idle ensures that calls has been
    // raised and that the hook is not in use when it is taken away below.
    hostrt_clocks_wait_idle();
    hostrt_set_clock_hook(nullptr, nullptr);
    EXPECT_EQ(t.calls.load(), 1);
    EXPECT_NE(t.thread, std::this_thread::get_id());
    // The counter belongs to the whole process, so the test asks for at least one more delivery
    // and leaves the exact count to t.calls.
    EXPECT_GE(hostrt_clock_deliveries(), before + 1);
    std::lock_guard<std::mutex> lock(log.mu);
    EXPECT_EQ(log.owners, std::vector<t_object *>{(t_object *)&t});
}

TEST_F(Hostrt, ClockWithDelayWaitsAtLeastThatLong)
{
    Ticker t;
    // Read before the clock is set, so the measured time includes the full delay. There is no
    // upper limit to check, as a busy machine may run the clock late.
    auto t0 = std::chrono::steady_clock::now();
    clock_delay(t.clock, 50);
    ASSERT_TRUE(t.started.wait());
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));
    hostrt_clocks_wait_idle();
}

struct RescheduleCase {
    long first, second;
};

TEST_F(Hostrt, ClockSetAgainWhilePendingRunsOnceAtTheNewTime)
{
    // The pair 60000 then 0 shows that the new time replaces the old one: with the first kept, the
    // wait on started would give up after ten seconds. 0 then 0 shows that two settings do not
    // make two calls.
    const RescheduleCase cases[] = {{0, 0}, {60000, 0}, {0, 5}};
    for (const RescheduleCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
        Ticker t;
        {
            SchedulerHeld held; /* both sets land while the clock is pending */
            clock_delay(t.clock, c.first);
            clock_delay(t.clock, c.second);
        }
        ASSERT_TRUE(t.started.wait());
        hostrt_clocks_wait_idle();
        EXPECT_EQ(t.calls.load(), 1);
    }
}

TEST_F(Hostrt, ClockCallbackMaySetItsClockAgain)
{
    Ticker t;
    t.again = 2;
    clock_delay(t.clock, 0);
    // Waiting for idle has to cover clocks set from inside a callback as well, or the count below
    // could be read after one call instead of three.
    hostrt_clocks_wait_idle();
    EXPECT_EQ(t.calls.load(), 3);
}

TEST_F(Hostrt, FreeobjectCancelsAPendingClock)
{
    auto t = std::make_unique<Ticker>();
    Ticker *raw = t.get();
    {
        // With the scheduler busy, the clock is certain to be still pending when it is freed.
        // Leaving the block lets the scheduler go on, and a callback that had not been cancelled
        // would then be counted.
        SchedulerHeld held;
        clock_delay(raw->clock, 0);
        freeobject((t_object *)raw->clock);
        raw->clock = nullptr;
    }
    EXPECT_EQ(raw->calls.load(), 0);
}

TEST_F(Hostrt, FreeobjectWaitsForTheRunningCallback)
{
    // Declared before the Ticker so that it outlives it.
    Latch hold;
    Ticker t;
    t.hold = &hold;
    clock_delay(t.clock, 0);
    ASSERT_TRUE(t.started.wait());
    std::atomic<bool> done_when_freed{false};
    std::thread freer([&] {
        freeobject((t_object *)t.clock);
        // Reads finished straight after freeobject returns: it is true only if the callback had
        // reached its end by then.
        done_when_freed = t.finished.load();
    });
    hostrt_sleep_ms(50); /* lets the freer reach freeobject first, as a rule */
    hold.open();
    freer.join();
    // The freer thread has already freed the clock; the destructor must not do it again.
    t.clock = nullptr;
    EXPECT_TRUE(done_when_freed.load()) << "freeobject returned while the callback ran";
    hostrt_clocks_wait_idle();
}

// Here freeobject is called from the very callback it would otherwise wait for, so waiting would
// block the scheduler for good. The clock pointer is read after the idle wait, when the callback
// is through with it.
TEST_F(Hostrt, ClockCallbackMayFreeItsOwnClock)
{
    Ticker t;
    t.free_self = true;
    clock_delay(t.clock, 0);
    ASSERT_TRUE(t.started.wait());
    hostrt_clocks_wait_idle();
    EXPECT_EQ(t.calls.load(), 1);
    EXPECT_EQ(t.clock, nullptr);
}

/* ---- critical section -------------------------------------------------------- */

TEST_F(Hostrt, CriticalSectionExcludesOtherThreads)
{
    const int kThreads = 4, kRounds = 20000;
    // Two threads in the section at once could lose an increment, and the total would fall short
    // of 4 * 20000 = 80000. The inside counter catches an overlap directly, even when no increment
    // is lost.
    long counter = 0; /* deliberately unsynchronised but for the section */
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; i++) {
                critical_enter(0);
                if (++inside != 1)
                    overlap = true;
                counter++;
                inside--;
                critical_exit(0);
            }
        });
    for (std::thread &th : threads)
        th.join();
    EXPECT_FALSE(overlap.load());
    EXPECT_EQ(counter, (long)kThreads * kRounds);
}

TEST_F(Hostrt, CriticalSectionIsRecursive)
{
    critical_enter(0);
    critical_enter(0);
    // Two entries need two exits. After this one the section is still held, so the other thread
    // cannot get in before the second exit below.
    critical_exit(0);
    std::atomic<bool> got{false};
    std::thread other([&] {
        critical_enter(0);
        got = true;
        critical_exit(0);
    });
    critical_exit(0);
    other.join(); /* hangs (test timeout) if the section stayed held */
    EXPECT_TRUE(got.load());
}

/* A thread that holds the section back to back, as the audio thread does through
   block exchanges, lets it go only between two holds; a thread that wants it meanwhile
   (the delivery tick) gets it at one of the next releases, whether it waited awake
   (short holds) or had gone to sleep (long ones), and is not passed over block after
   block. */
TEST_F(Hostrt, CriticalSectionGoesToAWaiterWithinAFewReleases)
{
    struct Case {
        const char *name;
        // The time the holder keeps the section per round, which decides how the waiting thread
        // passes its time.
        std::chrono::microseconds hold;
    };
    const Case kCases[] = {{"short holds: the waiter stays awake", std::chrono::microseconds(3)},
                           {"long holds: the waiter sleeps", std::chrono::microseconds(300)}};
    const int kWants = 40;
    /* A waiter the system keeps off every processor (a loaded machine) is passed over
       whatever the section does: the best of a few tries counts. A section that does
       not hand itself over fails every try. */
    const int kTries = 3;
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        // The largest value makes the loop condition true on entry, so at least one try runs. The
        // loop ends early as soon as one try meets both limits.
        long median = LONG_MAX, p90 = LONG_MAX; /* of the last try */
        for (int t = 0; t < kTries && (median > 2 || p90 > 8); t++) {
            std::atomic<long> releases{0};
            std::atomic<bool> done{false};
            std::thread holder([&] {
                while (!done.load()) {
                    critical_enter(0);
                    // Spins instead of sleeping, so the holder keeps its processor and comes back
                    // for the section immediately after letting it go.
                    auto until = std::chrono::steady_clock::now() + c.hold;
                    while (std::chrono::steady_clock::now() < until) {
                    }
                    // Counted before the exit, so the release that lets the waiter in is included.
                    // If the waiter read 10, and it enters after the release that made it 11, it
                    // records 1.
                    releases++;
                    critical_exit(0);
                }
            });
            std::vector<long> passed; /* releases while the waiter waited, per entry */
            for (int i = 0; i < kWants; i++) {
                // The pause gives the holder time to get back into its rounds, so that each entry
                // has to compete afresh.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                long before = releases.load();
                critical_enter(0);
                passed.push_back(releases.load() - before);
                critical_exit(0);
            }
            done = true;
            holder.join();
            std::sort(passed.begin(), passed.end());
            // With 40 sorted entries this is index 20, and the next line takes index 36. Three
            // values lie beyond that one, so three slow entries cannot fail a try.
            median = passed[kWants / 2];
            p90 = passed[kWants * 9 / 10];
        }
        EXPECT_LE(median, 2) << "median releases passed over";
        EXPECT_LE(p90, 8) << "90th percentile of releases passed over";
    }
}

/* ---- a probe class --------------------------------------------------------- */

/* A signal object whose perform routine writes out[j][k] = 2 * in[j % nins][k] + j
   and records what the host handed it. */
struct Probe {
    // Must stay the first member: the host and the tests treat a Probe pointer as a pointer to its
    // t_object header.
    t_pxobject ob;
    void *msg_outlet;
    void *clock;
    int id;
    t_symbol *made_as;
    long made_argc;
    bool with_perform;
};

struct PerformCall {
    int id;
    long nins, nouts, frames;
};

// What the probes' methods report. They run on the audio thread as well as the test's own, so
// access goes through mu; clear takes the lock itself and must not be called with it held.
struct ProbeLog {
    std::mutex mu;
    std::vector<PerformCall> calls;
    std::vector<int> freed;
    std::vector<std::string> sent; /* "method sel args" */
    void clear()
    {
        std::lock_guard<std::mutex> lock(mu);
        calls.clear();
        freed.clear();
        sent.clear();
    }
};

ProbeLog g_log;
t_class *g_probe_class;
// Ids are handed out once, unlike addresses, which the allocator may give to a later probe. The
// log identifies probes by id for that reason.
std::atomic<int> g_next_id{1};
std::atomic<long> g_shared{0};             /* incremented under the critical section by perform */
std::atomic<int> g_perform_ms{0};          /* how long every perform call takes */
std::atomic<int> g_performing{0};          /* id of the probe in perform, 0 for none */
std::atomic<int> g_performing_at_free{-1}; /* g_performing right after a z_dsp_free */

void probe_perform(Probe *x, t_object *dsp64, double **ins, long nins, double **outs, long nouts,
                   long frames, long flags, void *userparam)
{
    (void)dsp64, (void)flags, (void)userparam;
    // Marks which probe is in its routine while it sleeps, so a test can free a probe at exactly
    // that moment.
    g_performing = x->id;
    if (g_perform_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(g_perform_ms.load()));
    g_performing = 0;
    // With 2 inlets and 3 outlets, outlet 2 reads inlet 0 and writes 2 * in + 2. Without inlets
    // the value is just j, and the test on nins also keeps the remainder from dividing by zero.
    for (long j = 0; j < nouts; j++)
        for (long k = 0; k < frames; k++)
            outs[j][k] = (nins ? 2 * ins[j % nins][k] : 0) + (double)j;
    // Taken once per call, which lets a test stall the audio thread by holding the section and
    // count completed passes in g_shared.
    critical_enter(0);
    g_shared++;
    critical_exit(0);
    std::lock_guard<std::mutex> lock(g_log.mu);
    g_log.calls.push_back(PerformCall{x->id, nins, nouts, frames});
}

void probe_dsp64(Probe *x, t_object *dsp64, short *count, double sr, long maxvec, long flags)
{
    (void)count, (void)sr, (void)maxvec, (void)flags;
    // Registers the perform routine by sending dsp_add64 to the object the host passed in. A probe
    // made with 0 as its third argument adds nothing, and hostrt_dsp then reports 0 for it.
    if (x->with_perform)
        object_method_imp(dsp64, gensym("dsp_add64"), x, reinterpret_cast<void *>(&probe_perform),
                          0, 0, 0, 0, 0, 0);
}

void probe_tick(Probe *x)
{
    outlet_anything(x->msg_outlet, gensym("tick"), 0, nullptr);
}

// Builds "method selector arguments", with no trailing space when there are none: the message
// later gives "later later". The text is made before the lock is taken, so the lock covers just
// the append.
void record_sent(const char *method_name, t_symbol *sel, long argc, t_atom *argv)
{
    std::string text = std::string(method_name) + " " + sel->s_name;
    if (argc)
        text += " " + zvtest::atoms_text(argv, argc);
    std::lock_guard<std::mutex> lock(g_log.mu);
    g_log.sent.push_back(text);
}

/* "emit": sends its arguments out as (kind) ...; "later": clock_delay 0. */
void probe_emit(Probe *x, t_symbol *sel, long argc, t_atom *argv)
{
    // Logs first, then sends three things out of the same outlet in a fixed order, which the
    // capture test compares line by line.
    record_sent("emit", sel, argc, argv);
    outlet_anything(x->msg_outlet, gensym("said"), (short)argc, argv);
    outlet_list(x->msg_outlet, gensym("list"), (short)argc, argv);
    outlet_float(x->msg_outlet, 0.25);
}

void probe_later(Probe *x, t_symbol *sel, long argc, t_atom *argv)
{
    record_sent("later", sel, argc, argv);
    clock_delay(x->clock, 0);
}

void probe_anything(Probe *x, t_symbol *sel, long argc, t_atom *argv)
{
    (void)x;
    record_sent("anything", sel, argc, argv);
}

// Registered as A_CANT, so a message must not reach it. If one did, the entry "cant ?" would
// differ from what the send test expects.
void probe_cant(Probe *x, void *b, long m, long a, char *s)
{
    (void)x, (void)b, (void)m, (void)a, (void)s;
    record_sent("cant", gensym("?"), 0, nullptr);
}

/* Arguments: signal inlets, signal outlets, 0 for an object that registers no perform. */
void *probe_new(t_symbol *s, long argc, t_atom *argv)
{
    Probe *x = (Probe *)object_alloc(g_probe_class);
    if (!x)
        return nullptr;
    // Missing arguments mean one inlet, one outlet and a perform routine. The atoms are read as
    // integers without a look at their type, so creation arguments have to be whole numbers.
    long ins = argc > 0 ? (long)argv[0].a_w.w_long : 1;
    long outs = argc > 1 ? (long)argv[1].a_w.w_long : 1;
    x->with_perform = argc > 2 ? argv[2].a_w.w_long != 0 : true;
    x->id = g_next_id++;
    x->made_as = s;
    x->made_argc = argc;
    z_dsp_setup(&x->ob, ins);
    // Made before the signal outlets, which gives it index 0 and them 1 and up. The outlet tests
    // depend on this order.
    x->msg_outlet = outlet_new(x, nullptr);
    for (long j = 0; j < outs; j++)
        outlet_new(x, "signal");
    x->clock = clock_new(x, as_method(probe_tick));
    return x;
}

void probe_free(Probe *x)
{
    // Comes first so that the audio thread is done with this object before the rest of it is taken
    // apart. g_performing is sampled on the next line, before anything else can delay it, for the
    // test of that promise.
    z_dsp_free(&x->ob);
    g_performing_at_free = g_performing.load();
    // Cancels a pending tick or waits for a running one, so probe_tick cannot run on an object
    // that is gone.
    freeobject((t_object *)x->clock);
    std::lock_guard<std::mutex> lock(g_log.mu);
    g_log.freed.push_back(x->id);
}

t_class *probe_class()
{
    // Made once and kept for the process, since the tests that use it share one runtime. The
    // pointer is set last, after the class is registered.
    if (!g_probe_class) {
        t_class *c = class_new("hostrt~probe", as_method(probe_new), as_method(probe_free),
                               (long)sizeof(Probe), 0, A_GIMME, 0);
        class_addmethod(c, as_method(probe_dsp64), "dsp64", A_CANT, 0);
        class_addmethod(c, as_method(probe_cant), "cant", A_CANT, 0);
        class_addmethod(c, as_method(probe_emit), "emit", A_GIMME, 0);
        class_addmethod(c, as_method(probe_later), "later", A_GIMME, 0);
        class_addmethod(c, as_method(probe_anything), "anything", A_GIMME, 0);
        class_dspinit(c);
        class_register(gensym("box"), c);
        g_probe_class = c;
    }
    return g_probe_class;
}

class HostrtProbe : public Hostrt {
  protected:
    void SetUp() override
    {
        // The base brings the runtime up, which creating and registering the class needs.
        Hostrt::SetUp();
        probe_class();
        g_log.clear();
    }
    void TearDown() override
    {
        // The order matters: the audio run ends before the objects it performs are freed, and the
        // remaining clocks finish before the base drops the capture and compares the allocator's
        // books.
        hostrt_audio_join();
        for (t_object *x : made_)
            hostrt_object_free(x);
        hostrt_clocks_wait_idle();
        Hostrt::TearDown();
    }
    // Creates a probe from an argument text such as "2 3 0" and notes it in made_, so TearDown
    // frees it even when a test stops early.
    Probe *make(const std::string &args)
    {
        std::vector<t_atom> av = zvtest::parse_atoms(args);
        t_object *x =
            hostrt_object_new(hostrt_class_find("hostrt~probe"), (long)av.size(), av.data());
        EXPECT_NE(x, nullptr);
        if (x)
            made_.push_back(x);
        return (Probe *)x;
    }
    // Frees a probe before the test ends. It is struck from made_ first, as TearDown would
    // otherwise free it again.
    void destroy(Probe *x)
    {
        for (auto it = made_.begin(); it != made_.end(); ++it)
            if (*it == (t_object *)x) {
                made_.erase(it);
                break;
            }
        hostrt_object_free((t_object *)x);
    }
    std::vector<t_object *> made_;
};

/* ---- classes, objects, dispatch ---------------------------------------------------- */

TEST_F(HostrtProbe, ObjectNewPassesClassNameAndAtomsAndCountsOutlets)
{
    EXPECT_EQ(hostrt_class_find("hostrt~nonesuch"), nullptr);
    Probe *x = make("3 2");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->made_as, gensym("hostrt~probe"));
    EXPECT_EQ(x->made_argc, 2);
    EXPECT_EQ(x->ob.z_in, 3);
    // The starting values are impossible as counts, so a result that was not written shows up.
    long ins = -1;
    int sig = -1, msg = -1;
    hostrt_object_counts((t_object *)x, &ins, &sig, &msg);
    EXPECT_EQ(ins, 3);
    EXPECT_EQ(sig, 2);
    EXPECT_EQ(msg, 1);
}

TEST_F(HostrtProbe, ObjectFreeCallsTheDestructor)
{
    Probe *x = make("1 1");
    // Copied now because x may not be read after destroy.
    int id = x->id;
    destroy(x);
    std::lock_guard<std::mutex> lock(g_log.mu);
    EXPECT_EQ(g_log.freed, std::vector<int>{id});
}

struct SendCase {
    const char *sel;
    const char *args;
    int taken;
    const char *recorded; /* what the method saw; null: nothing */
};

TEST_F(HostrtProbe, SendReachesTheNamedMethodElseAnything)
{
    // In recorded the first word is the method that ran and the second the selector it was given.
    // For the A_CANT names that is "anything cant 7": the message falls through to the catch-all
    // method.
    const SendCase cases[] = {
        {"emit", "1 2.5 x", 1, "emit emit 1 2.5 x"},
        {"later", "", 1, "later later"},
        {"foo", "a ; b", 1, "anything foo a ; b"},
        {"cant", "7", 1, "anything cant 7"}, /* A_CANT methods are the host's own */
        {"dsp64", "", 1, "anything dsp64"},
    };
    Probe *x = make("1 1");
    for (const SendCase &c : cases) {
        SCOPED_TRACE(c.sel);
        g_log.clear();
        std::vector<t_atom> av = zvtest::parse_atoms(c.args);
        for (t_atom &a : av) /* parse_atoms has no ";": spell it as a word */
            if (a.a_type == A_SYM && !strcmp(a.a_w.w_sym->s_name, ";"))
                a.a_type = A_SEMI;
        EXPECT_EQ(hostrt_object_send((t_object *)x, gensym(c.sel), (long)av.size(), av.data()),
                  c.taken);
        // The later message sets a clock; waiting here lets its tick run before the next case
        // starts.
        hostrt_clocks_wait_idle();
        std::lock_guard<std::mutex> lock(g_log.mu);
        EXPECT_EQ(g_log.sent, std::vector<std::string>{c.recorded});
    }
}

/* A class with one message method and no "anything". */
t_class *g_bare_class;
void *bare_new(t_symbol *, long, t_atom *)
{
    return object_alloc(g_bare_class);
}
void bare_free(void *) {}
void bare_only(void *, t_symbol *, long, t_atom *) {}

TEST_F(Hostrt, SendWithoutAnythingMethodIsNotTaken)
{
    // The class stays registered for the life of the process, so running the test again in one
    // process must not register it twice.
    if (!g_bare_class) {
        g_bare_class = class_new("hostrt~bare", as_method(bare_new), as_method(bare_free),
                                 (long)sizeof(t_object), 0, A_GIMME, 0);
        class_addmethod(g_bare_class, as_method(bare_only), "only", A_GIMME, 0);
        class_register(gensym("box"), g_bare_class);
    }
    t_object *x = hostrt_object_new(hostrt_class_find("hostrt~bare"), 0, nullptr);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(hostrt_object_send(x, gensym("only"), 0, nullptr), 1);
    EXPECT_EQ(hostrt_object_send(x, gensym("other"), 0, nullptr), 0);
    EXPECT_EQ(hostrt_dsp(x, 64), 0) << "no dsp64 method";
    hostrt_object_free(x);
}

TEST_F(HostrtProbe, OutletsReachTheHookInCaptureFormat)
{
    Probe *x = make("1 1");
    std::vector<t_atom> av = zvtest::parse_atoms("1 -2.5 abc");
    hostrt_object_send((t_object *)x, gensym("emit"), (long)av.size(), av.data());
    // With no arguments the two formats differ: the anything line ends after its selector, while
    // the list line keeps a space after "list".
    hostrt_object_send((t_object *)x, gensym("emit"), 0, nullptr);
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"out: anything said 1 -2.5 abc", "out: list 1 -2.5 abc",
                                        "out: float 0.25", "out: anything said", "out: list ",
                                        "out: float 0.25"}));
}

struct OutletSeen {
    std::mutex mu;
    std::vector<std::pair<t_object *, int>> calls;
    static void hook(void *ctx, t_object *owner, int index, int kind, t_symbol *sel, long ac,
                     const t_atom *av)
    {
        (void)kind, (void)sel, (void)ac, (void)av;
        auto *s = static_cast<OutletSeen *>(ctx);
        std::lock_guard<std::mutex> lock(s->mu);
        s->calls.emplace_back(owner, index);
    }
};

TEST_F(HostrtProbe, OutletKnowsItsOwnerAndIndex)
{
    Probe *x = make("1 2");
    // Indices follow creation: 0 for the message outlet, 1 and 2 for the signal outlets, so this
    // one is 3.
    void *third = outlet_new(x, nullptr); /* after the message and two signal outlets */
    OutletSeen seen;
    hostrt_set_outlet_hook(OutletSeen::hook, &seen);
    outlet_float(x->msg_outlet, 1);
    outlet_float(third, 2);
    // The hook holds a pointer to seen, a local variable, and has to be gone before that is
    // destroyed.
    hostrt_set_outlet_hook(nullptr, nullptr);
    std::lock_guard<std::mutex> lock(seen.mu);
    EXPECT_EQ(seen.calls,
              (std::vector<std::pair<t_object *, int>>{{(t_object *)x, 0}, {(t_object *)x, 3}}));
}

/* As in the host, each outlet made lands left of those made before it: the box reads
   right to left in creation order, and a position counts from the left. */
TEST_F(HostrtProbe, OutletsLieRightToLeftInCreationOrder)
{
    // For "2 3" with two extra, creation order is message, three signals, two messages. Read from
    // the left this is reversed: 0 0 1 1 1 0.
    struct Case {
        const char *probe;
        int extra_message_outlets; /* made after the probe's own */
        std::vector<int> layout;   /* from the left: 1 signal, 0 message */
    } cases[] = {
        {"1 2", 0, {1, 1, 0}},
        {"1 0", 0, {0}},
        {"0 1", 1, {0, 1, 0}},
        {"2 3", 2, {0, 0, 1, 1, 1, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.probe) + " +" + std::to_string(c.extra_message_outlets));
        Probe *x = make(c.probe);
        for (int i = 0; i < c.extra_message_outlets; i++)
            outlet_new(x, nullptr);
        int n = (int)c.layout.size();
        // One element more than there are outlets, filled with a value that is no outlet kind, so
        // a write past the end is noticed.
        std::vector<int> got(c.layout.size() + 1, -7);
        ASSERT_EQ(hostrt_object_outlets((t_object *)x, got.data(), (int)got.size()), n);
        EXPECT_EQ(got.back(), -7) << "written past the outlets";
        got.pop_back();
        EXPECT_EQ(got, c.layout);
        /* the first made, the probe's message outlet, is the rightmost; the last the leftmost */
        EXPECT_EQ(hostrt_outlet_position((t_object *)x, 0), n - 1);
        EXPECT_EQ(hostrt_outlet_position((t_object *)x, n - 1), 0);
        // Position is n - 1 - i: of three outlets, number 0 lies at 2, number 1 at 1 and number 2
        // at 0. An index outside 0 to n - 1 gives -1.
        for (int i = 0; i < n; i++)
            EXPECT_EQ(hostrt_outlet_position((t_object *)x, i), n - 1 - i) << "outlet " << i;
        EXPECT_EQ(hostrt_outlet_position((t_object *)x, -1), -1);
        EXPECT_EQ(hostrt_outlet_position((t_object *)x, n), -1);
        /* a short array takes the leftmost outlets; the count is still all of them */
        int first = -7;
        EXPECT_EQ(hostrt_object_outlets((t_object *)x, &first, 1), n);
        EXPECT_EQ(first, c.layout[0]);
        EXPECT_EQ(hostrt_object_outlets((t_object *)x, nullptr, 0), n);
    }
    EXPECT_EQ(hostrt_outlet_position(nullptr, 0), -1);
    EXPECT_EQ(hostrt_object_outlets(nullptr, nullptr, 0), 0);
}

TEST_F(HostrtProbe, ClockOfAnObjectPostsOnTheScheduler)
{
    Probe *x = make("1 1");
    hostrt_object_send((t_object *)x, gensym("later"), 0, nullptr);
    // The tick comes from the scheduler thread, possibly after the send has returned, so the test
    // waits for the line instead of looking once.
    EXPECT_TRUE(cap_->wait_for("out: anything tick"));
}

/* ---- audio runs ------------------------------------------------------------------ */

/* The audio thread queues its clocks without waking the scheduler, which polls while
   they keep coming and sleeps for good once they stop: a clock queued after such a
   pause must still run while the run goes on, not only at its end. */
struct ClockFromTheAudioThread {
    Probe *x = nullptr;
    std::vector<int64_t> set_at;  /* blocks whose input hook sets the clock */
    std::vector<int64_t> seen_at; /* for each, the block at which its callback had run */
    int64_t ticks0 = 0;
    static void fill(void *ctx, t_object *x, int64_t block, double **ins, long nins, double **outs,
                     long nouts, long frames)
    {
        (void)x, (void)ins, (void)nins, (void)outs, (void)nouts, (void)frames;
        auto *c = static_cast<ClockFromTheAudioThread *>(ctx);
        // Callbacks delivered since the run was set up. At most one entry is added per block, so
        // several clocks that ran between two blocks are noted one at a time, and the list does
        // not outgrow set_at.
        int64_t ran = hostrt_clock_deliveries() - c->ticks0;
        if (c->seen_at.size() < c->set_at.size() && ran > (int64_t)c->seen_at.size())
            c->seen_at.push_back(block);
        for (int64_t b : c->set_at)
            if (b == block)
                clock_delay(c->x->clock, 0);
    }
};

TEST_F(HostrtProbe, ClockQueuedByTheAudioThreadAfterAPauseRunsDuringTheRun)
{
    const struct {
        const char *what;
        std::vector<int64_t> set_at;
    } cases[] = {
        {"the first clock of the run", {40}},
        {"clocks back to back, then one after a pause", {2, 3, 4, 5, 150}},
        {"after a pause twice", {20, 120, 220}},
    };
    for (const auto &c : cases) {
        Probe *x = make("1 1");
        ASSERT_EQ(hostrt_dsp((t_object *)x, 64), 1);
        // Lets leftover clocks finish before the deliveries are read as the starting point, so
        // they are not taken for clocks of this run.
        hostrt_clocks_wait_idle();
        ClockFromTheAudioThread t;
        t.x = x;
        t.set_at = c.set_at;
        t.ticks0 = hostrt_clock_deliveries();
        hostrt_run run{};
        run.blocks = c.set_at.back() + 300; /* paced: 400 ms after the last clock */
        run.vector = 64;
        run.realtime = 1;
        run.host_ins = run.host_outs = -1;
        run.fill_inputs = ClockFromTheAudioThread::fill;
        run.ctx = &t;
        ASSERT_EQ(hostrt_audio_start(&run), 1);
        hostrt_audio_join();
        /* back to back clocks may share one look: each pause's clock runs on its own */
        std::vector<int64_t> expect_by;
        // A clock counts separately if it comes more than 50 blocks after the one before, about 67
        // ms at 64 samples and 48000 Hz. For 2, 3, 4, 5, 150 that leaves 2 and 150, so at least
        // two entries are wanted.
        for (size_t i = 0; i < c.set_at.size(); i++)
            if (i == 0 || c.set_at[i] - c.set_at[i - 1] > 50)
                expect_by.push_back(c.set_at[i]);
        EXPECT_GE(t.seen_at.size(), expect_by.size()) << c.what << ": a clock ran only at the end";
        // Freed before the next case, so that one probe at a time is performed.
        destroy(x);
    }
}

/* Inputs: in[i][k] = block * 1000 + i * 100 + k; outputs checked after perform. */
struct RunCheck {
    std::mutex mu;
    long bad = 0;
    long seen = 0;
    std::vector<int64_t> blocks;
    static void fill(void *ctx, t_object *x, int64_t block, double **ins, long nins, double **outs,
                     long nouts, long frames)
    {
        (void)ctx, (void)x, (void)outs, (void)nouts;
        for (long i = 0; i < nins; i++)
            for (long k = 0; k < frames; k++)
                ins[i][k] = (double)(block * 1000 + i * 100 + k);
    }
    // Works out the expected samples anew instead of trusting ins. Block 2, outlet 2 and k = 5
    // with two inlets give in = 2005 and an output of 4012. These are whole numbers a double holds
    // exactly, so comparing with != is sound.
    static void take(void *ctx, t_object *x, int64_t block, double **ins, long nins, double **outs,
                     long nouts, long frames)
    {
        (void)x, (void)ins;
        auto *c = static_cast<RunCheck *>(ctx);
        std::lock_guard<std::mutex> lock(c->mu);
        c->seen++;
        c->blocks.push_back(block);
        for (long j = 0; j < nouts; j++)
            for (long k = 0; k < frames; k++) {
                double in = nins ? (double)(block * 1000 + (j % nins) * 100 + k) : 0;
                if (outs[j][k] != 2 * in + (double)j)
                    c->bad++;
            }
    }
};

struct RunCase {
    const char *probe; /* creation arguments: inlets outlets */
    // -1 for host_ins or host_outs leaves the object's own number of inlets or outlets in force;
    // other values replace it.
    long vector, host_ins, host_outs;
    int64_t blocks;
    long nins, nouts; /* what perform is handed */
};

TEST_F(HostrtProbe, AudioRunPerformsEveryBlockWithTheHostVectors)
{
    // The case "2 2" with host counts 0 and 1 hands perform no inputs and a single output,
    // whatever the object declares. The last case asks for 0 blocks: the run starts and ends
    // without a single perform call.
    const RunCase cases[] = {
        {"2 3", 64, -1, -1, 5, 2, 3}, {"2 2", 1, 0, 1, 3, 0, 1},   {"1 1", 4096, 4, 2, 2, 4, 2},
        {"0 0", 32, -1, -1, 4, 0, 0}, {"2 2", 128, 3, 5, 0, 3, 5},
    };
    for (const RunCase &c : cases) {
        SCOPED_TRACE(std::string(c.probe) + " vector " + std::to_string(c.vector));
        g_log.clear();
        Probe *x = make(c.probe);
        ASSERT_EQ(hostrt_dsp((t_object *)x, c.vector), 1);
        EXPECT_EQ(hostrt_dsp_compiled((t_object *)x), 1);
        RunCheck check;
        hostrt_run run{};
        run.blocks = c.blocks;
        run.vector = c.vector;
        run.host_ins = c.host_ins;
        run.host_outs = c.host_outs;
        run.fill_inputs = RunCheck::fill;
        run.take_outputs = RunCheck::take;
        run.ctx = &check;
        ASSERT_EQ(hostrt_audio_start(&run), 1);
        hostrt_audio_join();
        EXPECT_EQ(hostrt_audio_running(), 0);
        EXPECT_EQ(hostrt_audio_blocks_done(), c.blocks);
        {
            std::lock_guard<std::mutex> lock(g_log.mu);
            // One call per block holds because the probe of the case before has been destroyed and
            // no longer takes part.
            ASSERT_EQ(g_log.calls.size(), (size_t)c.blocks);
            for (const PerformCall &p : g_log.calls) {
                EXPECT_EQ(p.id, x->id);
                EXPECT_EQ(p.nins, c.nins);
                EXPECT_EQ(p.nouts, c.nouts);
                EXPECT_EQ(p.frames, c.vector);
            }
        }
        std::lock_guard<std::mutex> lock(check.mu);
        EXPECT_EQ(check.seen, c.blocks);
        EXPECT_EQ(check.bad, 0);
        std::vector<int64_t> in_order;
        for (int64_t b = 0; b < c.blocks; b++)
            in_order.push_back(b);
        EXPECT_EQ(check.blocks, in_order);
        destroy(x);
    }
}

TEST_F(HostrtProbe, AudioRunFollowsCompileOrderAndDropsFreedObjects)
{
    Probe *a = make("1 1");
    Probe *b = make("1 1");
    Probe *none = make("1 1 0"); /* registers no perform routine */
    // b is compiled before a although it was made after it, so the order seen below comes from
    // compiling and not from creation.
    ASSERT_EQ(hostrt_dsp((t_object *)b, 16), 1);
    ASSERT_EQ(hostrt_dsp((t_object *)a, 16), 1);
    EXPECT_EQ(hostrt_dsp((t_object *)none, 16), 0);
    EXPECT_EQ(hostrt_dsp_compiled((t_object *)none), 0);
    ASSERT_EQ(hostrt_dsp((t_object *)b, 16), 1); /* compiled again: keeps its place */
    hostrt_run run{};
    run.blocks = 2;
    run.vector = 16;
    run.host_ins = run.host_outs = -1;
    ASSERT_EQ(hostrt_audio_start(&run), 1);
    hostrt_audio_join();
    std::vector<int> order;
    {
        std::lock_guard<std::mutex> lock(g_log.mu);
        for (const PerformCall &p : g_log.calls)
            order.push_back(p.id);
        g_log.calls.clear();
    }
    // Each block goes through the whole chain before the next begins: b, a, then b, a. Compiling b
    // a second time neither moved it nor added it twice.
    EXPECT_EQ(order, (std::vector<int>{b->id, a->id, b->id, a->id}));

    int a_id = a->id;
    destroy(b);
    // The same settings again, without compiling: a keeps its place, so two blocks give two calls,
    // both its own.
    ASSERT_EQ(hostrt_audio_start(&run), 1);
    hostrt_audio_join();
    std::lock_guard<std::mutex> lock(g_log.mu);
    ASSERT_EQ(g_log.calls.size(), 2u);
    EXPECT_EQ(g_log.calls[0].id, a_id);
    EXPECT_EQ(g_log.calls[1].id, a_id);
}

TEST_F(HostrtProbe, AudioStartRefusesWhileBusyAndBadVectors)
{
    Probe *x = make("1 1");
    ASSERT_EQ(hostrt_dsp((t_object *)x, 64), 1);
    hostrt_run run{};
    run.vector = 64;
    run.host_ins = run.host_outs = -1;
    // 0, -1 and 4097 are refused, while 4096 is accepted in the block test above, which puts the
    // limits at 1 and 4096.
    for (long bad : {0L, 4097L, -1L}) {
        run.vector = bad;
        run.blocks = 1;
        EXPECT_EQ(hostrt_audio_start(&run), 0) << "vector " << bad;
    }
    run.vector = 64;
    run.blocks = 40; /* 40 * 64 / 48000: about 53 ms of paced blocks */
    run.realtime = 1;
    ASSERT_EQ(hostrt_audio_start(&run), 1);
    run.realtime = 0;
    run.blocks = 1;
    if (hostrt_audio_running()) { /* paced blocks: normally still busy here */
        EXPECT_EQ(hostrt_audio_start(&run), 0);
    }
    hostrt_audio_join();
    // run.blocks has been changed to 1 since the start, yet 40 blocks are expected: a run goes by
    // the values it was started with, and a refused start leaves the count alone.
    EXPECT_EQ(hostrt_audio_blocks_done(), 40);
}

TEST_F(HostrtProbe, RealtimeRunTakesAtLeastItsNominalTime)
{
    Probe *x = make("1 1");
    ASSERT_EQ(hostrt_dsp((t_object *)x, 480), 1);
    hostrt_run run{};
    run.blocks = 20; /* 20 * 480 / 48000 s = 200 ms */
    run.vector = 480;
    run.realtime = 1;
    run.host_ins = run.host_outs = -1;
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(hostrt_audio_start(&run), 1);
    hostrt_audio_join();
    auto took = std::chrono::steady_clock::now() - t0;
    // The nominal time is scaled to the actual sample rate: 200 ms at 48000, 217 ms at 44100. It
    // is a lower bound; a run may take longer.
    EXPECT_GE(took, std::chrono::milliseconds(200) * 48000 / (long)sys_getsr());
    EXPECT_EQ(hostrt_audio_blocks_done(), 20);
}

TEST_F(HostrtProbe, PerformSharesTheCriticalSectionWithOtherThreads)
{
    Probe *x = make("1 1");
    ASSERT_EQ(hostrt_dsp((t_object *)x, 8), 1);
    long before = g_shared.load();
    hostrt_run run{};
    run.blocks = 50;
    run.vector = 8;
    run.host_ins = run.host_outs = -1;
    // Entered before the run starts, so that the very first perform call has to wait at the
    // section and g_shared cannot move.
    critical_enter(0); /* the audio thread can't pass perform's section meanwhile */
    ASSERT_EQ(hostrt_audio_start(&run), 1);
    hostrt_sleep_ms(20);
    EXPECT_EQ(g_shared.load(), before) << "perform entered a section held elsewhere";
    critical_exit(0);
    hostrt_audio_join();
    // Each of the 50 blocks passes the section once, so the ones held up are late but not lost.
    EXPECT_EQ(g_shared.load(), before + 50);
}

TEST_F(HostrtProbe, DspWhileRunningWaitsBetweenBlocks)
{
    Probe *x = make("1 1");
    ASSERT_EQ(hostrt_dsp((t_object *)x, 16), 1);
    hostrt_run run{};
    run.blocks = 200;
    run.vector = 16;
    run.realtime = 1;
    run.host_ins = run.host_outs = -1;
    ASSERT_EQ(hostrt_audio_start(&run), 1);
    // Compiling from this thread while the run goes on must succeed and must not cost or repeat a
    // block. The 200 calls expected below, one per block, show it.
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(hostrt_dsp((t_object *)x, 16), 1);
    hostrt_audio_join();
    EXPECT_EQ(hostrt_audio_blocks_done(), 200);
    std::lock_guard<std::mutex> lock(g_log.mu);
    EXPECT_EQ(g_log.calls.size(), 200u);
}

TEST_F(HostrtProbe, ZDspFreeReturnsOnceThePerformRoutineIsDoneForGood)
{
    Probe *keeper = make("1 1"); /* keeps the run busy after the other is gone */
    ASSERT_EQ(hostrt_dsp((t_object *)keeper, 16), 1);
    // Each perform call now takes 2 ms or more, long enough for the polling below to catch a probe
    // inside its routine.
    g_perform_ms = 2;
    hostrt_run run{};
    // Practically endless, so the run goes on until hostrt_audio_stop.
    run.blocks = INT64_MAX;
    run.vector = 16;
    run.host_ins = run.host_outs = -1;
    ASSERT_EQ(hostrt_audio_start(&run), 1);
    for (int i = 0; i < 10; i++) {
        Probe *x = make("1 1");
        int id = x->id;
        ASSERT_EQ(hostrt_dsp((t_object *)x, 16), 1);
        // Counts the perform calls logged for this probe. It captures the id by value, since it is
        // used again after x has been destroyed.
        auto performs_of = [id] {
            std::lock_guard<std::mutex> lock(g_log.mu);
            size_t n = 0;
            for (const PerformCall &p : g_log.calls)
                n += p.id == id;
            return n;
        };
        ASSERT_TRUE(zvtest::eventually([&] { return performs_of() > 0; }));
        // The probe has been performed at least once; now wait until it is inside the routine
        // again, so that the free lands in the middle of a call.
        ASSERT_TRUE(zvtest::eventually([&] { return g_performing.load() == id; }));
        destroy(x); /* while its perform routine sleeps */
        EXPECT_NE(g_performing_at_free.load(), id) << "z_dsp_free returned during perform";
        size_t at_free = performs_of();
        int64_t done = hostrt_audio_blocks_done();
        // More than two further blocks must finish, so a whole block has passed since the free. A
        // probe still in the chain would have been performed in it and raised its count.
        ASSERT_TRUE(zvtest::eventually([&] { return hostrt_audio_blocks_done() > done + 2; }));
        EXPECT_EQ(performs_of(), at_free) << "performed after z_dsp_free";
    }
    hostrt_audio_stop();
    // The setting is shared by all probes and would slow the runs of later tests.
    g_perform_ms = 0;
    EXPECT_FALSE(hostrt_audio_running());
}

/* ---- console and text ---------------------------------------------------------- */

TEST_F(Hostrt, ConsoleLinesOfAnyLength)
{
    // Much longer than a typical fixed line buffer. The newline at the end of the format is
    // expected to be dropped from the captured line.
    std::string big(5000, 'x');
    object_post(nullptr, "%s %d\n", big.c_str(), 7);
    object_error(nullptr, "zv~: %s", "bad");
    object_post(nullptr, "plain");
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"post: " + big + " 7", "error: zv~: bad", "post: plain"}));
}

TEST_F(Hostrt, ConsoleFromManyThreadsKeepsEveryLine)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([t] {
            for (int i = 0; i < 100; i++)
                object_post(nullptr, "t%d line %d", t, i);
        });
    for (std::thread &th : threads)
        th.join();
    // Four threads of 100 lines. Lines from different threads may come in any order, so the test
    // checks the total and one particular line.
    EXPECT_EQ(lines().size(), 400u);
    EXPECT_EQ(cap_->count("post: t3 line 99"), 1u);
}

struct TextCase {
    std::vector<t_atom> atoms;
    const char *text;
};

TEST_F(Hostrt, AtomsText)
{
    t_atom semi{}, comma{};
    semi.a_type = A_SEMI;
    comma.a_type = A_COMMA;
    // Floats show six significant digits, so 1/3 becomes 0.333333. A symbol is written as it is,
    // without quotes, and an empty one still gets its separators, hence the two spaces before the
    // comma.
    const TextCase cases[] = {
        {{}, ""},
        {{zvtest::flt(0.5), zvtest::flt(-3), zvtest::flt(1e21), zvtest::flt(1.0 / 3)},
         "0.5 -3 1e+21 0.333333"},
        {{zvtest::lng(-9000000000LL), zvtest::lng(0)}, "-9000000000 0"},
        {{zvtest::sym("a b"), semi, zvtest::sym(""), comma}, "a b ;  ,"},
    };
    for (const TextCase &c : cases) {
        EXPECT_EQ(zvtest::atoms_text(c.atoms.data(), (long)c.atoms.size()), c.text);
    }
    std::vector<t_atom> av = zvtest::parse_atoms("hello 12 3.5");
    char small[6];
    // Works like snprintf: the result is the length of the full text, "hello 12 3.5" with 12
    // characters, although just five and the terminator fit.
    EXPECT_EQ(hostrt_atoms_text((long)av.size(), av.data(), small, sizeof small), 12u);
    EXPECT_STREQ(small, "hello");
}

TEST_F(Hostrt, ParseAtomsTypesWords)
{
    // A number written with an exponent is a float even when its value is whole, as 1e3 is. A lone
    // minus, a text with two points and "inf" stay words.
    std::vector<t_atom> av = zvtest::parse_atoms("12 -3 1.5 -0.25 1e3 x - 1.2.3 inf");
    const short types[] = {A_LONG, A_LONG, A_FLOAT, A_FLOAT, A_FLOAT, A_SYM, A_SYM, A_SYM, A_SYM};
    ASSERT_EQ(av.size(), sizeof types / sizeof types[0]);
    for (size_t i = 0; i < av.size(); i++)
        EXPECT_EQ(av[i].a_type, types[i]) << "word " << i;
    EXPECT_EQ(av[1].a_w.w_long, -3);
    EXPECT_EQ(av[4].a_w.w_float, 1000.0);
}

TEST_F(Hostrt, LoadModuleReportsWhyItFailed)
{
    std::string dir = zvtest::make_temp_dir();
    ASSERT_FALSE(dir.empty());
    char err[512] = "";
    // The directory is new and empty, so the file cannot exist. err starts out empty, which means
    // that a text found in it was put there by the failed load.
    EXPECT_EQ(hostrt_load_module((dir + "/missing.so").c_str(), err, sizeof err), 0);
    EXPECT_NE(err[0], '\0');
    zvtest::remove_tree(dir);
}

} // namespace

/* ---- attributes ------------------------------------------------------------ */

/* One member of each type the host's accessors know, a read-only one, and one
   with its own setter that doubles what it is given. */
struct AttrProbe {
    // Comes first so that a pointer to the object is also a pointer to its t_object. The members
    // below are reached through the offsets given when the attributes are added.
    t_object ob;
    char c;
    long l;
    int32_t i;
    t_atom_long al;
    float f;
    double d;
    t_symbol *s;
    int32_t ro;
    int32_t twice;
};
t_class *g_attr_class;
void *attr_new(t_symbol *, long, t_atom *)
{
    auto *x = (AttrProbe *)object_alloc(g_attr_class);
    x->s = gensym("none");
    // A value other than 0, so that reading ro back shows that a refused message left it alone.
    x->ro = 7;
    return x;
}
void attr_free(void *) {}
t_max_err attr_twice_set(AttrProbe *x, void *attr, long ac, t_atom *av)
{
    (void)attr;
    // Takes one integer and ignores further atoms, so "3 4" stores 6. No atom, or one of another
    // type, is an error and leaves twice as it was.
    if (ac < 1 || av[0].a_type != A_LONG)
        return MAX_ERR_GENERIC;
    x->twice = (int32_t)av[0].a_w.w_long * 2;
    return MAX_ERR_NONE;
}
/* Its own getter, as the host's documentation writes one: memory is handed in. */
t_max_err attr_twice_get(AttrProbe *x, void *attr, long *ac, t_atom **av)
{
    (void)attr;
    if (!*ac || !*av)
        return MAX_ERR_GENERIC;
    *ac = 2;
    (*av)[0] = zvtest::lng(x->twice);
    (*av)[1] = zvtest::sym("doubled");
    return MAX_ERR_NONE;
}

struct Dumped {
    std::vector<std::string> lines;
    // Stores an answer as "name values", the form the expected lists use.
    static void hook(void *ctx, t_object *, t_symbol *name, long argc, const t_atom *argv)
    {
        static_cast<Dumped *>(ctx)->lines.push_back(std::string(name->s_name) + " " +
                                                    zvtest::atoms_text(argv, argc));
    }
};

class HostrtAttr : public Hostrt {
  protected:
    void SetUp() override
    {
        Hostrt::SetUp();
        // Attributes are added once, before the class is registered, and kept for the tests that
        // follow.
        if (!g_attr_class) {
            t_class *c = class_new("hostrt~attr", as_method(attr_new), as_method(attr_free),
                                   (long)sizeof(AttrProbe), 0, A_GIMME, 0);
            struct Row {
                const char *name, *type;
                long flags;
                method get, set;
                long off;
            } rows[] = {
                {"c", "char", 0, nullptr, nullptr, (long)offsetof(AttrProbe, c)},
                {"l", "long", 0, nullptr, nullptr, (long)offsetof(AttrProbe, l)},
                {"i", "int32", 0, nullptr, nullptr, (long)offsetof(AttrProbe, i)},
                {"al", "atom_long", 0, nullptr, nullptr, (long)offsetof(AttrProbe, al)},
                {"f", "float32", 0, nullptr, nullptr, (long)offsetof(AttrProbe, f)},
                {"d", "float64", 0, nullptr, nullptr, (long)offsetof(AttrProbe, d)},
                {"s", "symbol", 0, nullptr, nullptr, (long)offsetof(AttrProbe, s)},
                {"ro", "int32", ATTR_SET_OPAQUE_USER, nullptr, nullptr,
                 (long)offsetof(AttrProbe, ro)},
                {"twice", "int32", 0, as_method(attr_twice_get), as_method(attr_twice_set),
                 (long)offsetof(AttrProbe, twice)},
            };
            // The order of the rows is the order in which the class lists its attributes, which a
            // test below compares. A row with null accessors relies on the host's own for its type
            // and offset.
            for (const Row &r : rows)
                EXPECT_EQ(class_addattr(c, attr_offset_new(r.name, gensym(r.type), r.flags, r.get,
                                                           r.set, r.off)),
                          MAX_ERR_NONE);
            class_register(gensym("box"), c);
            g_attr_class = c;
        }
        x_ = hostrt_object_new(hostrt_class_find("hostrt~attr"), 0, nullptr);
        ASSERT_NE(x_, nullptr);
        hostrt_set_dump_hook(Dumped::hook, &dumped_);
    }
    void TearDown() override
    {
        // Removed first, because the hook points at a member of this fixture. The object is freed
        // before the base runs its leak check.
        hostrt_set_dump_hook(nullptr, nullptr);
        hostrt_object_free(x_);
        Hostrt::TearDown();
    }
    void send(const char *sel, const char *args)
    {
        std::vector<t_atom> av = zvtest::parse_atoms(args);
        // A set message counts as taken even when the attribute refuses the value, as with the
        // read-only one; the refusal shows on the console.
        EXPECT_EQ(hostrt_object_send(x_, gensym(sel), (long)av.size(), av.data()), 1) << sel;
    }
    // Reads through the attribute's getter. A negative count means there is no such attribute and
    // becomes "(none)", which sets it apart from an attribute with no values.
    std::string get(const char *name)
    {
        t_atom out[HOSTRT_ATTR_MAX_ATOMS];
        long n = hostrt_object_attr_get(x_, name, out, HOSTRT_ATTR_MAX_ATOMS);
        return n < 0 ? "(none)" : zvtest::atoms_text(out, n);
    }
    t_object *x_ = nullptr;
    Dumped dumped_;
};

TEST_F(HostrtAttr, SetByMessageAndReadBack)
{
    // The cases run in order on one object, so a value stays until a later case replaces it: i
    // holds 123456 until the empty message brings it to 0.
    struct Case {
        const char *sel, *args, *name, *value;
    } cases[] = {
        {"c", "5", "c", "5"},
        {"c", "2.9", "c", "2"}, /* a float truncates for an integer member */
        {"l", "-70000", "l", "-70000"},
        {"i", "123456", "i", "123456"},
        {"al", "5000000000", "al", "5000000000"},
        {"f", "0.5", "f", "0.5"},
        {"f", "3", "f", "3"}, /* a long converts for a float member */
        {"d", "-1.25", "d", "-1.25"},
        {"s", "hello", "s", "hello"},
        {"i", "", "i", "0"}, /* no value sets 0, as the host's setter does */
        {"twice", "21", "twice", "42 doubled"},
        {"ro", "9", "ro", "7"}, /* read-only to messages */
    };
    for (const Case &c : cases) {
        send(c.sel, c.args);
        EXPECT_EQ(get(c.name), c.value) << c.sel << " " << c.args;
    }
    // Covers the whole loop: one complaint, from ro, and silence from the others, including the
    // conversions between float and long.
    EXPECT_EQ(lines(), (std::vector<std::string>{"error: ro: attribute is read-only"}));
}

TEST_F(HostrtAttr, GetMessagesAnswerThroughTheDumpHook)
{
    send("i", "12");
    send("s", "abc");
    send("twice", "4");
    // The selector is "get" directly followed by the name, so "gets" asks for the attribute s.
    for (const char *sel : {"geti", "gets", "getro", "gettwice"})
        send(sel, "");
    EXPECT_EQ(dumped_.lines,
              (std::vector<std::string>{"i 12", "s abc", "ro 7", "twice 8 doubled"}));
    // An unknown name and a bare "get" are both reported as not taken, with nothing sent to the
    // dump hook.
    EXPECT_EQ(hostrt_object_send(x_, gensym("getnothing"), 0, nullptr), 0) << "no such attribute";
    EXPECT_EQ(hostrt_object_send(x_, gensym("get"), 0, nullptr), 0);
    EXPECT_EQ(get("nothing"), "(none)");
}

/* The box's arguments as a constructor hands them over: the @NAME words from the
   first on, each with the atoms up to the next, set as code sets them (a read-only
   attribute too); what cannot be set is said and the rest still set. */
TEST_F(HostrtAttr, BoxArgumentsSetTheirAttributes)
{
    struct Case {
        const char *args;
        // The number of atoms before the first @ word; without such a word it is the full count,
        // so "x 2.5 y" gives 3.
        long offset;
        std::vector<std::pair<const char *, const char *>> want; /* attribute, value */
        std::vector<std::string> lines;
    } cases[] = {
        {"", 0, {{"i", "0"}}, {}},
        {"x 2.5 y", 3, {{"i", "0"}}, {}},
        {"foo bar 3 @i 6", 3, {{"i", "6"}}, {}},
        {"@i 5 @f 0.5 @s word", 0, {{"i", "5"}, {"f", "0.5"}, {"s", "word"}}, {}},
        {"@s a b c @i 2", 0, {{"s", "a"}, {"i", "2"}}, {}}, /* the setter takes the first */
        {"@twice 3 4", 0, {{"twice", "6 doubled"}}, {}},    /* the class's own setter */
        {"@ro 3", 0, {{"ro", "3"}}, {}},                    /* read-only to messages only */
        {"@i", 0, {{"i", "0"}}, {}},                        /* no value: the host's setter's 0 */
        {"@nothing 1 @i 4", 0, {{"i", "4"}}, {"error: nothing: no such attribute"}},
        {"@s 5 @i 1", 0, {{"i", "1"}}, {"error: s: bad value for the attribute"}},
        {"1 @i 7 x @i 8", 1, {{"i", "8"}}, {}}, /* a later one wins; x goes with the first */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        // A new object for each case, so values set by one do not pass for results of the next. x_
        // is replaced, and TearDown frees the last one.
        hostrt_object_free(x_);
        x_ = hostrt_object_new(hostrt_class_find("hostrt~attr"), 0, nullptr);
        ASSERT_NE(x_, nullptr);
        cap_->clear();
        std::vector<t_atom> av = zvtest::parse_atoms(c.args);
        EXPECT_EQ(attr_args_offset((short)av.size(), av.data()), c.offset);
        attr_args_process(x_, (short)av.size(), av.data());
        for (const auto &[name, value] : c.want)
            EXPECT_EQ(get(name), value) << name;
        EXPECT_EQ(lines(), c.lines);
    }
}

TEST_F(HostrtAttr, FromCodeAsTheSdkCalls)
{
    EXPECT_EQ(object_attr_setlong(x_, gensym("l"), 99), MAX_ERR_NONE);
    EXPECT_EQ(object_attr_getlong(x_, gensym("l")), 99);
    EXPECT_EQ(object_attr_setfloat(x_, gensym("d"), 2.5), MAX_ERR_NONE);
    EXPECT_EQ(object_attr_getfloat(x_, gensym("d")), 2.5);
    // Read as an integer, the stored 2.5 is cut to 2.
    EXPECT_EQ(object_attr_getlong(x_, gensym("d")), 2);
    EXPECT_EQ(object_attr_setsym(x_, gensym("s"), gensym("zz")), MAX_ERR_NONE);
    EXPECT_EQ(object_attr_getsym(x_, gensym("s")), gensym("zz"));
    /* the _USER flag closes it to messages only: code may set it */
    EXPECT_EQ(object_attr_setlong(x_, gensym("ro"), 3), MAX_ERR_NONE);
    EXPECT_EQ(object_attr_getlong(x_, gensym("ro")), 3);
    // Setting an unknown attribute returns an error; reading one gives 0, which cannot be told
    // from a stored 0.
    EXPECT_NE(object_attr_setlong(x_, gensym("missing"), 1), MAX_ERR_NONE);
    EXPECT_EQ(object_attr_getlong(x_, gensym("missing")), 0);
    EXPECT_EQ(object_attr_setsym(x_, gensym("i"), gensym("x")), MAX_ERR_NONE)
        << "a symbol reads as 0";
    EXPECT_EQ(object_attr_getlong(x_, gensym("i")), 0);
}

TEST_F(HostrtAttr, ClassListsItsAttributesInOrder)
{
    std::vector<std::string> seen;
    // The callback captures nothing, so it can be passed as a plain function pointer; the list it
    // fills travels through the context argument. The 512 expected for ro is its
    // ATTR_SET_OPAQUE_USER flag printed as a number.
    hostrt_class_attrs(
        g_attr_class,
        [](void *ctx, const char *name, const char *type, long flags) {
            static_cast<std::vector<std::string> *>(ctx)->push_back(std::string(name) + " " + type +
                                                                    " " + std::to_string(flags));
        },
        &seen);
    EXPECT_EQ(seen, (std::vector<std::string>{"c char 0", "l long 0", "i int32 0", "al atom_long 0",
                                              "f float32 0", "d float64 0", "s symbol 0",
                                              "ro int32 512", "twice int32 0"}));
}
