/* The watchdog: one thread for the whole module that ends an engine whose wait
   has outlived its bound. It sleeps until the earliest deadline of the armed
   watches (indefinitely while none is armed) and is woken only by a watch due
   earlier than that; it never takes the host's critical section. */
#include <errno.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <host.h>
#include "zvproc.h"
#include "zvwatchdog.h"

typedef std::chrono::steady_clock steady;

static const long default_bound_ms[ZVWATCHDOG_KINDS] = {ZVWATCHDOG_START_MS, ZVWATCHDOG_BLOCK_MS,
                                                        ZVWATCHDOG_CLOSE_MS};
static std::atomic<long> bound_ms[ZVWATCHDOG_KINDS] = {
    {ZVWATCHDOG_START_MS}, {ZVWATCHDOG_BLOCK_MS}, {ZVWATCHDOG_CLOSE_MS}};

struct watchdog {
    std::mutex mu;                /* guards everything below and every linked watch */
    std::condition_variable wake; /* a watch due before sleeping_until was armed */
    zvwatch *armed = nullptr;     /* most recently armed first */
    bool started = false;         /* the thread runs */
    std::thread *thread =
        nullptr; /* kept joinable, never joined: it lives as long as the process */
    steady::time_point sleeping_until = steady::time_point::max(); /* the thread's next look */
};

/* Never destroyed: the thread sleeps on it while the process exits. */
static watchdog &dog()
{
    static watchdog *d = new watchdog;
    return *d;
}

/* The thread: ends the engine of every watch whose deadline has passed, then
   sleeps until the next deadline. Ending happens under the lock, so a watch
   that is being disarmed never has its engine ended (or its handle reused). */
static void watch_main()
{
    watchdog &d = dog();
    std::unique_lock<std::mutex> lock(d.mu);
    for (;;) {
        steady::time_point now = steady::now(), next = steady::time_point::max();
        for (zvwatch *w = d.armed; w; w = w->next) {
            if (w->fired)
                continue;
            if (w->deadline <= now) {
                w->fired = 1;
                zvproc_kill(w->child); /* one that has just ended by itself is no failure */
            } else if (w->deadline < next) {
                next = w->deadline;
            }
        }
        d.sleeping_until = next;
        if (next == steady::time_point::max())
            d.wake.wait(lock);
        else
            d.wake.wait_until(lock, next);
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

/* Under the lock: links w, and wakes the thread if w is due before its next look
   (a later deadline is found when it wakes for the earlier one). */
static void link_watch(watchdog &d, zvwatch *w)
{
    w->next = d.armed;
    if (d.armed)
        d.armed->prev = w;
    d.armed = w;
    w->linked = 1;
    if (w->deadline < d.sleeping_until) {
        d.sleeping_until = w->deadline;
        d.wake.notify_one();
    }
}

/* Under the lock. */
static void unlink_watch(watchdog &d, zvwatch *w)
{
    if (w->prev)
        w->prev->next = w->next;
    else
        d.armed = w->next;
    if (w->next)
        w->next->prev = w->prev;
    w->prev = w->next = nullptr;
    w->linked = 0;
}

/* [any thread] */
void zvwatchdog_arm(zvwatch *w, intptr_t child, int kind, long ms)
{
    if (ms < 0)
        ms = kind >= 0 && kind < ZVWATCHDOG_KINDS ? bound_ms[kind].load() : ZVWATCHDOG_BLOCK_MS;
    w->prev = w->next = nullptr;
    w->child = child;
    w->deadline = steady::now() + std::chrono::milliseconds(ms);
    w->linked = 0;
    w->fired = 0;
    if (child <= 0 || ms == ZVWATCHDOG_NO_LIMIT)
        return;
    int saved_errno = errno; /* the caller's failure report may still need it */
    {
        watchdog &d = dog();
        std::lock_guard<std::mutex> hold(d.mu);
        if (start_thread(d))
            link_watch(d, w);
    }
    errno = saved_errno;
}

/* [the thread that armed w] */
int zvwatchdog_disarm(zvwatch *w)
{
    if (!w->linked)
        return 0;
    int saved_errno = errno, fired;
    {
        watchdog &d = dog();
        std::lock_guard<std::mutex> hold(d.mu);
        unlink_watch(d, w);
        fired = w->fired;
    }
    errno = saved_errno;
    return fired;
}

int zvwatchdog_fired(const zvwatch *w)
{
    return w->fired.load();
}

void zvwatchdog_report(t_object *x)
{
    object_error(x, "zv~: subprocess not responding");
}
