/* The engine start: finding the files, the command line, the spawn, the priming
   frames and the opening message section, in that order, and what a start that
   failed leaves undone. The parts are in engine*.cpp (engine.h). */
#include <stdlib.h>
#include <string.h>

#include <new>

#include "engine.h"
#include "engineremote.h"
#include "zvcritical.h"
#include "zvproc.h"

/* What one start makes on its way, on the heap: some 25 KB that the thread which
   sends "start", the host's, need not find on its stack. */
typedef struct launch {
    zv_engine_files files;
    zv_engine_cmdline cmd;
    zv_engine_ends ends;
    FILE *to;              /* the engine's input, once opened on ends.to_fd */
    FILE *from;            /* its output, once opened on ends.from_fd */
    int reported;          /* the start's failure is reported: once */
    int explain;           /* the engine ended by itself: say how after the report */
    zv_remote *remote;     /* an engine on another machine, else null */
    char ssh[ZV_TEXT_MAX]; /* then the ssh client's path */
} launch;

/* Priming frames out, the opening message section in, within the start's bound.
   0 when the bound passed, or when the engine's output ended before its section
   did: an engine that never opened is a failed start, not a run (reported). */
static int open_run(zv_tilde *x, launch *l, int fifo)
{
    zvwatch watch; /* an engine may hang before its opening section, or never read its input */
    zvwatchdog_arm(&watch, x->child, ZVWATCHDOG_START, x->start_ms.load(std::memory_order_relaxed));
    zv_tilde_write_priming(l->to, x->binary, fifo, &watch);
    {
        zv_critical held;
        zv_tilde_keep_complete(x); /* an earlier run's messages, but not one cut short */
    }
    int opened =
        zv_tilde_readopening(x, l->from, &watch, zv_tilde_latency(fifo, x->vector_size.load()));
    if (opened > 0)
        return 1;
    if (opened < 0)
        zvwatchdog_report((t_object *)x);
    else if (!l->remote) /* a remote run's end is told once ssh has ended: why it did */
        object_error((t_object *)x, "zv~: subprocess exited");
    l->reported = 1;
    l->explain = opened == 0; /* how it ended, once it is reaped */
    zv_critical held;
    zvbinbuf_clear(x->pending); /* what it sent of its section goes with it */
    return 0;
}

/* The run begins: the figures of a new run and the priming it had, then the
   streams, which tell every other part that an engine runs (to_engine first). */
static void publish(zv_tilde *x, launch *l, const zv_start_args *a)
{
    {
        zv_critical held;
        x->primed.store(l->ends.fifo);
        x->stats.starts++;
        x->stats.engine = gensym(l->files.program);
        x->stats.engine_sr = a->sample_rate;
        x->stats.run_blocks = x->stats.run_ns = x->stats.worst_ns = 0;
        x->answers_owed = l->ends.fifo > 0 ? l->ends.fifo : 0; /* the priming frames written */
        x->warned_short = 0;
        x->answer_poll = zvwire_poller{0, 0};
        if (l->remote) {
            x->stats.engine = gensym(zv_remote_label(l->remote));
            zv_remote_run_begins(l->remote, l->ends.fifo, a->sample_rate);
        }
        x->remote = l->remote;
    }
    x->to_engine.store(l->to);
    x->from_engine.store(l->from);
}

/* Undoes what a failed start made (l may be null: nothing was) and leaves the object
   idle: closing the engine's input, if it was started, makes it end; then it is reaped. */
static void fail(zv_tilde *x, launch *l)
{
    if (l) {
        for (int fd : {l->ends.to_fd, l->ends.from_fd})
            if (fd >= 0)
                zvproc_close(fd);
        if (zv_tilde_close_and_reap((t_object *)x, l->to, l->from, x->child, l->explain,
                                    l->remote) &&
            !l->reported)
            zvwatchdog_report((t_object *)x);
        if (l->remote) {
            zv_critical held; /* the status shows the last run's figures */
            x->remote = l->remote;
        }
    }
    x->to_engine.store(NULL);
    x->from_engine.store(NULL);
    x->child = -1;
    {
        zv_critical held;
        x->stats.start_failures++;
    }
    object_post((t_object *)x, "zv~ startup failed");
}

/* The spawn of an engine on another machine: ssh with the engine's command line as
   its remote command, the files checked there; ssh's error stream is read beside the
   run. 1 as zv_tilde_spawn_engine; on 0 l->remote, if made, is left for fail. */
static int start_remote(zv_tilde *x, launch *l, const zv_start_args *a, int nextra)
{
    t_object *ob = (t_object *)x;
    l->remote = zv_remote_new(a->host, a->remotedir, a->sched_dir);
    if (!l->remote) {
        object_error(ob, "zv~: out of memory");
        return 0;
    }
    if (!zv_remote_client(ob, a->ssh, l->ssh))
        return 0;
    snprintf(l->files.program, ZV_TEXT_MAX, "zv.exe"); /* found by the remote side */
    snprintf(l->files.sched, ZV_TEXT_MAX, "%s", zv_remote_sched(l->remote));
    if (!zv_tilde_cmdline_make(&l->cmd, &l->files, a, x->binary, nextra))
        return 0;
    int ok = 0;
    try {
        std::vector<std::string> words;
        std::vector<char *> vec;
        long start_ms = x->start_ms.load();
        zv_remote_argv(l->remote, l->ssh, l->cmd.vec, start_ms < 0 ? ZVWATCHDOG_START_MS : start_ms,
                       words, vec);
        ok = zv_tilde_spawn_engine(ob, l->ssh, vec.data(), a, x->binary, &l->ends, 1);
    } catch (const std::bad_alloc &) {
        object_error(ob, "zv~: out of memory");
        return 0;
    }
    if (ok && !zv_remote_listen(l->remote, l->ends.err_fd))
        object_error(ob, "zv~: can't read ssh's errors: no thread to be had");
    l->ends.err_fd = -1; /* the run's now, or closed */
    return ok;
}

void zv_tilde_dostart(zv_tilde *x, const zv_start_args *a)
{
    t_object *ob = (t_object *)x;
    x->child = -1;
    zv_remote *last;
    {
        zv_critical held; /* the status may be reading the last run's figures */
        last = x->remote;
        x->remote = NULL;
    }
    zv_remote_free(last);
    int nextra = zv_tilde_extra_count(ob, a->argc);
    launch *l = (launch *)calloc(1, sizeof *l);
    if (!l) {
        object_error(ob, "zv~: out of memory");
        fail(x, NULL);
        return;
    }
    l->ends.handle = -1;
    l->ends.to_fd = l->ends.from_fd = l->ends.err_fd = -1;
    int ok;
    if (strcmp(a->host, ".") != 0)
        ok = start_remote(x, l, a, nextra);
    else
        ok = zv_tilde_find_files(ob, a->zv_dir, a->sched_dir, &l->files) &&
             zv_tilde_cmdline_make(&l->cmd, &l->files, a, x->binary, nextra) &&
             zv_tilde_spawn_engine(ob, l->files.program, l->cmd.vec, a, x->binary, &l->ends);
    zv_tilde_cmdline_free(&l->cmd); /* the engine has its own copy by now */
    if (ok) {
        x->child = (int32_t)l->ends.handle;
        ok = zv_tilde_open_streams(ob, &l->ends, &l->to, &l->from) && open_run(x, l, l->ends.fifo);
    }
    if (ok)
        publish(x, l, a);
    else
        fail(x, l);
    free(l);
}
