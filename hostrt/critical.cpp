/* The host's one global critical section: recursive, and offered in turn.
   The audio thread holds it through every block exchange and lets it go only for
   the instant between two blocks. A plain mutex lets the releaser take it straight
   back, so a thread waiting for it (the delivery tick) was woken at every release
   only to find it taken again, block after block. Here the waiting thread stands
   in line (next), awake for a short while and then asleep, and the next release
   offers the section to it, waking it if it sleeps: one wake-up per wait at most.
   A thread that finds the section offered to another waits for the offer to be
   taken up, and takes it over after CRITICAL_OFFER (its waiter is not running). */
#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "hostrt_internal.h"

typedef std::chrono::steady_clock steady;

/* How long a waiter stays awake, looking for the section, before it sleeps: longer
   than a quick block exchange, so that a thread waiting for one never sleeps. */
constexpr auto CRITICAL_SPIN = std::chrono::microseconds(20);
/* How long a thread waits for an offer made to another before it takes it: time for
   a sleeping waiter to wake and take it up. */
constexpr auto CRITICAL_OFFER = std::chrono::microseconds(50);
constexpr int CRITICAL_SPIN_CHECK = 32; /* looks between readings of the clock */
constexpr uintptr_t OFFERED = 1;        /* owner's low bit: offered to that token */

struct critical_state {
    std::atomic<uintptr_t> owner{0};  /* the holder's token, or a waiter's | OFFERED, or 0: free */
    int depth = 0;                    /* the holder's nesting; only the holder touches it */
    std::atomic<uintptr_t> next{0};   /* the waiter the next release offers it to */
    std::atomic<uintptr_t> passed{0}; /* a waiter whose offer was taken over: not offered
                                         again until it runs, so that a thread kept off
                                         the processor holds up nobody twice */
    std::atomic<int> sleepers{0};     /* waiters asleep on wake */
    std::mutex mu;                    /* guards the sleep, not the section */
    std::condition_variable wake;     /* released: free, or offered to a thread that may sleep */
};

/* Never destroyed: threads may still use it while statics go away at exit. */
static critical_state &critical()
{
    static auto *c = new critical_state;
    return *c;
}

/* A token per thread: even and never 0, so that OFFERED can be or'ed in. */
static uintptr_t my_token()
{
    static std::atomic<uintptr_t> made{0};
    static thread_local uintptr_t token = (made.fetch_add(1) + 1) * 2;
    return token;
}

static inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

static bool take(critical_state &c, uintptr_t from, uintptr_t me)
{
    return c.owner.compare_exchange_strong(from, me, std::memory_order_acquire);
}

/* Awake, for at most CRITICAL_SPIN: true once the section is ours, taken free, taken
   up as offered to us, or taken over from an offer to another that has waited
   CRITICAL_OFFER. While it waits the thread stands in next whenever next is empty;
   a release that takes it out of next offers it the section. */
static bool wait_awake(critical_state &c, uintptr_t me)
{
    steady::time_point start = steady::now();
    bool patient = true; /* an offer to another is still left to it */
    uintptr_t running = me;
    c.passed.compare_exchange_strong(running, 0); /* we run: offers may come to us again */
    for (int i = 1;; i++) {
        uintptr_t o = c.owner.load(std::memory_order_acquire);
        bool over = (o & OFFERED) && o != (me | OFFERED); /* an offer to another */
        bool got = (o == 0 || o == (me | OFFERED) || (over && !patient)) && take(c, o, me);
        uintptr_t mine = me, none = 0;
        if (got) {
            if (over)
                c.passed.store(o & ~OFFERED);
            c.next.compare_exchange_strong(mine, 0); /* still there when taken free */
            return true;
        }
        if (c.next.load(std::memory_order_relaxed) != me)
            c.next.compare_exchange_strong(none, me);
        cpu_relax();
        if (i % CRITICAL_SPIN_CHECK != 0)
            continue;
        steady::duration waited = steady::now() - start;
        patient = waited < CRITICAL_OFFER;
        if (waited < CRITICAL_SPIN || (o & OFFERED))
            continue; /* an offer to another is taken up soon, or taken over by us */
        /* asleep we stay in next: the release that takes us out wakes us */
        return false;
    }
}

/* Asleep until a release: one that frees the section or offers it to us. */
static void sleep_until_released(critical_state &c, uintptr_t me)
{
    std::unique_lock<std::mutex> lock(c.mu);
    c.sleepers.fetch_add(1);
    uintptr_t o = c.owner.load();
    if (o != 0 && o != (me | OFFERED))
        c.wake.wait(lock); /* woken or not, the caller looks again awake */
    c.sleepers.fetch_sub(1);
}

/* Only the global section (0) exists. [any thread] */
void critical_enter(t_critical s)
{
    (void)s;
    critical_state &c = critical();
    uintptr_t me = my_token();
    if (c.owner.load(std::memory_order_relaxed) == me) {
        c.depth++;
        return;
    }
    /* a free section goes to an arrival only while nobody waits for it */
    if (c.next.load() != 0 || !take(c, 0, me)) {
        while (!wait_awake(c, me))
            sleep_until_released(c, me);
    }
    c.depth = 1;
}

void critical_exit(t_critical s)
{
    (void)s;
    critical_state &c = critical();
    if (--c.depth > 0)
        return;
    uintptr_t heir = c.next.exchange(0);
    if (heir && heir == c.passed.load())
        heir = 0; /* it has not run since its last offer: free, and woken below */
    c.owner.store(heir ? heir | OFFERED : 0); /* seq_cst: seen in order with a sleeper's count */
    if (c.sleepers.load() > 0) {
        std::lock_guard<std::mutex> lock(c.mu);
        c.wake.notify_all();
    }
}
