/* The zv~ object's construction and destruction. */
#include <stdlib.h>
#include <string.h>

#include "engineremote.h"
#include "options.h"
#include "zv_tilde.h"
#include "zvcritical.h"
#include "zvwatchdog.h"

/* The n vector pointers of one direction, from the host allocator, whose byte
   counts are longs (32 bits on Windows): a count that does not fit is refused
   like a failed allocation. */
static float **vecs_new(int32_t n)
{
    if ((size_t)n > (size_t)INT32_MAX / sizeof(float *))
        return NULL;
    return (float **)t_getbytes((long)((size_t)n * sizeof(float *)));
}

static void vecs_free(float **v, int32_t n)
{
    t_freebytes(v, (long)((size_t)n * sizeof(float *)));
}

/* The counts of an mcs.zv~ object before its first compile: an unconnected inlet
   has one channel, and the outputs are @chans or as many. The box's channel
   counts are the cord's business: one given is said to be ignored. */
static void mc_counts(t_object *x, zv_options *o)
{
    if (o->n_in_sig >= 0 || o->n_out_sig >= 0)
        object_post(x, "zv~: warning: mcs.zv~ takes its channels from its cord and @chans: "
                       "-ninsig and -noutsig are ignored");
    o->n_in_sig = 1;
    o->n_out_sig = o->chans > 0 ? o->chans : 1;
}

/* Constructor; the host owns the returned object until it calls zv_tilde_free.
   s is the name the box was made under: "mcs.zv~" makes one multichannel inlet and
   outlet. [main thread] */
void *zv_tilde_new(t_symbol *s, long argc, t_atom *argv)
{
    int mc = s && zv_tilde_mc_name(s);
    zv_options o = {2,
                    2,
                    5,
                    0,
                    0,
                    ZVWATCHDOG_DEFAULT,
                    ZVWATCHDOG_DEFAULT,
                    sys_getsr(),
                    0,
                    gensym("."),
                    gensym("."),
                    gensym("."),
                    gensym("."),
                    gensym("."),
                    gensym("."),
                    0};
    if (mc)
        o.n_in_sig = o.n_out_sig = -1; /* tells a count given on the box */
    zv_tilde *x = (zv_tilde *)object_alloc(mc ? zv_tilde_mc_class : zv_tilde_class);
    if (!x)
        return NULL;
    /* the counts come out in range: they size the inlets, the outlets and the arrays */
    x->box = &o; /* where the attributes' setters put the box's @NAME forms */
    long read = zv_tilde_read_options((t_object *)x, &o, argc, argv, mc);
    x->box = NULL;
    if (read < argc)
        object_post((t_object *)x, "zv~: warning: ignoring extra arguments");
    if (mc)
        mc_counts((t_object *)x, &o);

    z_dsp_setup(&x->x_obj, mc ? 1 : o.n_in_sig);
    if (mc) /* after the set-up, which sets the flags its own way */
        x->x_obj.z_misc = (short)(x->x_obj.z_misc | Z_MC_INLETS);
    x->msg_outlet = outlet_new(x, NULL);
    if (mc)
        outlet_new(x, "multichannelsignal");
    for (int32_t i = 0; !mc && i < o.n_out_sig; i++)
        outlet_new(x, "signal");
    x->clock = clock_new(x, zv_tilde_method(zv_tilde_tick));
    x->in_vecs = vecs_new(o.n_in_sig);
    x->out_vecs = vecs_new(o.n_out_sig);
    x->in_cap = o.n_in_sig;
    x->out_cap = o.n_out_sig;
    x->mc = mc;
    x->mc_chans = o.chans;
    x->mc_hint.store(1);
    x->mc_next_in = o.n_in_sig;
    x->mc_next_out = o.n_out_sig;
    x->mc_warned_in = 0;
    x->mc_warned_out = 0;
    x->n_in_sig = o.n_in_sig;
    x->n_out_sig = o.n_out_sig;
    x->fifo = o.fifo;
    x->primed.store(o.fifo); /* until a start says what it primed */
    x->sample_rate = o.sample_rate;
    x->zv_dir = o.zv_dir;
    x->sched_dir = o.sched_dir;
    x->engine_name = o.engine;
    x->from_engine.store(NULL);
    x->to_engine.store(NULL);
    x->child = -1;
    zvwatchdog_keep(&x->block_watch); /* once: a block's wait then takes no lock */
    x->pending = zvbinbuf_new();
    x->clock_set.store(0);
    x->pending_any.store(0);
    x->starting.store(0);
    x->binary = !o.ascii;
    x->audio_buf = NULL;
    x->block_ms.store(o.block_ms);
    x->start_ms.store(o.start_ms);
    x->frame_pos = 0;
    x->answer_ahead = 0;
    x->frame_restart.store(0);
    x->sr_fixed = o.sr_fixed;
    x->host_sr.store(0);
    x->engine_sr.store(0);
    x->warned_sr.store(0);
    x->autostart = o.autostart;
    x->vector_size.store(0);
    x->answers_owed = 0;
    x->warned_short = 0;
    x->next = {o.fifo,     o.ascii,       o.autostart, o.block_ms,  o.start_ms,
               o.sr_fixed, o.sample_rate, o.zv_dir,    o.sched_dir, o.engine,
               o.host,     o.remotedir,   o.ssh};
    x->host = o.host;
    x->remotedir = o.remotedir;
    x->ssh = o.ssh;
    x->remote = NULL;
    memset(&x->stats, 0, sizeof x->stats);

    /* a host may give no block for 0 bytes: only a refused real request is a failure */
    if (!x->clock || !x->pending || (!x->in_vecs && o.n_in_sig > 0) ||
        (!x->out_vecs && o.n_out_sig > 0)) {
        object_error((t_object *)x, "zv~: out of memory");
        freeobject((t_object *)x); /* the destructor releases what was made */
        return NULL;
    }
    return x;
}

/* Destructor (counterpart of zv_tilde_new): takes the object out of the audio
   chain, stops a running engine and waits for it, then releases everything the
   object made. [main thread] */
void zv_tilde_free(zv_tilde *x)
{
    /* first: until it returns, the audio thread may be in the perform routine,
       which uses the streams, the vectors and the signal storage */
    z_dsp_free(&x->x_obj);
    /* the host's scheduler may run the tick meanwhile: close as "stop" does */
    {
        zv_critical held;
        if (x->pending)
            zv_tilde_close(x);
    }
    zvwatchdog_drop(&x->block_watch);
    if (x->clock)
        freeobject((t_object *)x->clock);
    if (x->in_vecs)
        vecs_free(x->in_vecs, x->in_cap);
    if (x->out_vecs)
        vecs_free(x->out_vecs, x->out_cap);
    free(x->audio_buf);
    if (x->pending)
        zvbinbuf_free(x->pending);
    zv_remote_free(x->remote);
}
