/* Host runtime control: what a host program (zvhost) and the tests use to drive
   the runtime that implements host.h. The module never includes this header. */
#ifndef HOSTRT_H
#define HOSTRT_H

#include <stddef.h>
#include <stdint.h>

#include "host.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- console ------------------------------------------------------------ */

enum hostrt_line_kind {
    HOSTRT_POST = 0,  /* object_post */
    HOSTRT_ERROR = 1, /* object_error */
    HOSTRT_FAULT = 2  /* the runtime's own "host: ..." report (allocator faults) */
};
/* text is the formatted line as the caller gave it (a trailing '\n' kept); the
   hook must be thread-safe. [the thread that posted] */
typedef void (*hostrt_console_fn)(void *ctx, int kind, const char *text);
/* A null fn restores the default, which writes to stderr. [main thread, not from
   inside the hook] */
HOST_API void hostrt_set_console(hostrt_console_fn fn, void *ctx);
/* Called for every object_post and object_error line, before the console hook, with
   the object the line names (null for none), as the host leads from a console line
   to its box. Null by default; the hook must be thread-safe. [the thread that posted] */
typedef void (*hostrt_console_object_fn)(void *ctx, t_object *x, int kind, const char *text);
/* [main thread, not from inside the hook] */
HOST_API void hostrt_set_console_object_hook(hostrt_console_object_fn fn, void *ctx);

/* ---- outlets ------------------------------------------------------------ */

enum hostrt_out_kind { HOSTRT_OUT_ANYTHING = 0, HOSTRT_OUT_FLOAT = 1, HOSTRT_OUT_LIST = 2 };
/* One call per outlet_anything / outlet_float / outlet_list. outlet_index counts
   the owner's outlets in creation order, from 0 (hostrt_outlet_position says where
   that outlet sits in the box). For a float, sel is null and ac is 1 with av[0] a
   float atom. [the thread that called the outlet] */
typedef void (*hostrt_outlet_fn)(void *ctx, t_object *owner, int outlet_index, int kind,
                                 t_symbol *sel, long ac, const t_atom *av);
/* [main thread, not from inside the hook] */
HOST_API void hostrt_set_outlet_hook(hostrt_outlet_fn fn, void *ctx);

/* Called right before each clock callback runs. [scheduler thread] */
typedef void (*hostrt_clock_fn)(void *ctx, t_object *owner);
/* [main thread, not from inside the hook] */
HOST_API void hostrt_set_clock_hook(hostrt_clock_fn fn, void *ctx);

/* ---- runtime ------------------------------------------------------------ */

/* Starts the scheduler and audio threads; harmless when already started.
   [main thread] */
HOST_API void hostrt_init(void);
/* Counterpart of hostrt_init: stops and joins both threads; a run still busy is
   cut short. [main thread] */
HOST_API void hostrt_shutdown(void);
/* Runs the scheduler thread real-time (SCHED_FIFO at rt_priority, which a host puts
   below its audio thread's), so that a busy machine does not stop it while it holds
   the critical section the audio thread waits for; 0 gives it normal scheduling.
   Kept for later starts. 1 when granted; 0 (the thread as it was, and normal from
   then on) when the system refuses it, and always on Windows. [main thread] */
HOST_API int hostrt_sched_priority(int rt_priority);
/* The rate sys_getsr reports (default 48000). [any thread] */
HOST_API void hostrt_set_sr(float sr);
/* The vector size sys_getblksize reports (default 64): the host's setting, which
   hostrt_dsp's own vector does not change. [any thread] */
HOST_API void hostrt_set_blksize(long vector);

/* ---- modules, classes, objects ------------------------------------------ */

/* Loads a module and calls its ext_main; the module stays loaded for the life of
   the process. The path is UTF-8 (on Windows a text that is none is taken in the
   system's code page). 1 on success; on 0, err holds why. [main thread] */
HOST_API int hostrt_load_module(const char *path, char *err, size_t errsize);
/* A class registered in the "box" name space, or null. [any thread] */
HOST_API t_class *hostrt_class_find(const char *name);
/* Calls the class constructor (type code 8) with the class name and these atoms;
   null when it gave none. [main thread] */
HOST_API t_object *hostrt_object_new(t_class *c, long argc, t_atom *argv);
/* Counterpart of hostrt_object_new: calls the destructor and releases the record.
   An audio run may be busy: the destructor's z_dsp_free takes the object out of the
   audio chain, waiting for a block that performs it. [main thread] */
HOST_API void hostrt_object_free(t_object *x);
/* Delivers a message as a message box would, on the calling thread: the method of
   that name (type code 8), else an attribute's message (NAME VALUES sets it,
   getNAME answers through the dump hook), else the "anything" method. 1 if a method took it, 0
   otherwise. [any thread] */
HOST_API int hostrt_object_send(t_object *x, t_symbol *sel, long argc, t_atom *argv);
/* Bytes the runtime gives an "assist" method to write into, as the host does. */
enum { HOSTRT_ASSIST_BUF = 512 };
/* Asks the object's "assist" method (type A_CANT) for the text of inlet or outlet a
   (m: ASSIST_INLET or ASSIST_OUTLET) and copies it into s (size bytes, terminated);
   1 if the class has the method, 0 otherwise (s is then ""). [main thread] */
HOST_API int hostrt_object_assist(t_object *x, long m, long a, char *s, size_t size);
/* Calls the object's "loadbang" method (type A_CANT), as the host does once a patch
   has loaded; 1 if the class has one. [main thread] */
HOST_API int hostrt_object_loadbang(t_object *x);
/* Calls fn with the name and type code (A_GIMME, A_CANT) of every method the class
   added with class_addmethod, in the order the names were first added. [main thread] */
typedef void (*hostrt_method_fn)(void *ctx, const char *name, long type);
HOST_API void hostrt_class_methods(t_class *c, hostrt_method_fn fn, void *ctx);
/* Bytes the runtime gives a "zvdescribe" method to write into. */
enum { HOSTRT_DESCRIBE_BUF = 8192 };
/* What the class says of itself beyond its methods: its "zvdescribe" method (type A_CANT),
   called with a null object, as the description is the class's, writes lines of text
   (its creation options and control words, for zv~), copied into text (size bytes,
   terminated). 1 if the class has the method, 0 otherwise (text is then ""). [main thread] */
HOST_API int hostrt_class_describe(t_class *c, char *text, size_t size);
/* ---- attributes ---------------------------------------------------------- */

/* Atoms a getNAME answer may hold. */
enum { HOSTRT_ATTR_MAX_ATOMS = 64 };
/* The object's attribute of that name into out (max atoms), as the inspector reads
   it: the atom count, or -1 when the class has no such attribute one may read.
   [main thread] */
HOST_API long hostrt_object_attr_get(t_object *x, const char *name, t_atom *out, long max);
/* Calls fn with the name, type ("int32", "float32", "symbol", ...) and flags of every
   attribute of the class, in the order they were added. [main thread] */
typedef void (*hostrt_attr_fn)(void *ctx, const char *name, const char *type, long flags);
HOST_API void hostrt_class_attrs(t_class *c, hostrt_attr_fn fn, void *ctx);
/* The answer to a getNAME message: the host sends "NAME VALUES" out of the object's
   dump outlet, an outlet the object makes itself; this runtime hands it to the
   hook instead (by default none), on the thread that sent getNAME. [main thread,
   not from inside the hook] */
typedef void (*hostrt_dump_fn)(void *ctx, t_object *x, t_symbol *name, long argc,
                               const t_atom *argv);
HOST_API void hostrt_set_dump_hook(hostrt_dump_fn fn, void *ctx);

/* Signal inlets given to z_dsp_setup and the outlets created so far. [main thread] */
HOST_API void hostrt_object_counts(t_object *x, long *sig_inlets, int *sig_outlets,
                                   int *msg_outlets);
/* Where the outlet made outlet_index-th (creation order from 0, as the outlet hook
   counts) sits in the object's box, counted from the left from 0, as a patch sees it
   and as "assist" numbers outlets: like the host, the runtime puts every new outlet
   left of those made before it, so the first one made is the rightmost. -1 when the
   object has no such outlet. [main thread] */
HOST_API int hostrt_outlet_position(t_object *x, int outlet_index);
/* The object's outlets from left to right, as a patch sees them: signal[p] is 1 for a
   signal outlet at position p, 2 for a multichannel signal outlet, 0 for a message
   outlet, for at most n positions. Returns the number of outlets (which may exceed n).
   The perform routine's output vectors belong to the signal outlets from the left,
   one each, or a multichannel outlet's channels in order. [main thread] */
HOST_API int hostrt_object_outlets(t_object *x, int *signal, int n);

/* ---- multichannel cords ---------------------------------------------------- */

/* The channels of the cord into signal inlet `inlet` from the next compile on: 1 or
   more (above 1 a multichannel cord), 0 for no cord, which gives the inlet one
   channel of zeros, as in the host. Until set, every inlet has a cord of one
   channel. An object with Z_MC_INLETS in its z_misc gets every channel of its
   cords; any other, as in the host, the first channel of each. [main thread] */
HOST_API void hostrt_set_inlet_channels(t_object *x, long inlet, long channels);
/* The input and output vectors the perform routine gets, as the latest compile laid
   them out (before any: one per signal inlet and outlet). [main thread] */
HOST_API void hostrt_object_channels(t_object *x, long *ins, long *outs);

/* ---- audio -------------------------------------------------------------- */

/* Compiles the object into the audio chain: calls its "dsp64" method while no
   block is being performed and keeps the perform routine it registers (replacing
   an earlier one; the object keeps its place in the chain). 1 if registered.
   [main thread] */
HOST_API int hostrt_dsp(t_object *x, long vector);
/* Whether the object is in the audio chain. [any thread] */
HOST_API int hostrt_dsp_compiled(t_object *x);

/* Per-object, per-block hooks of an audio run. ins and outs are the host's vectors
   of `frames` samples each, before and after the perform call. [audio thread] */
typedef void (*hostrt_io_fn)(void *ctx, t_object *x, int64_t block, double **ins, long nins,
                             double **outs, long nouts, long frames);

typedef struct hostrt_run {
    int64_t blocks;            /* host blocks to run */
    long vector;               /* sample frames per block, 1 to 4096 */
    int realtime;              /* pace one block every vector / sr seconds */
    long host_ins;             /* input vectors handed to perform; < 0: the object's own, as
                                  compiled (hostrt_object_channels) */
    long host_outs;            /* output vectors; < 0: the object's own, as compiled */
    hostrt_io_fn fill_inputs;  /* may be null: inputs are silence */
    hostrt_io_fn take_outputs; /* may be null */
    void *ctx;
} hostrt_run;

/* Runs the blocks on the audio thread, calling every compiled object's perform
   routine once per block in compile order; returns at once. 0 if a run is busy.
   [main thread] */
HOST_API int hostrt_audio_start(const hostrt_run *run);
/* A run whose blocks a thread of the caller's performs, one per hostrt_audio_block
   call (an audio server's process callback), instead of the runtime's audio thread;
   realtime is ignored. 0 if a run is busy. [main thread] */
HOST_API int hostrt_audio_start_external(const hostrt_run *run);
/* Performs the external run's next block on the calling thread, which is an audio
   thread from then on. 1 when a block ran; 0 when no external run has a block left
   or a compile holds the chain (the caller outputs silence). The run ends after its
   last block. [audio thread: the one thread that drives the run] */
HOST_API int hostrt_audio_block(void);
/* Ends an external run after the block being performed, if any: the driver is gone.
   [main thread] */
HOST_API void hostrt_audio_cancel(void);
/* Waits until the current run has done its blocks. [main thread] */
HOST_API void hostrt_audio_join(void);
/* Ends the current run after the block in progress and waits for its end.
   [main thread] */
HOST_API void hostrt_audio_stop(void);
/* Whether a run is busy. [any thread] */
HOST_API int hostrt_audio_running(void);
/* Blocks done by the current (or last) run, for progress reports. [any thread] */
HOST_API int64_t hostrt_audio_blocks_done(void);

/* ---- clocks ------------------------------------------------------------- */

/* Waits until no clock is due and no clock callback is running. [main thread] */
HOST_API void hostrt_clocks_wait_idle(void);
/* Sleeps on the calling thread while the scheduler thread runs. [any thread] */
HOST_API void hostrt_sleep_ms(long ms);
/* Clock callbacks delivered since start-up. [any thread] */
HOST_API int64_t hostrt_clock_deliveries(void);

/* ---- host allocator ----------------------------------------------------- */

/* The allocator's figures so far. [any thread] */
HOST_API long hostrt_alloc_held(void);   /* blocks currently held */
HOST_API long hostrt_alloc_faults(void); /* wrong sizes, double frees, unknown blocks so far */
HOST_API int64_t
hostrt_alloc_calls(void); /* t_getbytes + t_resizebytes + t_freebytes calls so far */
/* Refuse the nth t_getbytes/t_resizebytes request from now, of any thread (1 = the
   next); 0 disarms. [any thread] */
HOST_API void hostrt_alloc_fail_nth(long n);
/* While on, t_getbytes(0) gives null, as a host may: there is nothing to hand out.
   [any thread] */
HOST_API void hostrt_alloc_zero_null(int on);

/* ---- text --------------------------------------------------------------- */

/* Writes atoms as words separated by single spaces: float "%g", long "%lld",
   symbol its name, semicolon ";", comma ",". Always terminated; returns the
   length the full text would have. [any thread] */
HOST_API size_t hostrt_atoms_text(long ac, const t_atom *av, char *buf, size_t size);

#ifdef __cplusplus
}
#endif

#endif
