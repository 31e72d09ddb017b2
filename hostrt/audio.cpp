/* The audio chain and the audio thread: compiling objects through their "dsp64"
   method, the perform routines they register, and the runs that call them once
   per block, optionally paced at the sample rate, or driven block by block from a
   thread of the caller's (an audio server's process callback). */
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "hostrt_internal.h"

typedef std::chrono::steady_clock steady;
typedef void (*dsp64_fn)(void *x, t_object *dsp64, short *count, double sr, long maxvec,
                         long flags);

enum { VECTOR_MAX = 4096 }; /* sample frames per block */

/* One object's turn in a block, taken from the chain under the lock. */
struct chain_entry {
    t_object *x;
    hostrt_objstate *st;
    hostrt_perform_fn perform;
};

struct audio_state {
    std::mutex mu;
    std::condition_variable wake;    /* the audio thread: run, gate opened, stop */
    std::condition_variable changed; /* waiters for a block's end (compiles, removals) */
    std::condition_variable ended;   /* waiters for a run's end (join) */
    std::vector<t_object *> chain;   /* compiled objects, in compile order */
    hostrt_run run{};
    bool run_requested = false;
    bool busy = false;      /* a run is requested or running */
    bool external = false;  /* the busy run is driven by hostrt_audio_block */
    int64_t next_block = 0; /* of the external run */
    bool in_block = false;  /* the audio thread is calling perform routines */
    int compiling = 0;      /* hostrt_dsp calls holding the next block back */
    bool stop = false;
    bool cut = false; /* the current run ends after its current block */
    bool alive = false;
    std::thread thread;
    std::vector<chain_entry> turn; /* reused every block: no allocation once sized */
};

static audio_state &audio()
{
    static auto *a = new audio_state;
    return *a;
}

static std::atomic<int64_t> blocks_done{0};
static thread_local bool audio_thread_here = false; /* set once by the audio thread */

bool hostrt_on_audio_thread(void)
{
    return audio_thread_here;
}

/* The audio-chain object handed to "dsp64"; only its address matters. */
static t_object dsp_chain_object = {};
/* The object being compiled and its cords, for the chain object's answers. */
static thread_local t_object *compiling_object = nullptr;
static thread_local const hostrt_mc_layout *compiling_layout = nullptr;

/* ---- host vectors ---------------------------------------------------------- */

/* Under the lock: the object's vectors for this run, made only when the shape changes. */
static void size_vectors(hostrt_objstate *st, const hostrt_run &r)
{
    size_t nins = (size_t)(r.host_ins < 0 ? st->in_channels : r.host_ins);
    size_t nouts = (size_t)(r.host_outs < 0 ? st->out_channels : r.host_outs);
    size_t frames = (size_t)r.vector;
    if (st->ins.size() == nins && st->outs.size() == nouts &&
        st->samples.size() == (nins + nouts) * frames)
        return;
    st->samples.assign((nins + nouts) * frames, 0.0);
    st->ins.resize(nins);
    st->outs.resize(nouts);
    for (size_t i = 0; i < nins; i++)
        st->ins[i] = st->samples.data() + i * frames;
    for (size_t j = 0; j < nouts; j++)
        st->outs[j] = st->samples.data() + (nins + j) * frames;
}

/* One object's part of a block: silence, the input hook, perform, the output hook. */
static void perform_one(const chain_entry &e, const hostrt_run &r, int64_t block)
{
    hostrt_objstate *st = e.st;
    long nins = (long)st->ins.size(), nouts = (long)st->outs.size();
    if (!st->samples.empty())
        memset(st->samples.data(), 0, st->samples.size() * sizeof(double));
    double **ins = st->ins.data(), **outs = st->outs.data();
    if (r.fill_inputs)
        r.fill_inputs(r.ctx, e.x, block, ins, nins, outs, nouts, r.vector);
    for (long v : st->silent_ins) /* an unconnected inlet, whatever the hook gave it */
        if (v < nins)
            memset(ins[v], 0, (size_t)r.vector * sizeof(double));
    e.perform(e.x, &dsp_chain_object, ins, nins, outs, nouts, r.vector, 0, nullptr);
    if (r.take_outputs)
        r.take_outputs(r.ctx, e.x, block, ins, nins, outs, nouts, r.vector);
}

/* ---- the audio thread --------------------------------------------------------- */

/* Performs block b of every compiled object; called and returning with the lock held,
   which it lets go while performing. */
static void perform_block(audio_state &a, std::unique_lock<std::mutex> &lock, const hostrt_run &r,
                          int64_t b)
{
    a.in_block = true;
    a.turn.clear();
    for (t_object *x : a.chain) {
        hostrt_objstate *st = hostrt_objstate_of(x);
        size_vectors(st, r);
        a.turn.push_back(chain_entry{x, st, st->perform});
    }
    lock.unlock();
    for (const chain_entry &e : a.turn)
        perform_one(e, r, b);
    lock.lock();
    a.in_block = false;
    blocks_done++;
    a.changed.notify_all(); /* costs no system call while nobody waits for it */
}

/* Runs the blocks of one run; holds the lock except while performing. */
static void run_blocks(audio_state &a, std::unique_lock<std::mutex> &lock, const hostrt_run r)
{
    float sr = sys_getsr();
    bool paced = r.realtime && sr > 0;
    auto period = std::chrono::duration<double>((double)r.vector / (double)sr);
    steady::time_point t0 = steady::now();
    for (int64_t b = 0; b < r.blocks; b++) {
        a.wake.wait(lock, [&] { return a.stop || a.cut || a.compiling == 0; });
        if (a.stop || a.cut)
            return;
        perform_block(a, lock, r, b);
        if (paced) { /* block b is due by the end of its period */
            auto next = t0 + std::chrono::duration_cast<steady::duration>(period * (double)(b + 1));
            a.wake.wait_until(lock, next, [&] { return a.stop || a.cut; });
        }
    }
}

static void audio_main()
{
    audio_thread_here = true;
    hostrt_name_thread("hostrt audio");
    audio_state &a = audio();
    std::unique_lock<std::mutex> lock(a.mu);
    for (;;) {
        a.wake.wait(lock, [&] { return a.stop || a.run_requested; });
        if (a.stop)
            break;
        a.run_requested = false;
        hostrt_sched_audio(true);
        run_blocks(a, lock, a.run);
        hostrt_sched_audio(false);
        a.cut = false;
        a.busy = false;
        a.ended.notify_all();
    }
    a.busy = false;
    a.run_requested = false;
    a.alive = false;
    a.changed.notify_all();
    a.ended.notify_all();
}

void hostrt_audio_thread_start(void)
{
    audio_state &a = audio();
    std::lock_guard<std::mutex> lock(a.mu);
    if (a.alive)
        return;
    a.stop = false;
    a.alive = true;
    a.thread = std::thread(audio_main);
}

/* A run still busy ends after its current block. */
void hostrt_audio_thread_stop(void)
{
    audio_state &a = audio();
    {
        std::lock_guard<std::mutex> lock(a.mu);
        if (!a.alive)
            return;
        a.stop = true;
        a.wake.notify_all();
    }
    a.thread.join();
}

/* ---- runs ------------------------------------------------------------------------ */

static bool run_acceptable(const hostrt_run *run)
{
    return run && run->vector >= 1 && run->vector <= VECTOR_MAX && run->blocks >= 0;
}

/* [main thread] */
int hostrt_audio_start(const hostrt_run *run)
{
    if (!run_acceptable(run))
        return 0;
    hostrt_ensure_started();
    audio_state &a = audio();
    std::lock_guard<std::mutex> lock(a.mu);
    if (a.busy || !a.alive || a.stop)
        return 0;
    a.run = *run;
    a.run_requested = true;
    a.busy = true;
    a.external = false;
    blocks_done = 0;
    a.wake.notify_all();
    return 1;
}

/* ---- runs driven from outside ------------------------------------------------------ */

/* Under the lock: the external run is over; its waiters go on. */
static void end_external(audio_state &a)
{
    hostrt_sched_audio(false);
    a.busy = false;
    a.external = false;
    a.ended.notify_all();
}

/* [main thread] */
int hostrt_audio_start_external(const hostrt_run *run)
{
    if (!run_acceptable(run))
        return 0;
    hostrt_ensure_started();
    audio_state &a = audio();
    std::lock_guard<std::mutex> lock(a.mu);
    if (a.busy || !a.alive || a.stop)
        return 0;
    a.run = *run;
    a.run.realtime = 0; /* the driving thread keeps the time */
    a.busy = true;
    a.external = true;
    a.next_block = 0;
    blocks_done = 0;
    hostrt_sched_audio(true);
    if (run->blocks == 0)
        end_external(a);
    return 1;
}

/* The lock is held for a few instructions by the other threads (no system call
   under it but a wake), so the driving thread does not wait for long. [driving thread] */
int hostrt_audio_block(void)
{
    audio_thread_here = true; /* clocks set from here are polled, as the audio thread's */
    audio_state &a = audio();
    std::unique_lock<std::mutex> lock(a.mu);
    if (!a.busy || !a.external || a.stop || a.compiling > 0)
        return 0;
    const hostrt_run r = a.run;
    perform_block(a, lock, r, a.next_block);
    if (++a.next_block >= r.blocks || a.stop)
        end_external(a);
    return 1;
}

/* Under the lock: ends the external run after its current block. */
static void cancel_external(audio_state &a, std::unique_lock<std::mutex> &lock)
{
    a.changed.wait(lock, [&] { return !a.in_block; });
    if (a.busy && a.external)
        end_external(a);
}

/* [main thread] */
void hostrt_audio_cancel(void)
{
    audio_state &a = audio();
    std::unique_lock<std::mutex> lock(a.mu);
    if (a.busy && a.external)
        cancel_external(a, lock);
}

/* [main thread] */
void hostrt_audio_stop(void)
{
    audio_state &a = audio();
    std::unique_lock<std::mutex> lock(a.mu);
    if (!a.busy || audio_thread_here)
        return;
    if (a.external) { /* a driving thread's run ends with its current block */
        cancel_external(a, lock);
        return;
    }
    a.cut = true;
    a.wake.notify_all();
    a.ended.wait(lock, [&] { return !a.busy; });
}

/* [main thread] */
void hostrt_audio_join(void)
{
    audio_state &a = audio();
    std::unique_lock<std::mutex> lock(a.mu);
    if (audio_thread_here)
        return; /* a perform routine can't wait for its own run */
    a.ended.wait(lock, [&] { return !a.busy; });
}

int hostrt_audio_running(void)
{
    audio_state &a = audio();
    std::lock_guard<std::mutex> lock(a.mu);
    return a.busy;
}

int64_t hostrt_audio_blocks_done(void)
{
    return blocks_done.load();
}

/* ---- compiling ---------------------------------------------------------------------- */

/* Under the lock: holds the audio thread between blocks until gate_open.
   Not from the audio thread. */
static void gate_close(audio_state &a, std::unique_lock<std::mutex> &lock)
{
    a.compiling++;
    a.changed.wait(lock, [&] { return !a.in_block; });
}

static void gate_open(audio_state &a)
{
    if (--a.compiling == 0)
        a.wake.notify_all();
}

static void chain_drop(audio_state &a, t_object *x, hostrt_objstate *st)
{
    for (auto it = a.chain.begin(); it != a.chain.end(); ++it)
        if (*it == x) {
            a.chain.erase(it);
            break;
        }
    st->in_chain = false;
}

/* Calls the object's "dsp64" method while no block is being performed; an
   object compiled again keeps its place in the chain. [main thread] */
int hostrt_dsp(t_object *x, long vector)
{
    hostrt_objstate *st = hostrt_objstate_of(x);
    audio_state &a = audio();
    if (!st || audio_thread_here)
        return 0;
    method m = hostrt_cant_method(x, "dsp64");
    std::unique_lock<std::mutex> lock(a.mu);
    gate_close(a, lock);
    st->perform = nullptr;
    lock.unlock();
    hostrt_mc_layout layout;
    hostrt_mc_compile(x, st, layout);
    std::vector<short> count((size_t)st->sig_inlets + (size_t)st->sig_outlets, 1);
    for (size_t i = 0; i < (size_t)st->sig_inlets && i < st->cords.size(); i++)
        count[i] = st->cords[i] > 0 ? 1 : 0; /* connected or not, as the host tells */
    compiling_object = x;
    compiling_layout = &layout;
    if (m)
        reinterpret_cast<dsp64_fn>(reinterpret_cast<void (*)(void)>(m))(
            x, &dsp_chain_object, count.data(), (double)sys_getsr(), vector, 0);
    compiling_object = nullptr;
    compiling_layout = nullptr;
    lock.lock();
    st->in_channels = layout.in_channels;
    st->out_channels = layout.out_channels;
    st->silent_ins = layout.silent_ins;
    size_t next = 0;
    for (size_t p = st->outlets.size(); p-- > 0;)
        if (st->outlets[p]->signal && next < layout.outlets.size())
            st->outlets[p]->channels = layout.outlets[next++];
    int registered = st->perform != nullptr;
    if (registered && !st->in_chain) {
        a.chain.push_back(x);
        st->in_chain = true;
    } else if (!registered && st->in_chain) {
        chain_drop(a, x, st);
    }
    gate_open(a);
    return registered;
}

int hostrt_dsp_compiled(t_object *x)
{
    hostrt_objstate *st = hostrt_objstate_of(x);
    if (!st)
        return 0;
    std::lock_guard<std::mutex> lock(audio().mu);
    return st->in_chain;
}

/* Before an object goes away: once this returns, no block performs it. */
void hostrt_chain_remove(t_object *x)
{
    hostrt_objstate *st = hostrt_objstate_of(x);
    audio_state &a = audio();
    std::unique_lock<std::mutex> lock(a.mu);
    if (!st || !st->in_chain)
        return;
    if (audio_thread_here) {
        chain_drop(a, x, st);
        return;
    }
    gate_close(a, lock); /* the audio thread takes no new block meanwhile */
    chain_drop(a, x, st);
    gate_open(a);
}

int hostrt_dsp_method(void *dsp64, t_symbol *sel, void *x, void *routine)
{
    if (dsp64 != &dsp_chain_object || sel != gensym("dsp_add64"))
        return 0;
    hostrt_objstate *st = hostrt_objstate_of((t_object *)x);
    if (!st)
        return 0;
    std::lock_guard<std::mutex> lock(audio().mu);
    st->perform = reinterpret_cast<hostrt_perform_fn>(routine);
    return 1;
}

/* [main thread] */
void hostrt_object_channels(t_object *x, long *ins, long *outs)
{
    hostrt_objstate *st = hostrt_objstate_of(x);
    std::lock_guard<std::mutex> lock(audio().mu);
    if (ins)
        *ins = st ? st->in_channels : 0;
    if (outs)
        *outs = st ? st->out_channels : 0;
}

/* Only the audio-chain object's methods are understood: "dsp_add64", and during the
   object's own compile "getnuminputchannels" and "getnumoutputchannels" (p2 the
   inlet's or outlet's index), whose answer is the result. [main thread] */
void *object_method_imp(void *x, void *sym, void *p1, void *p2, void *p3, void *p4, void *p5,
                        void *p6, void *p7, void *p8)
{
    (void)p3, (void)p4, (void)p5, (void)p6, (void)p7, (void)p8;
    long answer = 0;
    if (x == &dsp_chain_object && p1 && p1 == compiling_object && compiling_layout &&
        hostrt_mc_query((t_symbol *)sym, (long)(intptr_t)p2, *compiling_layout, &answer))
        /* the host's protocol: a count in the method's pointer result */
        return reinterpret_cast<void *>((intptr_t)answer); // NOLINT(performance-no-int-to-ptr)
    hostrt_dsp_method(x, (t_symbol *)sym, p1, p2);
    return nullptr;
}
