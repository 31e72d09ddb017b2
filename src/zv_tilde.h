/* The zv~ object record and the module's internal entry points that more than one
   of its sources use. Only ext_main leaves the module. */
#ifndef ZV_TILDE_H
#define ZV_TILDE_H

#include <atomic>
#include <stdint.h>
#include <stdio.h>

#include <host.h>
#include "zvbinbuf.h"
#include "zvwire_await.h"
#include "zvwatchdog.h"
#include "zvwire.h"

constexpr int ZV_BLOCK = ZVWIRE_BLOCK; /* samples per channel in every frame and vector */
constexpr int ZV_TEXT_MAX = 4096;      /* bytes of every composed path, argument or word buffer */

/* What "zv~ status" reports. Every writer holds the host's critical section,
   and so does the report, so the figures agree with one another. */
typedef struct zv_tilde_stats {
    int64_t blocks;         /* block exchanges with an engine since creation */
    int64_t blocks_bounded; /* of them, exchanges the block bound ended */
    int64_t starts;         /* engine starts that succeeded */
    int64_t start_failures; /* engine starts that failed */
    int64_t run_failures;   /* engine runs ended by a broken or overdue stream */
    int64_t short_frames;   /* output frames with fewer samples than the outputs take */
    int64_t forwarded;      /* messages written to an engine */
    int64_t delivered;      /* messages sent out of the message outlet */
    int64_t run_blocks;     /* exchanges since the last start, timed: */
    int64_t run_ns;         /* their total time, ns */
    int64_t worst_ns;       /* the longest of them, ns */
    t_symbol *engine;       /* the last engine started, null before the first */
    float engine_sr;        /* Hz, the rate that engine was started with */
} zv_tilde_stats;

/* The settings the next start takes, as the object's attributes hold them: set
   by message at any time, copied into the record's own fields when a start
   begins, so a running engine keeps what it was started with. */
typedef struct zv_tilde_settings {
    int32_t fifo;
    int32_t ascii;     /* 1 ASCII stream encoding */
    int32_t autostart; /* read at loadbang */
    int32_t block_ms;  /* a bound: 0 none, default ZVWATCHDOG_DEFAULT */
    int32_t start_ms;
    int32_t sr_fixed;  /* 1 once "sr" was set */
    float sample_rate; /* Hz */
    t_symbol *zv_dir;
    t_symbol *sched_dir;
    t_symbol *engine;
    t_symbol *host;      /* @host: ssh's destination, "." runs the engine here */
    t_symbol *remotedir; /* @remotedir: the engine directory on that machine */
    t_symbol *ssh;       /* @ssh: the client, "." for the system's */
} zv_tilde_settings;

typedef struct zv_tilde {
    t_pxobject x_obj;                /* host header, first member */
    void *msg_outlet;                /* engine messages leave here */
    void *clock;                     /* calls zv_tilde_tick */
    std::atomic<int32_t> clock_set;  /* 1 while a delivery tick is scheduled */
    std::atomic<int32_t> starting;   /* 1 while a "start" runs: a second one is refused */
    float *audio_buf;                /* C heap: (n_in_sig + n_out_sig) * 64 samples */
    std::atomic<FILE *> from_engine; /* engine's stdout; null while no engine runs */
    std::atomic<FILE *> to_engine;   /* engine's stdin; null while no engine runs */
    zvbinbuf *pending;               /* engine messages not yet delivered; never null */
    int32_t child;                   /* engine process handle, -1 when none */
    int32_t n_in_sig;
    int32_t n_out_sig;
    int32_t fifo;                /* priming frames asked for at start */
    std::atomic<int32_t> primed; /* priming frames the last start wrote: fifo, or
                                    fewer when the engine's input pipe held fewer */
    int32_t binary;              /* 1 binary stream encoding, 0 ASCII */
    float sample_rate;           /* Hz, handed to the engine */
    t_symbol *zv_dir;            /* engine directory, "." when not set */
    t_symbol *sched_dir;         /* scheduler library directory, "." derives it */
    t_symbol *engine_name; /* @engine: a folder under the package's engines/, "." when not set */
    float **in_vecs;       /* n_in_sig pointers into audio_buf */
    float **out_vecs;      /* n_out_sig pointers into audio_buf */
    int32_t block_size;    /* valid samples of the current block, <= 64 */
    std::atomic<int32_t> block_ms; /* bound of a block's wait; 0 none, -1 the default */
    std::atomic<int32_t> start_ms; /* bound of a start's and a forwarded write's wait */
    /* host vectors of any size travel in whole 64-sample frames [audio thread] */
    int32_t frame_pos;                  /* samples of the current frame carried so far */
    int32_t answer_ahead;               /* 1: out_vecs hold the current frame's answer already */
    std::atomic<int32_t> frame_restart; /* 1: an engine run ended, the next frame starts afresh */
    /* rates: the engine keeps the one it was started with */
    int32_t sr_fixed;                 /* 1 with "-sr": every start uses sample_rate */
    std::atomic<float> host_sr;       /* the rate of the latest "dsp64"; 0 before the first */
    std::atomic<float> engine_sr;     /* the rate the running engine was started with */
    std::atomic<float> warned_sr;     /* the host rate last warned about in this engine run */
    int32_t autostart;                /* 1: start the engine at loadbang */
    std::atomic<int32_t> vector_size; /* the host's vector at the latest "dsp64"; 0 before */
    /* of the running engine, under the critical section */
    int64_t answers_owed; /* frames written to it (priming too) less answers read */
    int32_t warned_short; /* 1: a short output frame was posted in this run */
    zvwire_poller answer_poll; /* how the block looks for an answer before its read sleeps */
    zv_tilde_stats stats;
    zv_tilde_settings next; /* the attributes: what the next start takes */
    /* on another machine: the settings the last start took, and its run (engineremote.h),
       null when that start was a local one; under the critical section once published */
    t_symbol *host, *remotedir, *ssh;
    struct zv_remote *remote;
    /* while the constructor reads the box: the options its @NAME forms set, through
       the attributes' setters, by the rules of the dash forms; null after */
    struct zv_options *box;
    /* shared by the block exchange and the delivery tick, without the critical section */
    std::atomic<int32_t> pending_any; /* 1: pending may hold atoms since its last swap */
    zvwatch block_watch;              /* bounds each block's wait; linked for the object's life */
    /* vectors laid out each way: at least the counts (zv~: equal to them) */
    int32_t in_cap, out_cap; /* entries of in_vecs and out_vecs, vectors of audio_buf */
    /* an mcs.zv~ object (multichannel.cpp): its counts follow its one cord */
    int32_t mc;                          /* 1: one multichannel inlet and outlet */
    int32_t mc_chans;                    /* @chans: outputs, 0 as many as arrive; read at compile */
    std::atomic<int32_t> mc_hint;        /* channels inputchanged last told of; 1 before */
    int32_t mc_next_in, mc_next_out;     /* the latest compile's counts: the next start's */
    int32_t mc_warned_in, mc_warned_out; /* counts warned about in this run; 0 none */
} zv_tilde;

#ifdef _WIN64
/* The host's layouts on 64-bit Windows, which both host headers must give, so a
   record is laid out the same whichever header the module was built with. */
static_assert(sizeof(t_pxobject) == 56 && sizeof(t_atom) == 16 && sizeof(t_symbol) == 16,
              "host header layout");
#endif

extern t_class *zv_tilde_class;
extern t_class *zv_tilde_mc_class; /* mcs.zv~: the same object on multichannel cords */

/* A function as the host's method type, for class_new, class_addmethod and clock_new.
   [any thread] */
template <typename F> static inline method zv_tilde_method(F f)
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)(void)>(f));
}

/* ---- class (zv~.cpp) ---- */
/* The module's one export: registers the class. [main thread] */
extern "C" HOST_EXPORT void ext_main(void *r);

/* ---- construction and destruction (lifecycle.cpp) ---- */
/* Constructor; the host owns the object until zv_tilde_free. [main thread] */
void *zv_tilde_new(t_symbol *s, long argc, t_atom *argv);
/* Destructor: stops a running engine and releases everything the object made.
   [main thread] */
void zv_tilde_free(zv_tilde *x);

/* ---- attributes (attributes.cpp) ---- */
/* Declares the class's attributes; mc 1 for mcs.zv~'s, which add "chans". [main
   thread, in ext_main] */
void zv_tilde_class_attrs(t_class *c, int mc);
/* Copies the attributes into the fields a start reads. [thread of "start", no
   engine running] */
void zv_tilde_settings_take(zv_tilde *x);

/* ---- control messages (control.cpp) ---- */
/* The "zv~" method: start, stop, status, zvdir, timeout. "start" and "stop" wait
   for the engines they end and start. [any thread but the audio thread] */
void zv_tilde_zvtilde(zv_tilde *x, t_symbol *s, long argc, t_atom *argv);
/* The "loadbang" method: "zv~ start" with @autostart 1. [main thread] */
void zv_tilde_loadbang(zv_tilde *x);
/* The nth control word of "zv~", or null past the last: for a description of the class.
   [any thread] */
const char *zv_tilde_control_at(int n);

/* ---- signal set-up and perform (perform.cpp) ---- */
/* The "dsp64" method: the signal storage and the perform routine. [main thread,
   audio stopped] */
void zv_tilde_dsp64(zv_tilde *x, t_object *dsp64, short *count, double samplerate,
                    long maxvectorsize, long flags);

/* ---- multichannel cords (multichannel.cpp) ---- */
/* Whether name is a multichannel class name ("mcs." ...), as the host's convention has
   an object tell by the name it was created under. [any thread] */
int zv_tilde_mc_name(t_symbol *name);
/* The mcs.zv~ class's own methods ("multichanneloutputs", "inputchanged"). [main
   thread, in ext_main] */
void zv_tilde_mc_class_methods(t_class *c);
/* The counts of a compile: the channels arriving and the outputs @chans makes, taken
   at once when no engine runs (a warning otherwise), and vectors for all of them.
   [main thread, audio stopped] */
void zv_tilde_mc_dsp64(zv_tilde *x, t_object *dsp64);
/* A start takes the latest compile's counts. [thread of "start", no engine running] */
void zv_tilde_mc_take(zv_tilde *x);
/* A count another thread's start may change, read as it is now. [any thread] */
int32_t zv_tilde_count(const int32_t *count);
/* The hover texts of mcs.zv~. [main thread] */
void zv_tilde_mc_assist(zv_tilde *x, long m, long a, char *s);

/* ---- the block exchange (exchange.cpp) ---- */
/* One block: input frame out (unless write_input is 0: an answer queued by the
   priming frames is taken), output frame and message section in. [audio thread] */
void zv_tilde_exchange(zv_tilde *x, int write_input);
/* One whole exchange of the frame in in_vecs (block_size samples of it). [audio thread] */
void zv_tilde_doperf(zv_tilde *x);
/* Silence in the first n samples of every output vector. [audio thread] */
void zv_tilde_zero_outputs(zv_tilde *x, int32_t n);

/* ---- "zv~ status" (status.cpp) ---- */
/* One console post of the object's state and figures. [any thread but the audio
   thread, critical section not held] */
void zv_tilde_status(zv_tilde *x);
/* The samples the object delays its output by, with fifo frames primed, at a host
   vector of vector samples (0: not compiled yet, the host's setting then): what
   "zv~ status" and the start's "zv~ latency" say. [any thread] */
int64_t zv_tilde_latency(int32_t fifo, int32_t vector);

/* ---- engine launch (engine.cpp) and shutdown (engineclose.cpp) ---- */
/* What one start needs; the texts and atoms stay the caller's. */
typedef struct zv_start_args {
    const char *zv_dir;    /* engine directory, "." when not set */
    const char *sched_dir; /* scheduler library directory, "." to derive it */
    const char *path;      /* the "-path" value */
    int argc;              /* extra words for the engine: argc atoms at argv */
    const t_atom *argv;
    int32_t n_in_sig, n_out_sig, fifo;
    float sample_rate;     /* Hz */
    const char *host;      /* ssh's destination, or "." for an engine on this machine */
    const char *remotedir; /* with a host: the engine directory there */
    const char *ssh;       /* with a host: the ssh client, "." for the system's */
} zv_start_args;
/* Starts an engine run with what a says (counterpart of zv_tilde_close): on success
   both streams are set, to_engine first, and child holds the engine; on failure each
   cause is reported, then "zv~ startup failed", and the object stays idle. The
   caller has closed any earlier run. [any thread but the audio thread, critical
   section not held] */
void zv_tilde_dostart(zv_tilde *x, const zv_start_args *a);
/* Ends an engine run (counterpart of zv_tilde_dostart): the streams leave the
   record first, the engine sees its input end and is waited for (within the close
   bound, then ended); of the messages not yet delivered, the complete ones go out
   with the next tick and one cut short is dropped. Harmless when no engine runs.
   [any thread, critical section held] */
void zv_tilde_close(zv_tilde *x);
/* zv_tilde_close for a run whose failure is reported already: an engine that
   has to be ended at close is not reported a second time. [any thread, critical
   section held] */
void zv_tilde_close_quiet(zv_tilde *x);
/* zv_tilde_close_quiet for a run whose stream broke by itself: how the engine
   ended ("zv~: engine exited with status N", "zv~: engine ended by signal N") is
   posted after the report. [any thread, critical section held] */
void zv_tilde_close_broken(zv_tilde *x);

/* ---- stream items, message intake, delivery and forwarding (stream.cpp) ---- */
/* The binary items: a float, a symbol, a semicolon written to fd (buffered), and
   one item read; zv_tilde_getatom gives 1 with *out, 0 at the end of the stream or
   on a malformed item. [any thread, one caller at a time per stream] */
void zv_tilde_putfloat(float f, FILE *fd);
void zv_tilde_putsymbol(t_symbol *s, FILE *fd);
int zv_tilde_putsemi(FILE *fd);
int zv_tilde_getatom(t_atom *out, FILE *fd);
/* Reads one message section into pending and schedules its delivery: 1 when the
   section was complete, 0 when the stream ended or an item was malformed. [audio
   thread, critical section held] */
int zv_tilde_readmessages(zv_tilde *x, FILE *fd);
/* Reads the opening section, then disarms the start's watch before queueing any of
   it: 1 when a whole section was read, 0 when the stream failed first, -1 when the
   watch had fired (nothing is queued then). A whole section is queued after the
   message "zv~ latency" with latency. [the thread that armed watch, critical
   section not held] */
int zv_tilde_readopening(zv_tilde *x, FILE *fd, struct zvwatch *watch, int64_t latency);
/* At the end of an engine run, and before a new one: drops a message cut short at
   the end of pending and schedules the delivery of the complete ones before it.
   [any thread, critical section held] */
void zv_tilde_keep_complete(zv_tilde *x);
/* The clock callback: sends the complete messages of pending out of the message
   outlet. [scheduler thread, critical section not held] */
void zv_tilde_tick(zv_tilde *x);
/* The "anything" method: writes the message to the engine, unflushed, in front of
   the next input frame. [any thread but the audio thread] */
void zv_tilde_anything(zv_tilde *x, t_symbol *s, long argc, t_atom *argv);

#endif
