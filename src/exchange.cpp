/* The block exchange: one input frame to the engine, its output frame and message
   section back, under the critical section and within the block bound. */
#include <errno.h>
#include <string.h>

#include <chrono>

#include "frames.h"
#include "zv_tilde.h"
#include "zvcritical.h"
#include "zvwatchdog.h"

void zv_tilde_zero_outputs(zv_tilde *x, int32_t n)
{
    for (int32_t j = 0; j < x->n_out_sig; j++)
        memset(x->out_vecs[j], 0, (size_t)n * sizeof(float));
}

/* The one report of a failed exchange: the watchdog's when it ended the engine
   (the broken stream is its doing), else the stream's error or the engine's exit;
   then the run ends. [audio thread, critical section held] */
static void end_failed_run(zv_tilde *x, int overdue)
{
    if (overdue)
        zvwatchdog_report((t_object *)x);
    else if (errno)
        object_error((t_object *)x, "zv~: %s", strerror(errno));
    else
        object_error((t_object *)x, "zv~: subprocess exited");
    x->stats.blocks_bounded += overdue;
    x->stats.run_failures++;
    if (overdue)
        zv_tilde_close_quiet(x);
    else
        zv_tilde_close_broken(x); /* and how the engine ended */
}

/* A steady clock in nanoseconds: one read of it costs tens of nanoseconds. */
static int64_t now_ns(void)
{
    return (int64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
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
    int64_t began = now_ns();
    zvwatch watch; /* a write to an engine that stopped reading blocks too */
    zvwatchdog_arm(&watch, x->child, ZVWATCHDOG_BLOCK, x->block_ms.load(std::memory_order_relaxed));
    if (write_input) {
        zv_tilde_write_frame(x, to, n);
        fflush(to);
    }

    frame_pos at = {0, 0};
    int complete = zv_tilde_read_frame(x, from, &at);
    if (complete && at.channel < x->n_out_sig) {
        object_post((t_object *)x, "zv~: short audio signals (sigs %d, fragment %d)", at.channel,
                    at.position);
        for (int32_t k = at.position; k < n; k++)
            x->out_vecs[at.channel][k] = 0;
        for (int32_t j = at.channel + 1; j < x->n_out_sig; j++)
            memset(x->out_vecs[j], 0, (size_t)n * sizeof(float));
    }
    int framed = complete;
    if (complete)
        complete = zv_tilde_readmessages(x, from);
    int overdue = zvwatchdog_disarm(&watch);

    int64_t took = now_ns() - began;
    zv_tilde_stats *st = &x->stats;
    st->blocks++;
    st->run_blocks++;
    st->run_ns += took;
    if (took > st->worst_ns)
        st->worst_ns = took;
    if (!complete || overdue) /* ended just after its answer, the engine is gone all the same */
        end_failed_run(x, overdue);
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
