/* Clocks and the scheduler thread that runs them: clock_new, clock_delay,
   freeing a clock, the clock hook, and waiting until no clock is due. */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#if !defined(_WIN32)
#include <pthread.h>
#include <sched.h>
#endif

#include "hostrt_internal.h"

typedef std::chrono::steady_clock steady;
typedef void (*clock_fn)(void *obj);

struct hostrt_clock;
typedef std::multimap<steady::time_point, hostrt_clock *> clock_queue;

struct hostrt_clock : hostrt_state {
    t_object header; /* what the module holds; o_host points back here */
    void *owner;     /* the callback's argument */
    clock_fn fn;
    bool pending = false; /* in the queue, at where */
    clock_queue::iterator where;
    clock_queue::node_type spare; /* the queue node while not pending: setting allocates once */
    bool free_after_run = false;  /* freed by its own callback: the scheduler deletes it */
};

struct scheduler {
    std::mutex mu;
    std::condition_variable wake; /* the scheduler thread: queue changed or stop */
    std::condition_variable idle; /* waiters: a callback ended */
    clock_queue queue;
    hostrt_clock *running = nullptr; /* callback in progress */
    bool audio = false;              /* an audio run is on: look at the queue every poll interval */
    bool audio_clock = false;        /* the audio thread queued a clock since the last sleep */
    steady::time_point next_look = steady::time_point::max(); /* while waiting: when it wakes */
    bool stop = false;
    bool alive = false; /* the thread runs */
    std::thread thread;
    std::thread::id thread_id;
    int rt_priority = 0; /* SCHED_FIFO priority asked for the thread; 0: normal */
};

static scheduler &sched()
{
    static auto *s = new scheduler;
    return *s;
}

static std::atomic<int64_t> deliveries{0};

static hostrt_hook<hostrt_clock_fn> &clock_hook()
{
    static auto *hook = new hostrt_hook<hostrt_clock_fn>(nullptr);
    return *hook;
}

/* [main thread, not from inside the hook] */
void hostrt_set_clock_hook(hostrt_clock_fn fn, void *ctx)
{
    clock_hook().set(fn, ctx);
}

/* ---- the scheduler thread ---------------------------------------------------- */

/* Under the lock: sleeps until until, or earlier when woken. While an audio run is
   on and the audio thread queues clocks (a tick after every block's section), never
   longer than the poll interval, since the audio thread does not wake it; once a
   whole interval went by without one, until a clock is due or the audio thread
   queues one (which then wakes it, once). */
static void sched_sleep(scheduler &s, std::unique_lock<std::mutex> &lock, steady::time_point until)
{
    bool polling = s.audio && (s.audio_clock || until != steady::time_point::max());
    s.audio_clock = false;
    if (polling) {
        steady::time_point poll = steady::now() + std::chrono::milliseconds(HOSTRT_SCHED_POLL_MS);
        if (poll < until)
            until = poll;
    }
    s.next_look = until;
    if (until == steady::time_point::max())
        s.wake.wait(lock);
    else
        s.wake.wait_until(lock, until);
    s.next_look = steady::time_point::min(); /* awake: a new clock is seen without a wake */
}

/* Under the lock: runs the first clock of the queue, with no lock held during its callback. */
static void sched_run_first(scheduler &s, std::unique_lock<std::mutex> &lock)
{
    auto first = s.queue.begin();
    hostrt_clock *c = first->second;
    c->spare = s.queue.extract(first);
    c->pending = false;
    s.running = c;
    lock.unlock();
    clock_hook().call((t_object *)c->owner);
    c->fn(c->owner);
    deliveries++;
    lock.lock();
    s.running = nullptr;
    if (c->free_after_run)
        delete c;
    s.idle.notify_all();
}

/* Each pass is one look at the queue: it runs the clocks due when the look began,
   one at a time. Outside an audio run a clock its callbacks set due at once is run
   by a fresh look straight after; during a run it waits for the next poll, as the
   audio thread's do: a delivery tick that finds a newer section and sets itself
   again runs once a poll interval, not back to back with every block. */
static void sched_main()
{
    hostrt_name_thread("hostrt sched");
    scheduler &s = sched();
    std::unique_lock<std::mutex> lock(s.mu);
    s.next_look = steady::time_point::min();
    while (!s.stop) {
        steady::time_point look = steady::now();
        while (!s.stop && !s.queue.empty() && s.queue.begin()->first <= look)
            sched_run_first(s, lock);
        if (s.stop)
            break;
        if (s.queue.empty()) {
            sched_sleep(s, lock, steady::time_point::max());
            continue;
        }
        steady::time_point due = s.queue.begin()->first;
        if (due <= steady::now()) { /* set during this look */
            if (!s.audio)
                continue;
            due = look + std::chrono::milliseconds(HOSTRT_SCHED_POLL_MS);
        }
        sched_sleep(s, lock, due);
    }
    s.alive = false;
    s.idle.notify_all();
}

/* Under the lock, with the thread alive: applies rt_priority. 1 when granted. */
static int sched_apply_priority(scheduler &s)
{
#if defined(_WIN32)
    return s.rt_priority == 0;
#else
    sched_param p{};
    p.sched_priority = s.rt_priority;
    return pthread_setschedparam(s.thread.native_handle(),
                                 s.rt_priority > 0 ? SCHED_FIFO : SCHED_OTHER, &p) == 0;
#endif
}

int hostrt_sched_priority(int rt_priority)
{
    scheduler &s = sched();
    std::lock_guard<std::mutex> lock(s.mu);
    s.rt_priority = rt_priority > 0 ? rt_priority : 0;
    int granted = !s.alive || sched_apply_priority(s);
    if (!granted)
        s.rt_priority = 0;
    return granted;
}

void hostrt_sched_start(void)
{
    scheduler &s = sched();
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.alive)
        return;
    s.stop = false;
    s.alive = true;
    s.next_look = steady::time_point::min();
    s.thread = std::thread(sched_main);
    s.thread_id = s.thread.get_id();
    if (s.rt_priority > 0 && !sched_apply_priority(s))
        s.rt_priority = 0;
}

/* Clocks still pending stay queued for a later start. */
void hostrt_sched_stop(void)
{
    scheduler &s = sched();
    {
        std::lock_guard<std::mutex> lock(s.mu);
        if (!s.alive)
            return;
        s.stop = true;
        s.wake.notify_all();
    }
    s.thread.join();
    std::lock_guard<std::mutex> lock(s.mu);
    s.thread_id = std::thread::id();
}

/* ---- clocks --------------------------------------------------------------------- */

/* Owned by the caller until freeobject; fn(obj) runs on the scheduler thread.
   [any thread] */
void *clock_new(void *obj, method fn)
{
    if (!fn)
        return nullptr;
    auto *c = new hostrt_clock;
    c->kind = HOSTRT_KIND_CLOCK;
    c->header.o_host = c;
    c->owner = obj;
    c->fn = reinterpret_cast<clock_fn>(reinterpret_cast<void (*)(void)>(fn));
    return &c->header;
}

static hostrt_clock *clock_of(void *c)
{
    auto *st = c ? static_cast<hostrt_state *>(static_cast<t_object *>(c)->o_host) : nullptr;
    return st && st->kind == HOSTRT_KIND_CLOCK ? static_cast<hostrt_clock *>(st) : nullptr;
}

/* One callback after ms (0: as soon as possible; from the audio thread during
   a run, at the scheduler's next look, within the poll interval); a clock set
   again while pending moves to the new time. The scheduler thread is woken only
   when it would otherwise look too late. [any thread] */
void clock_delay(void *c, long ms)
{
    hostrt_clock *k = clock_of(c);
    if (!k)
        return;
    hostrt_ensure_started();
    scheduler &s = sched();
    steady::time_point when = steady::now() + std::chrono::milliseconds(ms > 0 ? ms : 0);
    std::lock_guard<std::mutex> lock(s.mu);
    if (k->free_after_run)
        return; /* freed already, by its own running callback */
    clock_queue::node_type node = k->pending ? s.queue.extract(k->where) : std::move(k->spare);
    if (node) {
        node.key() = when;
        k->where = s.queue.insert(std::move(node));
    } else {
        k->where = s.queue.emplace(when, k);
    }
    k->pending = true;
    bool polled = s.audio && hostrt_on_audio_thread();
    if (polled)
        s.audio_clock = true;
    /* a polling scheduler looks within the interval; one asleep for good does not */
    if (when < s.next_look && (!polled || s.next_look == steady::time_point::max()))
        s.wake.notify_all();
}

/* [audio thread, audio lock held] */
void hostrt_sched_audio(bool running)
{
    scheduler &s = sched();
    std::lock_guard<std::mutex> lock(s.mu);
    s.audio = running;
    if (running)
        s.wake.notify_all(); /* from an endless sleep to polling */
}

/* Cancels the clock; a callback of it running on the scheduler thread is
   waited for, unless the caller is that callback. */
void hostrt_clock_free(hostrt_state *st)
{
    auto *c = static_cast<hostrt_clock *>(st);
    scheduler &s = sched();
    std::unique_lock<std::mutex> lock(s.mu);
    if (c->pending) {
        s.queue.erase(c->where);
        c->pending = false;
    }
    if (s.running == c) {
        if (std::this_thread::get_id() == s.thread_id) {
            c->free_after_run = true;
            return;
        }
        s.idle.wait(lock, [&] { return s.running != c; });
    }
    delete c;
}

/* ---- waiting ----------------------------------------------------------------------- */

/* [main thread] */
void hostrt_clocks_wait_idle(void)
{
    scheduler &s = sched();
    std::unique_lock<std::mutex> lock(s.mu);
    if (std::this_thread::get_id() == s.thread_id)
        return;          /* a callback waiting for itself */
    s.wake.notify_all(); /* a clock the audio thread queued is due now, not at the next look */
    s.idle.wait(lock, [&] {
        bool due = !s.queue.empty() && s.queue.begin()->first <= steady::now();
        return !s.alive || (!s.running && !due);
    });
}

int64_t hostrt_clock_deliveries(void)
{
    return deliveries.load();
}
