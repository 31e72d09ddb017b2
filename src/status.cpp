/* "zv~ status": the object's state and its figures since creation, in one
   console post, for a user who debugs a patch. */
#include <stdarg.h>
#include <stdio.h>

#include "engineremote.h"
#include "zv_tilde.h"
#include "zvcritical.h"
#include "zvproc.h"

enum { STATUS_TEXT_MAX = 2 * ZV_TEXT_MAX }; /* the engine's path and eight short lines */

/* A text that grows by formatted pieces; a piece that does not fit is cut. */
typedef struct status_text {
    char buf[STATUS_TEXT_MAX];
    size_t len; /* < STATUS_TEXT_MAX */
} status_text;

static void add(status_text *t, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

static void add(status_text *t, const char *fmt, ...)
{
    size_t room = sizeof t->buf - t->len;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(t->buf + t->len, room, fmt, ap);
    va_end(ap);
    if (n > 0)
        t->len += (size_t)n < room ? (size_t)n : room - 1;
}

static double ms_of(int64_t ns)
{
    return (double)ns / 1e6;
}

/* fifo frames (none below 0), in 64 bits as fifo may be any 32-bit count; with none,
   a frame at a host vector that frames span, a divisor of 64 as much as 80 or 96: the
   answer to a frame then serves the frame after it. */
int64_t zv_tilde_latency(int32_t fifo, int32_t vector)
{
    if (fifo > 0)
        return (int64_t)fifo * ZV_BLOCK;
    if (vector <= 0)
        vector = sys_getblksize();
    return vector > 0 && vector % ZV_BLOCK != 0 ? ZV_BLOCK : 0;
}

/* [any thread but the audio thread] */
void zv_tilde_status(zv_tilde *x)
{
    zv_tilde_stats st;
    int running;
    long pid;
    int remote;
    zv_remote_figures figures;
    {
        zv_critical held; /* every figure's writer holds it: one consistent view */
        st = x->stats;
        running = x->from_engine.load() != NULL;
        pid = running ? zvproc_pid((intptr_t)x->child) : -1;
        remote = x->remote != NULL;
        if (remote)
            zv_remote_figures_of(x->remote, &figures);
    }
    char remote_text[512] = "";
    if (remote)
        zv_remote_status(&figures, remote_text, sizeof remote_text);

    status_text t;
    t.buf[0] = 0;
    t.len = 0;
    if (running)
        add(&t, "zv~ status: engine running, pid %ld, %s", pid, st.engine->s_name);
    else if (st.engine)
        add(&t, "zv~ status: no engine running (the last was %s)", st.engine->s_name);
    else
        add(&t, "zv~ status: no engine running (none started yet)");
    add(&t, "\n  %s encoding, %d inputs, %d outputs", x->binary ? "binary" : "ascii", x->n_in_sig,
        x->n_out_sig);
    if (running)
        add(&t, ", engine rate %g Hz", (double)st.engine_sr);

    /* the latency at the running or last engine's rate; before any, the host's */
    double rate = st.engine ? (double)st.engine_sr : (double)sys_getsr();
    int32_t fifo = x->primed.load(); /* what the last start primed: the latency it has */
    int64_t latency = zv_tilde_latency(fifo, x->vector_size.load());
    add(&t, "\n  fifo %d: %lld samples of latency (%.3f ms at %g Hz)", fifo, (long long)latency,
        rate > 0 ? (double)latency * 1000.0 / rate : 0.0, rate);
    add(&t, "\n  blocks: %lld exchanged, %lld ran into a bound", (long long)st.blocks,
        (long long)st.blocks_bounded);
    add(&t, "\n  engine starts: %lld, failed starts: %lld, runs ended by a fault: %lld",
        (long long)st.starts, (long long)st.start_failures, (long long)st.run_failures);
    add(&t, "\n  messages: %lld forwarded, %lld delivered", (long long)st.forwarded,
        (long long)st.delivered);
    if (st.run_blocks > 0)
        add(&t,
            "\n  exchange per block since the last start: mean %.3f ms, worst %.3f ms (%lld "
            "blocks)",
            ms_of(st.run_ns / st.run_blocks), ms_of(st.worst_ns), (long long)st.run_blocks);
    else
        add(&t, "\n  exchange per block since the last start: no block yet");
    if (remote_text[0]) /* the run on another machine: its round trip */
        add(&t, "%s", remote_text);
    if (st.short_frames > 0) /* last, and only for an object whose engine sent them */
        add(&t, "\n  short audio signals: %lld blocks", (long long)st.short_frames);
    object_post((t_object *)x, "%s", t.buf);
}
