/* The block exchange: one input frame to the engine, its output frame and message
   section back, under the critical section and within the block bound. */
#include <errno.h>
#include <string.h>

#include "engineremote.h"
#include "frames.h"
#include "zv_tilde.h"
#include "zvcritical.h"
#include "zvio.h"
#include "zvwatchdog.h"

void zv_tilde_zero_outputs(zv_tilde *x, int32_t n)
{
    for (int32_t j = 0; j < x->n_out_sig; j++)
        memset(x->out_vecs[j], 0, (size_t)n * sizeof(float));
}

/* How a failed exchange ended, for its one report. */
enum run_end {
    END_STREAM,  /* the stream broke: the engine's end, or an I/O error */
    END_OVERDUE, /* the watchdog ended the engine at the block bound */
    END_TOO_MANY /* the engine answered more frames than it was sent */
};

/* The one report of a failed exchange, then the run ends. One cause has one text:
   an engine that ended shows as the end of its output (ended), or as a write it no
   longer reads, whichever the exchange met first, and either reads "subprocess
   exited"; only an error of another kind is named by its own text (err, 0 for none).
   [audio thread, critical section held] */
static void end_failed_run(zv_tilde *x, int how, int ended, int err)
{
    if (how == END_OVERDUE)
        zvwatchdog_report((t_object *)x);
    else if (how == END_TOO_MANY)
        object_error((t_object *)x, "zv~: the engine answered more frames than it was sent");
    else if (!ended && err && err != EPIPE)
        object_error((t_object *)x, "zv~: %s", strerror(err));
    else
        object_error((t_object *)x, "zv~: subprocess exited");
    x->stats.blocks_bounded += how == END_OVERDUE;
    x->stats.run_failures++;
    if (how == END_STREAM)
        zv_tilde_close_broken(x); /* and how the engine ended */
    else
        zv_tilde_close_quiet(x);
}

/* 1 when the stream holds bytes already although every frame written has been
   answered: an engine that answers a frame twice. What the C library does not
   show of its buffer cannot tell, nor what is still on its way. */
static int answered_ahead(FILE *from)
{
    size_t n;
    zv_inbuf(from, &n);
    return n > 0;
}

/* An answer not yet in the stream's buffer is looked for briefly before the read
   sleeps for it (zvwire_await). Where the C library does not show its buffer, an
   answer read ahead into it could not be told from none: the read waits alone.
   [audio thread, critical section held] */
static void await_answer(zv_tilde *x, FILE *from)
{
    size_t buffered;
    zv_inbuf(from, &buffered);
    if (ZV_INBUF_VISIBLE && buffered == 0)
        zvwire_await(&x->answer_poll, fileno(from));
}

/* The exchange with the engine, if one runs: 1 when an output frame was read into
   out_vecs, 0 when the outputs are still to be silenced. n samples of the input
   frame are valid. [audio thread, critical section held] */
static int exchange_held(zv_tilde *x, int write_input, int32_t n)
{
    FILE *from = x->from_engine.load();
    FILE *to = x->to_engine.load();
    if (!from)
        return 0;
    /* one clock read serves the block's deadline and its duration */
    int64_t began = zvwatchdog_now_ns();
    int err = 0; /* the first I/O error of the exchange, 0 for none */
    /* a write to an engine that stopped reading blocks too */
    zvwatchdog_begin(&x->block_watch, x->child, ZVWATCHDOG_BLOCK,
                     x->block_ms.load(std::memory_order_relaxed), began);
    if (write_input) {
        zv_tilde_write_frame(x, to, n);
        if (fflush(to) != 0 || ferror(to))
            err = errno;
        x->answers_owed++;
        if (x->remote)
            zv_remote_sent(x->remote);
    }

    await_answer(x, from);
    frame_pos at = {0, 0};
    int complete = zv_tilde_read_frame(x, from, &at);
    if (complete && x->remote)
        zv_remote_answered(x->remote, (t_object *)x);
    if (complete && at.channel < x->n_out_sig) {
        /* a fault of the engine's that goes on every block: said once a run, counted always */
        x->stats.short_frames++;
        if (!x->warned_short)
            object_post((t_object *)x, "zv~: short audio signals (sigs %d, fragment %d)",
                        at.channel, at.position);
        x->warned_short = 1;
        for (int32_t k = at.position; k < n; k++)
            x->out_vecs[at.channel][k] = 0;
        for (int32_t j = at.channel + 1; j < x->n_out_sig; j++)
            memset(x->out_vecs[j], 0, (size_t)n * sizeof(float));
    }
    int framed = complete;
    if (complete)
        complete = zv_tilde_readmessages(x, from);
    if (!complete && !err && ferror(from))
        err = errno;
    int how = END_STREAM;
    if (complete && --x->answers_owed == 0 && answered_ahead(from))
        how = END_TOO_MANY, complete = 0;
    if (zvwatchdog_end(&x->block_watch))
        how = END_OVERDUE; /* the broken stream, if any, is the watchdog's doing */

    int64_t took = zvwatchdog_now_ns() - began;
    zv_tilde_stats *st = &x->stats;
    if (write_input) { /* an answer read ahead is no block of its own */
        st->blocks++;
        st->run_blocks++;
        st->run_ns += took;
        if (took > st->worst_ns)
            st->worst_ns = took;
    }
    if (!complete ||
        how == END_OVERDUE) /* ended just after its answer, the engine is gone all the same */
        end_failed_run(x, how, feof(from), err);
    return framed;
}

/* One block: input frame out (unless write_input is 0: an answer queued by the
   priming frames is taken), output frame and message section in, all under the
   critical section and within the watchdog's block bound; a broken stream ends
   the engine run. Outputs without a frame are silenced after the section is left.
   [audio thread] */
void zv_tilde_exchange(zv_tilde *x, int write_input)
{
    int32_t n = x->block_size > ZV_BLOCK ? ZV_BLOCK : x->block_size;
    if (!write_input)
        n = ZV_BLOCK;
    int framed;
    {
        zv_critical held;
        framed = exchange_held(x, write_input, n);
    }
    if (!framed)
        zv_tilde_zero_outputs(x, n);
}

/* One whole exchange of the frame in in_vecs (block_size samples of it). [audio thread] */
void zv_tilde_doperf(zv_tilde *x)
{
    zv_tilde_exchange(x, 1);
}
