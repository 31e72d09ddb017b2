/* The watchdog: one thread for the whole module that ends an engine whose wait
   has outlived its bound. A wait is one atomic deadline word in its watch; the
   thread sleeps until the earliest deadline it saw (indefinitely while none is
   armed) and is woken only by a wait due earlier than that, so a block's wait
   costs the audio thread two stores and a load, with no lock. The thread never
   takes the host's critical section. */
#include <errno.h>
#if defined(__linux__)
#include <pthread.h>
#endif

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <host.h>
#include "zvproc.h"
#include "zvwatchdog.h"

typedef std::chrono::steady_clock steady;

constexpr int64_t NEVER = INT64_MAX;

static const long default_bound_ms[ZVWATCHDOG_KINDS] = {ZVWATCHDOG_START_MS, ZVWATCHDOG_BLOCK_MS,
                                                        ZVWATCHDOG_CLOSE_MS};
static std::atomic<long> bound_ms[ZVWATCHDOG_KINDS] = {
    {ZVWATCHDOG_START_MS}, {ZVWATCHDOG_BLOCK_MS}, {ZVWATCHDOG_CLOSE_MS}};

struct watchdog {
    std::mutex mu;                /* guards the list, the thread's start and its sleep */
    std::condition_variable wake; /* a wait due before sleeping_until began */
    zvwatch *watches = nullptr;   /* linked watches, most recent first */
    bool started = false;         /* the thread runs */
    bool woken = false;           /* a wake came since the thread last looked */
    std::thread *thread =
        nullptr; /* kept joinable, never joined: it lives as long as the process */
    /* The thread's next look in steady ns, NEVER while it sleeps without a deadline.
       A waiter stores its deadline, then reads this; the thread stores this, then reads
       every deadline again: one of the two sees the other (both sequentially consistent),
       so no deadline is slept through. */
    std::atomic<int64_t> sleeping_until{NEVER};
};

/* Never destroyed: the thread sleeps on it while the process exits. */
static watchdog &dog()
{
    static watchdog *d = new watchdog;
    return *d;
}

int64_t zvwatchdog_now_ns(void)
{
    return (int64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
               steady::now().time_since_epoch())
        .count();
}

/* Under the lock: the earliest deadline of the linked watches, ending the engine of
   every watch whose deadline is at or before now. A watch is taken from its deadline
   to ENDING by exchange of that very deadline, so a wait that has just ended (or a
   new wait) is never mistaken for the overdue one; its engine is read after that and
   ended before ENDED is stored, which its waiter waits for before it reaps. */
static int64_t look(watchdog &d, int64_t now)
{
    int64_t next = NEVER;
    for (zvwatch *w = d.watches; w; w = w->next) {
        int64_t due = w->deadline.load();
        if (due <= ZVWATCH_ENDED)
            continue;
        if (due > now) {
            if (due < next)
                next = due;
            continue;
        }
        if (w->deadline.compare_exchange_strong(due, ZVWATCH_ENDING)) {
            zvproc_kill(w->child.load()); /* one that has just ended by itself is no failure */
            w->deadline.store(ZVWATCH_ENDED);
        }
    }
    return next;
}

static void watch_main()
{
#if defined(__linux__)
    pthread_setname_np(pthread_self(), "zv~ watchdog"); /* told apart in top -H, a debugger */
#endif
    watchdog &d = dog();
    std::unique_lock<std::mutex> lock(d.mu);
    for (;;) {
        int64_t next = look(d, zvwatchdog_now_ns());
        d.sleeping_until.store(next);
        /* a deadline stored before the line above but after look read it */
        int64_t again = look(d, zvwatchdog_now_ns());
        if (again < next) {
            next = again;
            d.sleeping_until.store(next);
            continue; /* looks once more after this store, as above */
        }
        d.woken = false;
        if (next == NEVER) {
            d.wake.wait(lock, [&] { return d.woken; });
        } else {
            int64_t wait_ns = next - zvwatchdog_now_ns();
            if (wait_ns > 0)
                d.wake.wait_for(lock, std::chrono::nanoseconds(wait_ns), [&] { return d.woken; });
        }
    }
}

/* Under the lock. 0 when no thread could be had: the waits stay unbounded. */
static int start_thread(watchdog &d)
{
    if (d.started)
        return 1;
    try {
        /* not detached: some thread runtimes lose a thread detached at once */
        d.thread = new std::thread(watch_main);
    } catch (const std::system_error &) {
        return 0;
    }
    d.started = true;
    return 1;
}

void zvwatchdog_set_bound(int kind, long ms)
{
    if (kind < 0 || kind >= ZVWATCHDOG_KINDS)
        return;
    bound_ms[kind].store(ms > 0 ? ms : default_bound_ms[kind]);
}

/* Under the lock. */
static void link_watch(watchdog &d, zvwatch *w)
{
    w->prev = nullptr;
    w->next = d.watches;
    if (d.watches)
        d.watches->prev = w;
    d.watches = w;
    w->linked = 1;
}

/* Under the lock. */
static void unlink_watch(watchdog &d, zvwatch *w)
{
    if (w->prev)
        w->prev->next = w->next;
    else
        d.watches = w->next;
    if (w->next)
        w->next->prev = w->prev;
    w->prev = w->next = nullptr;
    w->linked = 0;
}

static long bound_of(int kind, long ms)
{
    if (ms < 0)
        ms = kind >= 0 && kind < ZVWATCHDOG_KINDS ? bound_ms[kind].load() : ZVWATCHDOG_BLOCK_MS;
    return ms;
}

/* Wakes the thread if it would look after due. Rare: it sleeps until the earliest
   deadline it saw, which a wait of the same bound begun later never precedes. */
static void wake_for(int64_t due)
{
    watchdog &d = dog();
    if (due >= d.sleeping_until.load())
        return;
    int saved_errno = errno; /* the caller's failure report may still need it */
    {
        std::lock_guard<std::mutex> hold(d.mu);
        d.woken = true;
        d.wake.notify_one();
    }
    errno = saved_errno;
}

/* Starts a wait on a linked watch: the engine first, then the deadline that makes
   it visible. [the thread that owns w] */
static void begin_wait(zvwatch *w, intptr_t child, int64_t due)
{
    w->child.store(child, std::memory_order_relaxed);
    w->deadline.store(due); /* sequentially consistent: before the sleeping_until read */
    wake_for(due);
}

/* Ends a wait: 1 when it was overdue and its engine has been ended. An engine being
   ended just now is waited for, so that it is not reaped (and its handle reused)
   before the watchdog's end reaches it. [the thread that owns w] */
static int end_wait(zvwatch *w)
{
    for (;;) {
        int64_t due = w->deadline.load();
        if (due == ZVWATCH_ENDING) {
            std::this_thread::yield();
            continue;
        }
        if (w->deadline.compare_exchange_weak(due, ZVWATCH_IDLE))
            return due == ZVWATCH_ENDED;
    }
}

static void make_idle(zvwatch *w)
{
    w->prev = w->next = nullptr;
    w->linked = 0;
    w->child.store(0, std::memory_order_relaxed);
    w->deadline.store(ZVWATCH_IDLE, std::memory_order_relaxed);
}

/* [any thread] */
void zvwatchdog_arm(zvwatch *w, intptr_t child, int kind, long ms)
{
    ms = bound_of(kind, ms);
    make_idle(w);
    if (child <= 0 || ms == ZVWATCHDOG_NO_LIMIT)
        return;
    int64_t due = zvwatchdog_now_ns() + (int64_t)ms * 1000000;
    int saved_errno = errno;
    int linked;
    {
        watchdog &d = dog();
        std::lock_guard<std::mutex> hold(d.mu);
        linked = start_thread(d);
        if (linked)
            link_watch(d, w);
    }
    errno = saved_errno;
    if (linked)
        begin_wait(w, child, due);
}

/* [the thread that armed w] */
int zvwatchdog_disarm(zvwatch *w)
{
    if (!w->linked)
        return 0;
    int fired = end_wait(w);
    int saved_errno = errno;
    {
        watchdog &d = dog();
        std::lock_guard<std::mutex> hold(d.mu);
        unlink_watch(d, w);
    }
    errno = saved_errno;
    return fired;
}

int zvwatchdog_fired(const zvwatch *w)
{
    int64_t due = w->deadline.load();
    return due == ZVWATCH_ENDING || due == ZVWATCH_ENDED;
}

void zvwatchdog_keep(zvwatch *w)
{
    make_idle(w);
    watchdog &d = dog();
    std::lock_guard<std::mutex> hold(d.mu);
    if (start_thread(d))
        link_watch(d, w);
}

void zvwatchdog_drop(zvwatch *w)
{
    if (!w->linked)
        return;
    watchdog &d = dog();
    std::lock_guard<std::mutex> hold(d.mu);
    unlink_watch(d, w);
}

void zvwatchdog_begin(zvwatch *w, intptr_t child, int kind, long ms, int64_t now_ns)
{
    ms = bound_of(kind, ms);
    if (!w->linked || child <= 0 || ms == ZVWATCHDOG_NO_LIMIT)
        return; /* stays idle: zvwatchdog_end finds nothing to report */
    begin_wait(w, child, now_ns + (int64_t)ms * 1000000);
}

int zvwatchdog_end(zvwatch *w)
{
    if (!w->linked)
        return 0;
    return end_wait(w);
}

void zvwatchdog_report(t_object *x)
{
    object_error(x, "zv~: subprocess not responding");
}
