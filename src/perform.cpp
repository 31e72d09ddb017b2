/* The audio side: signal set-up and the perform routine, which carries the host's
   vectors in whole 64-sample frames to the block exchange. */
#include <float.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "zv_tilde.h"

/* A compile at a rate the running engine was not started with: said once per
   change, as the engine keeps its rate until the next start. */
static void note_rate(zv_tilde *x, float host)
{
    float running = x->engine_sr.load();
    if (running == host)
        x->warned_sr.store(0); /* back at the engine's rate: a later change is news again */
    if (x->sr_fixed || !x->from_engine.load() || running == host || x->warned_sr.load() == host)
        return;
    x->warned_sr.store(host);
    object_post((t_object *)x,
                "zv~: warning: the host's sample rate is now %g Hz, the engine runs at %g Hz; "
                "\"zv~ start\" restarts it at the new rate",
                (double)host, (double)running);
}

/* The signal storage: one block holding every vector, laid out in in_vecs and
   out_vecs (in_cap and out_cap of them). Without it (the C heap refused it)
   perform is silent. */
static void make_storage(zv_tilde *x)
{
    size_t vectors = (size_t)x->in_cap + (size_t)x->out_cap;
    float *p = (float *)malloc(vectors * ZV_BLOCK * sizeof(float));
    if (!p)
        return;
    x->audio_buf = p;
    for (int32_t i = 0; i < x->in_cap; i++, p += ZV_BLOCK)
        x->in_vecs[i] = p;
    for (int32_t j = 0; j < x->out_cap; j++, p += ZV_BLOCK)
        x->out_vecs[j] = p;
}

static void zv_tilde_perf64(zv_tilde *x, t_object *dsp64, double **ins, long numins, double **outs,
                            long numouts, long sampleframes, long flags, void *userparam);

/* The "dsp64" method: the signal storage, and the perform routine. zv~'s channel
   counts never change, so the storage made at the first compile serves every
   later one, and a frame carried across perform calls, or an answer read ahead,
   stays where it was; a compile that finds none (the last could not have it)
   tries again. mcs.zv~'s storage grows with the channels its cord brings, keeping
   what it holds. [main thread, audio stopped] */
void zv_tilde_dsp64(zv_tilde *x, t_object *dsp64, short *count, double samplerate,
                    long maxvectorsize, long flags)
{
    (void)count, (void)flags;
    /* for the latency "zv~ status" tells; a vector beyond 2^30 is no host's */
    x->vector_size.store(maxvectorsize > 0 && maxvectorsize < (1L << 30) ? (int32_t)maxvectorsize
                                                                         : 0);
    if (samplerate > 0 && samplerate <= FLT_MAX) { /* a rate a float holds */
        x->host_sr.store((float)samplerate);
        note_rate(x, (float)samplerate);
    }
    if (x->mc)
        zv_tilde_mc_dsp64(x, dsp64);
    if (!x->audio_buf)
        make_storage(x);
    object_method_imp(dsp64, gensym("dsp_add64"), x, reinterpret_cast<void *>(&zv_tilde_perf64), 0,
                      0, 0, 0, 0, 0);
}

static void zero_host(double **outs, long from, long to, long at, long n)
{
    for (long j = from; j < to; j++)
        memset(outs[j] + at, 0, (size_t)n * sizeof(double));
}

static void copy_out_span(zv_tilde *x, double **outs, long copy_out, long at, int32_t pos,
                          int32_t len)
{
    for (long j = 0; j < copy_out; j++) {
        const float *v = x->out_vecs[j] + pos;
        double *out = outs[j] + at;
        for (int32_t k = 0; k < len; k++)
            out[k] = v[k];
    }
}

/* The answer to the current frame before its input is complete: the engine
   answered the priming frames, so with any primed one answer is queued; with none
   queued this frame is silent and every answer serves the frame after its own. */
static void answer_ahead(zv_tilde *x)
{
    if (x->primed.load() > 0)
        zv_tilde_exchange(x, 0);
    else
        zv_tilde_zero_outputs(x, ZV_BLOCK);
    x->answer_ahead = 1;
}

/* The perform routine: the host's samples go to the engine in whole 64-sample
   frames, as many exchanges per call as the frames it completes; a frame may
   span calls. Output comes from the answer to the same frame, so the latency
   is fifo frames at any vector size (one frame when fifo is 0 and the vector is
   no multiple of 64). [audio thread] */
static void zv_tilde_perf64(zv_tilde *x, t_object *dsp64, double **ins, long numins, double **outs,
                            long numouts, long sampleframes, long flags, void *userparam)
{
    (void)dsp64, (void)flags, (void)userparam;
    long n = sampleframes < 0 ? 0L : sampleframes;
    if (!x->audio_buf && x->in_cap + x->out_cap > 0) {
        zero_host(outs, 0, numouts, 0, n); /* no signal storage: silence, vectors untouched */
        return;
    }
    long copy_out = 0;
    for (long done = 0; done < n;) {
        int running = x->from_engine.load() != NULL;
        if (x->frame_restart.exchange(0) || !running) {
            x->frame_pos = 0; /* a new engine run begins with a new frame */
            x->answer_ahead = 0;
        }
        /* after the run is seen: an mcs.zv~ start sets the counts before it publishes */
        int32_t n_in = zv_tilde_count(&x->n_in_sig), n_out = zv_tilde_count(&x->n_out_sig);
        long copy_in = n_in < numins ? n_in : numins;
        copy_out = n_out < numouts ? n_out : numouts;
        int32_t pos = x->frame_pos;
        long left = n - done;
        int32_t len = left < ZV_BLOCK - pos ? (int32_t)left : ZV_BLOCK - pos;
        if (!running) {
            zero_host(outs, 0, copy_out, done, len);
            done += len;
            continue;
        }
        /* a vector that is no whole number of frames has frames spanning calls sooner
           or later: reading ahead from its first frame keeps one latency throughout */
        if (pos == 0 && !x->answer_ahead && (len < ZV_BLOCK || n % ZV_BLOCK != 0))
            answer_ahead(x);
        /* every input sample of the span is read before its outputs are written */
        for (long i = 0; i < copy_in; i++) {
            float *v = x->in_vecs[i] + pos;
            const double *in = ins[i] + done;
            for (int32_t k = 0; k < len; k++)
                v[k] = (float)in[k];
        }
        for (long i = copy_in; i < n_in; i++)
            memset(x->in_vecs[i] + pos, 0, (size_t)len * sizeof(float));
        /* an answer read ahead goes out before the frame's exchange brings the next */
        int ahead = x->answer_ahead;
        if (ahead)
            copy_out_span(x, outs, copy_out, done, pos, len);
        if (pos + len == ZV_BLOCK) {
            x->block_size = ZV_BLOCK;
            zv_tilde_doperf(x);
            x->frame_pos = 0;
        } else {
            x->frame_pos = pos + len;
        }
        if (!ahead) /* a whole frame in this call: its own answer, just read */
            copy_out_span(x, outs, copy_out, done, pos, len);
        done += len;
    }
    zero_host(outs, copy_out, numouts, 0, n);
}
