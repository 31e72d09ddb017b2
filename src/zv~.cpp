/* The zv~ object: its class, construction and destruction, the "zv~" control
   messages, and the audio side (signal set-up, perform, and the block exchange). */
#include <errno.h>
#include <float.h>
#include <stddef.h>
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>

#include "zv_tilde.h"
#include "zvio.h"
#include "zvtext.h"
#include "zvwatchdog.h"

t_class *zv_tilde_class;

/* ---- class -------------------------------------------------------------- */

template <typename F> static method as_method(F f)
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)(void)>(f));
}

/* The module's one export, called once when the host loads it. [main thread] */
extern "C" HOST_EXPORT void ext_main(void *r)
{
    (void)r;
    t_class *c = class_new("zv~", as_method(zv_tilde_new), as_method(zv_tilde_free),
                           (long)sizeof(zv_tilde), 0, A_GIMME, 0);
    class_addmethod(c, as_method(zv_tilde_dsp64), "dsp64", A_CANT, 0);
    class_addmethod(c, as_method(zv_tilde_assist), "assist", A_CANT, 0);
    class_addmethod(c, as_method(zv_tilde_zvtilde), "zv~", A_GIMME, 0);
    class_addmethod(c, as_method(zv_tilde_anything), "anything", A_GIMME, 0);
    class_addmethod(c, as_method(zv_tilde_loadbang), "loadbang", A_CANT, 0);
    class_dspinit(c);
    class_register(gensym("box"), c);
    zv_tilde_class = c;
    object_post(0, "zv~ version 0.54");
}

/* ---- creation arguments ------------------------------------------------- */

/* A count option's value: floats truncate toward zero, longs as they are, both
   held to the 32-bit range; other atoms give 0. */
static int32_t arg_int(const t_atom *a)
{
    if (a->a_type == A_FLOAT) {
        double v = a->a_w.w_float;
        if (isnan(v))
            return 0;
        if (v >= (double)INT32_MAX)
            return INT32_MAX;
        if (v <= (double)INT32_MIN)
            return INT32_MIN;
        return (int32_t)v;
    }
    if (a->a_type == A_LONG) {
        t_atom_long v = a->a_w.w_long;
        return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
    }
    return 0;
}

static float arg_float(const t_atom *a)
{
    if (a->a_type == A_FLOAT)
        return (float)a->a_w.w_float;
    if (a->a_type == A_LONG)
        return (float)(double)a->a_w.w_long;
    return 0;
}

/* A bound in milliseconds: 0 for none, a negative one for the default. */
static int32_t arg_bound(const t_atom *a)
{
    int32_t ms = arg_int(a);
    return ms < 0 ? (int32_t)ZVWATCHDOG_DEFAULT : ms;
}

static t_symbol *arg_dir(const t_atom *a)
{
    return a->a_type == A_SYM ? a->a_w.w_sym : gensym(".");
}

typedef struct zv_options {
    int32_t n_in_sig, n_out_sig, fifo, ascii, autostart, block_ms, start_ms;
    float sample_rate;
    int32_t sr_fixed; /* "-sr" was given */
    t_symbol *zv_dir, *sched_dir;
} zv_options;

/* What an option's value is read as. */
enum option_kind {
    OPTION_FLOAT, /* arg_float */
    OPTION_INT,   /* arg_int */
    OPTION_DIR,   /* arg_dir */
    OPTION_BOUND, /* arg_bound */
    OPTION_FLAG   /* its dash form alone sets it; its @ form sets it when arg_int is not 0 */
};

/* The creation options. Each is given in its dash form (-fifo 5) or in the
   attribute style (@fifo 5), which takes a value whatever the kind. */
typedef struct zv_option {
    const char *name; /* the dash form */
    int kind;
    size_t field;     /* offset of its member in zv_options */
} zv_option;

static const zv_option zv_tilde_options[] = {
    {"-sr", OPTION_FLOAT, offsetof(zv_options, sample_rate)},
    {"-ninsig", OPTION_INT, offsetof(zv_options, n_in_sig)},
    {"-noutsig", OPTION_INT, offsetof(zv_options, n_out_sig)},
    {"-fifo", OPTION_INT, offsetof(zv_options, fifo)},
    {"-timeout", OPTION_BOUND, offsetof(zv_options, block_ms)},
    {"-starttimeout", OPTION_BOUND, offsetof(zv_options, start_ms)},
    {"-zvdir", OPTION_DIR, offsetof(zv_options, zv_dir)},
    {"-scheddir", OPTION_DIR, offsetof(zv_options, sched_dir)},
    {"-ascii", OPTION_FLAG, offsetof(zv_options, ascii)},
    {"-autostart", OPTION_FLAG, offsetof(zv_options, autostart)},
};

/* The option a word names in either form, or null. */
static const zv_option *find_option(const char *word)
{
    if (word[0] != '-' && word[0] != '@')
        return NULL;
    for (const zv_option &opt : zv_tilde_options)
        if (!strcmp(word + 1, opt.name + 1))
            return &opt;
    return NULL;
}

static void set_option(zv_options *o, const zv_option *opt, const t_atom *value)
{
    char *field = (char *)o + opt->field;
    switch (opt->kind) {
    case OPTION_FLOAT:
        *(float *)field = arg_float(value);
        break;
    case OPTION_INT:
        *(int32_t *)field = arg_int(value);
        break;
    case OPTION_DIR:
        *(t_symbol **)field = arg_dir(value);
        break;
    case OPTION_BOUND:
        *(int32_t *)field = arg_bound(value);
        break;
    default: /* OPTION_FLAG; value null for the dash form */
        *(int32_t *)field = !value || arg_int(value) != 0;
        break;
    }
}

/* Reads options from the front while the current atom is a symbol; returns the
   number of atoms read. Either form may follow the other; a later one wins. */
static long read_options(zv_options *o, long argc, const t_atom *argv)
{
    long i = 0;
    while (i < argc && argv[i].a_type == A_SYM) {
        const char *word = argv[i].a_w.w_sym->s_name;
        const zv_option *opt = find_option(word);
        if (!opt)
            break;
        if (opt->kind == OPTION_FLAG && word[0] == '-') {
            set_option(o, opt, NULL);
            i += 1;
            continue;
        }
        if (i + 1 >= argc)
            break; /* its value is missing */
        set_option(o, opt, &argv[i + 1]);
        if (opt->field == offsetof(zv_options, sample_rate))
            o->sr_fixed = 1; /* every start uses it, whatever the host's rate */
        i += 2;
    }
    return i;
}

/* ---- lifecycle ---------------------------------------------------------- */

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

/* Constructor; the host owns the returned object until it calls zv_tilde_free.
   [main thread] */
void *zv_tilde_new(t_symbol *s, long argc, t_atom *argv)
{
    (void)s;
    zv_options o = {2, 2, 5, 0, 0, ZVWATCHDOG_DEFAULT, ZVWATCHDOG_DEFAULT, sys_getsr(), 0,
                    gensym("."), gensym(".")};
    int unread = read_options(&o, argc, argv) < argc;
    /* a negative count would size the inlets, outlets and arrays: it means none */
    if (o.n_in_sig < 0)
        o.n_in_sig = 0;
    if (o.n_out_sig < 0)
        o.n_out_sig = 0;
    /* a larger one has arrays the host's 32-bit byte counts cannot size */
    if (o.n_in_sig > ZV_MAX_CHANNELS || o.n_out_sig > ZV_MAX_CHANNELS) {
        object_error(0, "zv~: %d channels is more than %d", o.n_in_sig > ZV_MAX_CHANNELS ?
                     o.n_in_sig : o.n_out_sig, ZV_MAX_CHANNELS);
        return NULL;
    }
    zv_tilde *x = (zv_tilde *)object_alloc(zv_tilde_class);
    if (!x)
        return NULL;
    if (unread)
        object_post((t_object *)x, "zv~: warning: ignoring extra arguments");

    z_dsp_setup(&x->x_obj, o.n_in_sig);
    x->msg_outlet = outlet_new(x, NULL);
    for (int32_t i = 0; i < o.n_out_sig; i++)
        outlet_new(x, "signal");
    x->clock = clock_new(x, as_method(zv_tilde_tick));
    x->in_vecs = vecs_new(o.n_in_sig);
    x->out_vecs = vecs_new(o.n_out_sig);

    x->n_in_sig = o.n_in_sig;
    x->n_out_sig = o.n_out_sig;
    x->fifo = o.fifo;
    x->sample_rate = o.sample_rate;
    x->zv_dir = o.zv_dir;
    x->sched_dir = o.sched_dir;
    x->from_engine.store(NULL);
    x->to_engine.store(NULL);
    x->child = -1;
    x->pending = zvbinbuf_new();
    x->clock_set.store(0);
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
    critical_enter(0);
    if (x->pending)
        zv_tilde_close(x);
    critical_exit(0);
    if (x->clock)
        freeobject((t_object *)x->clock);
    if (x->in_vecs)
        vecs_free(x->in_vecs, x->n_in_sig);
    if (x->out_vecs)
        vecs_free(x->out_vecs, x->n_out_sig);
    free(x->audio_buf);
    if (x->pending)
        zvbinbuf_free(x->pending);
}

/* The hover text of inlet or outlet a (m: ASSIST_INLET or ASSIST_OUTLET), in s,
   which holds ASSIST_MAX_STRING_LEN bytes; an index the object lacks gets none.
   [main thread] */
void zv_tilde_assist(zv_tilde *x, void *b, long m, long a, char *s)
{
    (void)b;
    const char *control = "zv~ start, stop, status, zvdir; other messages to the engine";
    if (m == ASSIST_INLET && a == 0 && x->n_in_sig > 0)
        snprintf(s, ASSIST_MAX_STRING_LEN, "(signal) Channel 1 to the engine; %s", control);
    else if (m == ASSIST_INLET && a == 0)
        snprintf(s, ASSIST_MAX_STRING_LEN, "%s", control);
    else if (m == ASSIST_INLET && a > 0 && a < x->n_in_sig)
        snprintf(s, ASSIST_MAX_STRING_LEN, "(signal) Channel %ld to the engine", a + 1);
    else if (m == ASSIST_OUTLET && a == 0)
        snprintf(s, ASSIST_MAX_STRING_LEN, "Messages from the engine");
    else if (m == ASSIST_OUTLET && a > 0 && a <= x->n_out_sig)
        snprintf(s, ASSIST_MAX_STRING_LEN, "(signal) Channel %ld from the engine", a);
}

/* ---- control messages --------------------------------------------------- */

/* The scheduler directory a start uses: sched_dir, or one derived from zv_dir
   when only that was set. text is a ZV_TEXT_MAX-byte buffer. */
static const char *sched_dir_for_start(zv_tilde *x, char *text)
{
    t_symbol *dot = gensym(".");
    if (x->sched_dir != dot || x->zv_dir == dot)
        return x->sched_dir->s_name;
    return zv_tilde_derived_scheddir(x->zv_dir->s_name, text);
}

/* Stops a running engine under the critical section, as the audio thread could
   be using its streams. The next engine's frames begin with the next perform call,
   whether or not the audio thread saw this one gone. */
static void stop_engine(zv_tilde *x)
{
    critical_enter(0);
    if (x->from_engine.load())
        zv_tilde_close(x);
    x->frame_restart.store(1);
    critical_exit(0);
}

/* "timeout BLOCK_MS [START_MS]": the bounds of the waits armed from now on, 0 for
   none, a negative one for the default. */
static void set_timeouts(zv_tilde *x, long argc, const t_atom *argv)
{
    if (argc < 1 || argc > 2 || argv[0].a_type == A_SYM || (argc == 2 && argv[1].a_type == A_SYM)) {
        object_error((t_object *)x, "zv~ timeout: needs BLOCK_MS [START_MS] (0 for no limit)");
        return;
    }
    x->block_ms.store(arg_bound(&argv[0]));
    if (argc == 2)
        x->start_ms.store(arg_bound(&argv[1]));
}

/* The rate a start hands to the engine: "-sr" when given, else the host's
   current one (its rate at creation until the first compile). */
static float rate_for_start(zv_tilde *x)
{
    float host = x->host_sr.load();
    return x->sr_fixed || host <= 0 ? x->sample_rate : host;
}

/* "zv~ start [args...]": a fresh engine run with these extra words. */
static void start_engine(zv_tilde *x, long argc, const t_atom *argv)
{
    /* two starts of one object at once would both spawn: the later one is refused */
    if (x->starting.exchange(1)) {
        object_error((t_object *)x, "zv~: start ignored: the engine is still starting");
        return;
    }
    char text[ZV_TEXT_MAX];
    stop_engine(x);
    const char *sched_dir = sched_dir_for_start(x, text);
    float rate = rate_for_start(x);
    zv_tilde_dostart(x, x->zv_dir->s_name, sched_dir, ".", (int)argc, argv, x->n_in_sig,
                     x->n_out_sig, x->fifo, rate);
    x->engine_sr.store(rate);
    x->warned_sr.store(0);
    x->starting.store(0);
}

/* The "zv~" method: start [args...], stop, status, zvdir DIR, timeout BLOCK_MS
   [START_MS]. [any thread] */
void zv_tilde_zvtilde(zv_tilde *x, t_symbol *s, long argc, t_atom *argv)
{
    (void)s;
    t_symbol *word = argc >= 1 && argv[0].a_type == A_SYM ? argv[0].a_w.w_sym : gensym("?");
    if (word == gensym("start")) {
        start_engine(x, argc - 1, argv + 1);
    } else if (word == gensym("stop")) {
        stop_engine(x);
    } else if (word == gensym("status")) {
        zv_tilde_status(x);
    } else if (word == gensym("zvdir")) {
        if (argc >= 2 && argv[1].a_type == A_SYM) {
            const char *dir = argv[1].a_w.w_sym->s_name;
            x->zv_dir = dir[0] == ':' ? gensym(dir + 1) : argv[1].a_w.w_sym;
        } else {
            object_error((t_object *)x, "zv~ zvdir: needs symbol argument");
        }
    } else if (word == gensym("timeout")) {
        set_timeouts(x, argc - 1, argv + 1);
    } else {
        object_error((t_object *)x, "zv~: unknown control message: %s", word->s_name);
    }
}

/* The "loadbang" method, which the host calls once the patch has loaded: with
   @autostart 1 the engine starts as "zv~ start" would. [main thread] */
void zv_tilde_loadbang(zv_tilde *x)
{
    if (x->autostart)
        start_engine(x, 0, NULL);
}

/* ---- signal set-up and perform ------------------------------------------ */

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

/* The "dsp64" method: one signal block for every vector, and the perform
   routine. The new block takes over the old one's samples: a frame carried
   across perform calls, and an answer read ahead, stay where they were.
   [main thread, audio stopped] */
void zv_tilde_dsp64(zv_tilde *x, t_object *dsp64, short *count, double samplerate,
                    long maxvectorsize, long flags)
{
    (void)count, (void)maxvectorsize, (void)flags;
    if (samplerate > 0 && samplerate <= FLT_MAX) { /* a rate a float holds */
        x->host_sr.store((float)samplerate);
        note_rate(x, (float)samplerate);
    }
    size_t vectors = (size_t)x->n_in_sig + (size_t)x->n_out_sig;
    size_t bytes = vectors * ZV_BLOCK * sizeof(float);
    float *old = x->audio_buf;
    x->audio_buf = (float *)malloc(bytes);
    if (x->audio_buf && old)
        memcpy(x->audio_buf, old, bytes);
    free(old);
    float *p = x->audio_buf;
    if (p) {
        for (int32_t i = 0; i < x->n_in_sig; i++, p += ZV_BLOCK)
            x->in_vecs[i] = p;
        for (int32_t j = 0; j < x->n_out_sig; j++, p += ZV_BLOCK)
            x->out_vecs[j] = p;
    }
    object_method_imp(dsp64, gensym("dsp_add64"), x, reinterpret_cast<void *>(&zv_tilde_perf64),
                      0, 0, 0, 0, 0, 0);
}

static void zero_host(double **outs, long from, long to, long at, long n)
{
    for (long j = from; j < to; j++)
        memset(outs[j] + at, 0, (size_t)n * sizeof(double));
}

static void exchange(zv_tilde *x, int write_input);
static void zero_outputs(zv_tilde *x, int32_t n);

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
   answered the priming frames, so with fifo > 0 one answer is queued; with none
   queued this frame is silent and every answer serves the frame after its own. */
static void answer_ahead(zv_tilde *x)
{
    if (x->fifo > 0)
        exchange(x, 0);
    else
        zero_outputs(x, ZV_BLOCK);
    x->answer_ahead = 1;
}

/* The perform routine: the host's samples go to the engine in whole 64-sample
   frames, as many exchanges per call as the frames it completes; a frame may
   span calls. Output comes from the answer to the same frame, so the latency
   is fifo frames at any vector size (one frame when fifo is 0 and frames span
   calls). [audio thread] */
void zv_tilde_perf64(zv_tilde *x, t_object *dsp64, double **ins, long numins, double **outs,
                     long numouts, long sampleframes, long flags, void *userparam)
{
    (void)dsp64, (void)flags, (void)userparam;
    long copy_in = x->n_in_sig < numins ? x->n_in_sig : numins;
    long copy_out = x->n_out_sig < numouts ? x->n_out_sig : numouts;
    long n = sampleframes < 0 ? 0L : sampleframes;
    if (!x->audio_buf && x->n_in_sig + x->n_out_sig > 0) {
        zero_host(outs, 0, numouts, 0, n); /* no signal storage: silence, vectors untouched */
        return;
    }
    for (long done = 0; done < n;) {
        int running = x->from_engine.load() != NULL;
        if (x->frame_restart.exchange(0) || !running) {
            x->frame_pos = 0; /* a new engine run begins with a new frame */
            x->answer_ahead = 0;
        }
        int32_t pos = x->frame_pos;
        long left = n - done;
        int32_t len = left < ZV_BLOCK - pos ? (int32_t)left : ZV_BLOCK - pos;
        if (!running) {
            zero_host(outs, 0, copy_out, done, len);
            done += len;
            continue;
        }
        if (pos == 0 && len < ZV_BLOCK && !x->answer_ahead)
            answer_ahead(x);
        /* every input sample of the span is read before its outputs are written */
        for (long i = 0; i < copy_in; i++) {
            float *v = x->in_vecs[i] + pos;
            const double *in = ins[i] + done;
            for (int32_t k = 0; k < len; k++)
                v[k] = (float)in[k];
        }
        for (long i = copy_in; i < x->n_in_sig; i++)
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

/* ---- block exchange ----------------------------------------------------- */

static void zero_outputs(zv_tilde *x, int32_t n)
{
    for (int32_t j = 0; j < x->n_out_sig; j++)
        memset(x->out_vecs[j], 0, (size_t)n * sizeof(float));
}

/* The frame writers compose the stream's bytes in a local buffer and hand them
   to the stream in few buffered writes: the same bytes as item by item. */
enum {
    FRAME_ITEM_FLOAT = 1,                 /* the binary item codes of the stream */
    FRAME_ITEM_SEMI = 4,
    FRAME_FLOAT_ITEM = 5,                 /* bytes of one float item */
    FRAME_CHANNEL = FRAME_FLOAT_ITEM * ZV_BLOCK, /* bytes of one channel's float items */
    FRAME_CHUNK = 4096,                   /* bytes composed before each write */
    ASCII_LINE_MAX = ZVTEXT_G_MAX + 1     /* one "%g\n" sample line */
};

static unsigned char *put_float_item(unsigned char *p, float f)
{
    p[0] = FRAME_ITEM_FLOAT;
    memcpy(p + 1, &f, 4); /* native byte order */
    return p + FRAME_FLOAT_ITEM;
}

static void write_frame_binary(zv_tilde *x, FILE *fd, int32_t n)
{
    unsigned char chunk[FRAME_CHUNK];
    unsigned char *p = chunk;
    *p++ = FRAME_ITEM_SEMI;
    if (x->n_in_sig == 0)
        p = put_float_item(p, 0);
    for (int32_t i = 0; i < x->n_in_sig; i++) {
        if (p + FRAME_CHANNEL + 1 > chunk + FRAME_CHUNK) { /* room for a channel? */
            zv_fwrite(chunk, (size_t)(p - chunk), fd);
            p = chunk;
        }
        const float *v = x->in_vecs[i];
        for (int32_t k = 0; k < n; k++)
            p = put_float_item(p, v[k]);
        for (int32_t k = n; k < ZV_BLOCK; k++)
            p = put_float_item(p, 0);
    }
    *p++ = FRAME_ITEM_SEMI;
    zv_fwrite(chunk, (size_t)(p - chunk), fd);
}

static void write_frame_ascii(zv_tilde *x, FILE *fd, int32_t n)
{
    char chunk[FRAME_CHUNK];
    char *p = chunk;
    int c_numeric = zvtext_c_numeric();
    memcpy(p, ";\n", 2);
    p += 2;
    if (x->n_in_sig == 0) {
        memcpy(p, "0\n", 2);
        p += 2;
    }
    for (int32_t i = 0; i < x->n_in_sig; i++) {
        const float *v = x->in_vecs[i];
        for (int32_t k = 0; k < ZV_BLOCK; k++) {
            if (p + ASCII_LINE_MAX > chunk + FRAME_CHUNK) { /* room for a line? */
                zv_fwrite(chunk, (size_t)(p - chunk), fd);
                p = chunk;
            }
            if (k < n) {
                p += zvtext_put_g(p, (double)v[k], c_numeric);
            } else {
                *p++ = '0'; /* a filling zero */
            }
            *p++ = '\n';
        }
    }
    if (p + 2 > chunk + FRAME_CHUNK) {
        zv_fwrite(chunk, (size_t)(p - chunk), fd);
        p = chunk;
    }
    memcpy(p, ";\n", 2);
    p += 2;
    zv_fwrite(chunk, (size_t)(p - chunk), fd);
}

/* Where the next received sample of an output frame goes. */
typedef struct frame_pos {
    int32_t channel;
    int32_t position;
} frame_pos;

static void place_sample(zv_tilde *x, frame_pos *at, float f)
{
    if (at->channel < x->n_out_sig)
        x->out_vecs[at->channel][at->position] = f;
    if (++at->position == ZV_BLOCK) {
        at->position = 0;
        at->channel++;
    }
}

/* Takes the float items and the closing semicolon that lie whole in the stream's
   buffer; 1 when the frame ended there, 0 when the next item is for the byte reader
   (an item cut by the buffer's end, another code byte, or an empty buffer). */
static int take_buffered_items(zv_tilde *x, FILE *fd, frame_pos *at)
{
    size_t n;
    const unsigned char *p = zv_inbuf(fd, &n), *start = p;
    int ended = 0;
    for (; n >= FRAME_FLOAT_ITEM && p[0] == FRAME_ITEM_FLOAT; p += FRAME_FLOAT_ITEM, n -= FRAME_FLOAT_ITEM) {
        float f;
        memcpy(&f, p + 1, 4); /* native byte order */
        place_sample(x, at, f);
    }
    if (n >= 1 && p[0] == FRAME_ITEM_SEMI) {
        p++;
        ended = 1;
    }
    zv_inbuf_take(fd, (size_t)(p - start));
    return ended;
}

/* Reads an output frame up to its closing semicolon; 0 when the stream failed.
   Float and semicolon items are read here, whole from the stream's buffer where
   they lie in it, else byte by byte; any other byte goes back to the stream for
   the item reader, which skips strays and reads symbols. */
static int read_frame_binary(zv_tilde *x, FILE *fd, frame_pos *at)
{
    t_atom a;
    for (;;) {
        if (take_buffered_items(x, fd, at))
            return 1;
        int c = zv_getc(fd);
        if (c == FRAME_ITEM_FLOAT) {
            unsigned char bytes[4];
            for (int i = 0; i < 4; i++) {
                int b = zv_getc(fd);
                if (b == EOF)
                    return 0; /* a float item cut short */
                bytes[i] = (unsigned char)b;
            }
            float f;
            memcpy(&f, bytes, 4); /* native byte order */
            place_sample(x, at, f);
            continue;
        }
        if (c == FRAME_ITEM_SEMI)
            return 1;
        if (c == EOF)
            return 0;
        ungetc(c, fd); /* one byte just read always goes back */
        if (!zv_tilde_getatom(&a, fd))
            return 0;
        if (a.a_type == A_SEMI)
            return 1;
        if (a.a_type == A_SYM)
            object_error((t_object *)x, "zv~: subprocess returned malformed audio");
        else
            place_sample(x, at, (float)a.a_w.w_float);
    }
}

enum { ASCII_SAMPLE_WORD = 80 }; /* a sample word is read by its first 79 characters */

/* Converts one sample word (n bytes, the longer ones cut to 79 as the byte reader
   keeps them) and places it, unless it is no number. */
static void place_word(zv_tilde *x, frame_pos *at, const char *word, size_t n, int c_numeric)
{
    if (n > ASCII_SAMPLE_WORD - 1)
        n = ASCII_SAMPLE_WORD - 1;
    float f;
    if (zvtext_scan_f(word, n, &f, c_numeric))
        place_sample(x, at, f);
}

/* The characters that end a sample word: white space and ';'. A table: the word
   scan looks at every character of the output frame. */
struct word_ends {
    bool at[256];
    constexpr word_ends() : at()
    {
        for (int c = 0; c < 256; c++)
            at[c] = c == ' ' || (c >= '\t' && c <= '\r') || c == ';';
    }
};
static constexpr word_ends ends_word;

/* Takes the sample words that lie whole in the stream's buffer, each with the
   character that ends it, and the closing ';'; 1 when the frame ended there, 0 when
   the next word is for the byte reader (cut by the buffer's end, or an empty buffer). */
static int take_buffered_words(zv_tilde *x, FILE *fd, frame_pos *at, int c_numeric)
{
    size_t n;
    const unsigned char *p = zv_inbuf(fd, &n), *end = p + n, *start = p;
    int ended = 0;
    while (p < end) {
        if (zv_isspace(*p)) {
            p++;
            continue;
        }
        if (*p == ';') {
            p++;
            ended = 1;
            break;
        }
        float f;
        size_t len = c_numeric ? zvtext_scan_sample((const char *)p, (const char *)end, &f) : 0;
        if (len > 0 && len < ASCII_SAMPLE_WORD && ends_word.at[p[len]]) {
            place_sample(x, at, f); /* a plain number read in the pass that found its end */
            p += len;
            continue;
        }
        const unsigned char *q = p;
        while (q < end && !ends_word.at[*q])
            q++;
        if (q == end)
            break; /* the word may go on past the buffer */
        place_word(x, at, (const char *)p, (size_t)(q - p), c_numeric);
        p = q;
    }
    zv_inbuf_take(fd, (size_t)(p - start));
    return ended;
}

/* Reads an output frame up to its closing ';'; 0 when the stream failed. Words
   lying whole in the stream's buffer are converted there, any other word is
   gathered byte by byte, across refills. */
static int read_frame_ascii(zv_tilde *x, FILE *fd, frame_pos *at)
{
    char word[ASCII_SAMPLE_WORD];
    size_t n = 0;
    int c_numeric = zvtext_c_numeric();
    for (;;) {
        if (n == 0 && take_buffered_words(x, fd, at, c_numeric))
            return 1;
        int c = zv_getc(fd);
        if (c == EOF)
            return 0;
        if (!zv_isspace(c) && c != ';') {
            if (n < ASCII_SAMPLE_WORD - 1)
                word[n++] = (char)c;
            continue;
        }
        if (n > 0) {
            place_word(x, at, word, n, c_numeric);
            n = 0;
        }
        if (c == ';')
            return 1;
    }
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

/* One block: input frame out (unless write_input is 0: an answer queued by the
   priming frames is taken), output frame and message section in, all under the
   critical section and within the watchdog's block bound; a broken stream ends
   the engine run. [audio thread] */
static void exchange(zv_tilde *x, int write_input)
{
    int32_t n = x->block_size > ZV_BLOCK ? ZV_BLOCK : x->block_size;
    if (!write_input)
        n = ZV_BLOCK;
    critical_enter(0);
    FILE *from = x->from_engine.load();
    FILE *to = x->to_engine.load();
    if (!from) {
        critical_exit(0);
        zero_outputs(x, n);
        return;
    }
    int64_t began = now_ns();
    zvwatch watch; /* a write to an engine that stopped reading blocks too */
    zvwatchdog_arm(&watch, x->child, ZVWATCHDOG_BLOCK, x->block_ms.load(std::memory_order_relaxed));
    if (write_input) {
        if (x->binary)
            write_frame_binary(x, to, n);
        else
            write_frame_ascii(x, to, n);
        fflush(to);
    }

    frame_pos at = {0, 0};
    int complete = x->binary ? read_frame_binary(x, from, &at) : read_frame_ascii(x, from, &at);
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
    critical_exit(0);
    if (!framed)
        zero_outputs(x, n);
}

/* One whole exchange of the frame in in_vecs (block_size samples of it). [audio thread] */
void zv_tilde_doperf(zv_tilde *x)
{
    exchange(x, 1);
}
