/* Declarations shared by the host runtime's own sources: the per-object state
   behind t_object::o_host, the replaceable hooks, and the internal entry points
   one file offers another. Nothing here leaves the library. */
#ifndef HOSTRT_INTERNAL_H
#define HOSTRT_INTERNAL_H

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "hostrt.h"

/* ---- per-object state ---------------------------------------------------- */

enum hostrt_state_kind { HOSTRT_KIND_OBJECT = 1, HOSTRT_KIND_CLOCK = 2 };

/* What o_host points at; the kind tells freeobject what it holds. */
struct hostrt_state {
    int kind;
};

struct hostrt_outlet {
    t_object *owner;
    int index; /* among the owner's outlets, in creation order from 0 (not its place in the box) */
    bool signal;
    bool multichannel; /* "multichannelsignal": channels as the object's count says */
    long channels;     /* signal channels at the latest compile; 1 before */
};

/* An object's perform routine, as "dsp_add64" registers it. [audio thread] */
typedef void (*hostrt_perform_fn)(void *x, t_object *dsp64, double **ins, long nins, double **outs,
                                  long nouts, long frames, long flags, void *userparam);

/* The runtime's side of an object made by object_alloc. */
struct hostrt_objstate : hostrt_state {
    t_class *cls = nullptr;
    long sig_inlets = 0;    /* given to z_dsp_setup */
    bool dsp_setup = false; /* z_dsp_setup called, z_dsp_free not yet */
    std::vector<hostrt_outlet *>
        outlets; /* owned; in creation order, so right to left in the box */
    int sig_outlets = 0;
    int msg_outlets = 0;
    /* multichannel cords (mc.cpp): set by the host program, read at each compile */
    std::vector<long> cords; /* channels of the cord into each signal inlet, 0 none; 1 unset */
    /* audio side, guarded by the audio lock (audio.cpp) */
    long in_channels = 0;         /* input vectors perform gets: one per inlet, or with
                                     Z_MC_INLETS every channel of every cord */
    long out_channels = 0;        /* output vectors: a channel per signal outlet, or its count */
    std::vector<long> silent_ins; /* input vectors of unconnected inlets: zeros */
    hostrt_perform_fn perform = nullptr;
    bool in_chain = false;
    std::vector<double> samples; /* host vectors of the run, one after the other */
    std::vector<double *> ins;
    std::vector<double *> outs;
};

/* The runtime's state of an object made by object_alloc, or null. [any thread] */
hostrt_objstate *hostrt_objstate_of(t_object *x);
/* objects.cpp: the object's class method of this name with type A_CANT, or null.
   [any thread] */
method hostrt_cant_method(t_object *x, const char *name);

/* ---- hooks ------------------------------------------------------------- */

/* A replaceable callback. Calls run without any lock held; set waits until no
   thread still runs the callback it replaces, so the old ctx may be destroyed
   right after. call: [any thread]; set: [any thread, not from inside the hook] */
template <typename Fn> class hostrt_hook {
  public:
    explicit hostrt_hook(Fn dflt) : cur_(new slot{dflt, nullptr, 0}), dflt_(dflt) {}

    void set(Fn fn, void *ctx)
    {
        std::unique_lock<std::mutex> lock(mu_);
        slot *old = cur_;
        cur_ = new slot{fn ? fn : dflt_, fn ? ctx : nullptr, 0};
        idle_.wait(lock, [old] { return old->inflight == 0; });
        delete old;
    }

    /* Calls the current callback (if any) with its ctx and these arguments. */
    template <typename... Args> void call(Args... args)
    {
        slot *s;
        {
            std::lock_guard<std::mutex> lock(mu_);
            s = cur_;
            s->inflight++;
        }
        if (s->fn)
            s->fn(s->ctx, args...);
        std::lock_guard<std::mutex> lock(mu_);
        if (--s->inflight == 0 && s != cur_)
            idle_.notify_all();
    }

  private:
    struct slot {
        Fn fn;
        void *ctx;
        int inflight; /* threads inside fn right now */
    };
    std::mutex mu_;
    std::condition_variable idle_;
    slot *cur_;
    Fn dflt_;
};

/* ---- between the runtime's files ---------------------------------------- */

/* console.cpp: a "host: ..." fault line; text must begin with "host: ". [any thread] */
void hostrt_fault(const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

/* clocks.cpp: the scheduler thread, started by hostrt_init or
   hostrt_ensure_started, stopped by hostrt_shutdown; clocks still pending at the
   stop stay queued for a later start. start: [any thread]; stop: [main thread] */
void hostrt_sched_start(void);
void hostrt_sched_stop(void);
/* An audio run begins (true) or ends (false): while one runs the scheduler looks
   at its queue every HOSTRT_SCHED_POLL_MS, so the audio thread's clock_delay
   queues without waking it. [audio thread, or the main thread for an external
   run; audio lock held] */
void hostrt_sched_audio(bool running);
constexpr long HOSTRT_SCHED_POLL_MS = 1;
/* freeobject of a clock: cancels it; a callback of it running on the scheduler
   thread is waited for, unless the caller is that callback. [any thread] */
void hostrt_clock_free(hostrt_state *st);

/* audio.cpp: the audio thread, started and stopped with the scheduler's; a run
   still busy at the stop ends after its current block. start: [any thread]; stop:
   [main thread] */
void hostrt_audio_thread_start(void);
void hostrt_audio_thread_stop(void);
/* true on the audio thread and on a thread that has driven an external run. [any thread] */
bool hostrt_on_audio_thread(void);
/* Takes the object out of the chain, waiting until no block is being performed
   (z_dsp_free); from the audio thread, at once. [any thread] */
void hostrt_chain_remove(t_object *x);
/* object_method_imp on the runtime's dsp64 object; 1 if it took the call. [main
   thread, inside hostrt_dsp] */
int hostrt_dsp_method(void *dsp64, t_symbol *sel, void *x, void *routine);

/* mc.cpp: the multichannel conversation of a compile, before "dsp64": each inlet's
   cord count to "inputchanged", each multichannel outlet's count from
   "multichanneloutputs"; then the vectors perform gets. [main thread, inside
   hostrt_dsp, audio lock not held] */
struct hostrt_mc_layout {
    std::vector<long> cords;   /* channels at each signal inlet, 1 for an unconnected one */
    std::vector<long> outlets; /* channels of each signal outlet, left to right */
    long in_channels, out_channels;
    std::vector<long> silent_ins;
};
void hostrt_mc_compile(t_object *x, hostrt_objstate *st, hostrt_mc_layout &l);
/* mc.cpp: the dsp64 object's "getnuminputchannels" and "getnumoutputchannels" during
   the object's compile: 1 with *answer when sel is one of them. [main thread, inside
   hostrt_dsp] */
int hostrt_mc_query(t_symbol *sel, long index, const hostrt_mc_layout &l, long *answer);

/* attributes.cpp: the message of an attribute (NAME VALUES, getNAME): 1 when sel
   was one and was answered; a read-only one is refused with an error. [any thread] */
int hostrt_attr_message(t_object *x, t_symbol *sel, long argc, t_atom *argv);
/* attributes.cpp: a getNAME answer to the dump hook. [any thread] */
void hostrt_dump_answer(t_object *x, t_symbol *name, long argc, const t_atom *argv);

/* hostrt.cpp: names the calling thread where the system shows thread names (a
   debugger, top -H, a benchmark telling the threads apart); at most 15 characters.
   [any thread] */
void hostrt_name_thread(const char *name);

/* hostrt.cpp: starts the threads once if nobody did (lazy hostrt_init); never
   waits for an init or a shutdown under way. [any thread] */
void hostrt_ensure_started(void);

#endif
