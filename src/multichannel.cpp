/* mcs.zv~: the zv~ object on one multichannel cord each way. Its inputs are the
   channels that arrive at each compile, its outputs @chans or as many; a running
   engine keeps the counts it was started with until the next start, as it keeps
   its rate. */
#include <atomic>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "options.h"
#include "zv_tilde.h"
#include "zvcritical.h"

int zv_tilde_mc_name(t_symbol *name)
{
    return strncmp(name->s_name, "mcs.", 4) == 0;
}

/* A start writes the counts under the critical section while the perform routine,
   which takes no lock, reads them: both go through an atomic view. */
int32_t zv_tilde_count(const int32_t *count)
{
    return std::atomic_ref<int32_t>(*const_cast<int32_t *>(count)).load(std::memory_order_relaxed);
}

static void set_count(int32_t *count, int32_t value)
{
    std::atomic_ref<int32_t>(*count).store(value, std::memory_order_relaxed);
}

/* A cord's count as the host reports it, held to what a cord carries; an
   unconnected inlet has one channel, of zeros. */
static int32_t cord_count(long n)
{
    return n < 1 ? 1 : n > ZV_MC_MAX ? ZV_MC_MAX : (int32_t)n;
}

static int32_t outputs_for(const zv_tilde *x, int32_t arriving)
{
    return x->mc_chans > 0 ? x->mc_chans : arriving;
}

/* The host's "multichanneloutputs": the channels of the signal outlet (index 0), asked
   before "dsp64" and after every "inputchanged" that said the count may change.
   [main thread, audio stopped] */
static long mc_multichanneloutputs(zv_tilde *x, long index)
{
    return index == 0 ? outputs_for(x, x->mc_hint.load()) : 0;
}

/* The host's "inputchanged": count channels will arrive at inlet index. 1 when the
   outputs follow them and so change. [main thread, audio stopped] */
static long mc_inputchanged(zv_tilde *x, long index, long count)
{
    if (index != 0)
        return 0;
    int32_t n = cord_count(count);
    int32_t was = x->mc_hint.exchange(n);
    return x->mc_chans == 0 && was != n;
}

void zv_tilde_mc_class_methods(t_class *c)
{
    class_addmethod(c, zv_tilde_method(mc_multichanneloutputs), "multichanneloutputs", A_CANT, 0);
    class_addmethod(c, zv_tilde_method(mc_inputchanged), "inputchanged", A_CANT, 0);
}

/* n vector pointers from the host allocator (its byte counts are 32-bit longs). */
static float **vecs_new(int32_t n)
{
    if ((size_t)n > (size_t)INT32_MAX / sizeof(float *))
        return NULL;
    return (float **)t_getbytes((long)((size_t)n * sizeof(float *)));
}

/* Vectors for at least in and out channels each way. What the old ones hold stays
   (a frame carried across perform calls, an answer read ahead: a running engine's
   channels keep their place). 1; 0 with everything as it was. */
static int grow(zv_tilde *x, int32_t in, int32_t out)
{
    if (in <= x->in_cap && out <= x->out_cap)
        return 1;
    in = in > x->in_cap ? in : x->in_cap;
    out = out > x->out_cap ? out : x->out_cap;
    float **iv = vecs_new(in), **ov = vecs_new(out);
    float *buf = NULL;
    if (x->audio_buf)
        buf = (float *)malloc(((size_t)in + (size_t)out) * ZV_BLOCK * sizeof(float));
    if (!iv || !ov || (x->audio_buf && !buf)) {
        if (iv)
            t_freebytes(iv, (long)((size_t)in * sizeof(float *)));
        if (ov)
            t_freebytes(ov, (long)((size_t)out * sizeof(float *)));
        free(buf);
        return 0;
    }
    if (buf) { /* each way one channel-major array, as the frame codec reads them */
        size_t block = ZV_BLOCK * sizeof(float);
        memcpy(buf, x->audio_buf, (size_t)x->in_cap * block);
        memcpy(buf + (size_t)in * ZV_BLOCK, x->audio_buf + (size_t)x->in_cap * ZV_BLOCK,
               (size_t)x->out_cap * block);
        for (int32_t i = 0; i < in; i++)
            iv[i] = buf + (size_t)i * ZV_BLOCK;
        for (int32_t j = 0; j < out; j++)
            ov[j] = buf + ((size_t)in + (size_t)j) * ZV_BLOCK;
        free(x->audio_buf);
        x->audio_buf = buf;
    }
    if (x->in_vecs)
        t_freebytes(x->in_vecs, (long)((size_t)x->in_cap * sizeof(float *)));
    if (x->out_vecs)
        t_freebytes(x->out_vecs, (long)((size_t)x->out_cap * sizeof(float *)));
    x->in_vecs = iv;
    x->out_vecs = ov;
    x->in_cap = in;
    x->out_cap = out;
    return 1;
}

/* What a compile says, posted once the critical section is left. */
typedef struct mc_notes {
    int oom;
    int32_t in, out;         /* counts warned about, 0 none */
    int32_t run_in, run_out; /* the running engine's */
} mc_notes;

/* Under the critical section: a change of the counts from the running engine's is
   said once, until the counts come back or the next start. */
static void note_change(zv_tilde *x, int32_t arriving, int32_t outs, mc_notes *n)
{
    n->run_in = x->n_in_sig;
    n->run_out = x->n_out_sig;
    if (arriving == x->n_in_sig)
        x->mc_warned_in = 0;
    else if (arriving != x->mc_warned_in)
        n->in = x->mc_warned_in = arriving;
    /* with @chans 0 the outputs follow the input, whose warning says it */
    if (outs == x->n_out_sig)
        x->mc_warned_out = 0;
    else if (x->mc_chans > 0 && outs != x->mc_warned_out)
        n->out = x->mc_warned_out = outs;
}

void zv_tilde_mc_dsp64(zv_tilde *x, t_object *dsp64)
{
    long got = (long)(intptr_t)object_method_imp(dsp64, gensym("getnuminputchannels"), x, 0, 0, 0,
                                                 0, 0, 0, 0);
    int32_t arriving = cord_count(got);
    int32_t outs = outputs_for(x, arriving);
    x->mc_hint.store(arriving);
    mc_notes n = {0, 0, 0, 0, 0};
    {
        zv_critical held; /* a start takes the counts under it */
        if (!grow(x, arriving, outs)) {
            n.oom = 1; /* the counts stay as they were */
        } else {
            x->mc_next_in = arriving;
            x->mc_next_out = outs;
            if (x->from_engine.load())
                note_change(x, arriving, outs, &n);
            else if (!x->starting.load()) { /* idle: the counts are these from now on */
                set_count(&x->n_in_sig, arriving);
                set_count(&x->n_out_sig, outs);
            }
        }
    }
    if (n.oom)
        object_error((t_object *)x, "zv~: out of memory for %d channels", arriving);
    if (n.in)
        object_post((t_object *)x,
                    "zv~: warning: the inlet's cord now carries %d %s, the engine runs with %d; "
                    "\"zv~ start\" restarts it with them",
                    n.in, n.in == 1 ? "channel" : "channels", n.run_in);
    if (n.out)
        object_post((t_object *)x,
                    "zv~: warning: @chans is now %d, the engine runs with %d outputs; "
                    "\"zv~ start\" restarts it with them",
                    n.out, n.run_out);
}

void zv_tilde_mc_take(zv_tilde *x)
{
    if (!x->mc)
        return;
    zv_critical held;
    set_count(&x->n_in_sig, x->mc_next_in);
    set_count(&x->n_out_sig, x->mc_next_out);
    x->mc_warned_in = 0;
    x->mc_warned_out = 0;
}

void zv_tilde_mc_assist(zv_tilde *x, long m, long a, char *s)
{
    (void)x;
    if (m == ASSIST_INLET && a == 0)
        snprintf(s, ASSIST_MAX_STRING_LEN,
                 "(multichannel signal) Channels to the engine; zv~ start, stop, status, zvdir; "
                 "other messages to the engine");
    else if (m == ASSIST_OUTLET && a == 0)
        snprintf(s, ASSIST_MAX_STRING_LEN, "(multichannel signal) Channels from the engine");
    else if (m == ASSIST_OUTLET && a == 1)
        snprintf(s, ASSIST_MAX_STRING_LEN, "Messages from the engine");
}
