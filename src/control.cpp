/* The "zv~" control messages: start, stop, status, zvdir, timeout; and the start at loadbang. */
#include <stdlib.h>
#include <string.h>

#include "engine.h"
#include "options.h"
#include "zv_tilde.h"
#include "zvcritical.h"

/* Stops a running engine under the critical section, as the audio thread could
   be using its streams. The next engine's frames begin with the next perform call,
   whether or not the audio thread saw this one gone. */
static void stop_engine(zv_tilde *x)
{
    zv_critical held;
    if (x->from_engine.load())
        zv_tilde_close(x);
    x->frame_restart.store(1);
}

/* A bound's atom in milliseconds (the caller has refused symbols); other atoms give 0. */
static double bound_of(const t_atom *a)
{
    double ms = 0;
    zv_tilde_atom_number(a, &ms);
    return ms;
}

/* "timeout BLOCK_MS [START_MS]": the bounds of the waits armed from now on, 0 for
   none, a negative one for the default, one under 1 ms 1 ms. */
static void set_timeouts(zv_tilde *x, long argc, const t_atom *argv)
{
    if (argc < 1 || argc > 2 || argv[0].a_type == A_SYM || (argc == 2 && argv[1].a_type == A_SYM)) {
        object_error((t_object *)x, "zv~ timeout: needs BLOCK_MS [START_MS] (0 for no limit)");
        return;
    }
    /* at once, and for later starts too: the attributes hold the same bounds */
    x->next.block_ms = zv_tilde_bound_ms(bound_of(&argv[0]));
    x->block_ms.store(x->next.block_ms);
    if (argc == 2) {
        x->next.start_ms = zv_tilde_bound_ms(bound_of(&argv[1]));
        x->start_ms.store(x->next.start_ms);
    }
}

/* The rate a start hands to the engine: "-sr" when given, else the host's
   current one (its rate at creation until the first compile). */
static float rate_for_start(zv_tilde *x)
{
    float host = x->host_sr.load();
    return x->sr_fixed || host <= 0 ? x->sample_rate : host;
}

/* Whether name may be an engine's folder under the package's engines/: one folder
   name, so a box's text cannot reach a folder elsewhere. */
static int is_engine_name(const char *name)
{
    return name[0] && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 && !strpbrk(name, "/\\:");
}

/* The engine directory a start uses, into dir (ZV_TEXT_MAX bytes): zv_dir when it was
   set, else with @engine NAME the package's engines/NAME (beside externals/, where the
   module lies), else "." (the module's own engine). 0 after the report of a name that
   is no folder name or a module folder that cannot be had. */
static int engine_dir_for_start(zv_tilde *x, char *dir)
{
    t_symbol *dot = gensym(".");
    if (x->zv_dir != dot || x->engine_name == dot) {
        snprintf(dir, ZV_TEXT_MAX, "%s", x->zv_dir->s_name);
        return 1;
    }
    const char *name = x->engine_name->s_name;
    if (!is_engine_name(name)) {
        object_error((t_object *)x,
                     "zv~: @engine %s: an engine is named by its folder in the package's engines/",
                     name);
        return 0;
    }
    char *module = (char *)malloc(ZV_TEXT_MAX);
    int ok = module && zv_tilde_module_dir(module, ZV_TEXT_MAX);
    if (ok && snprintf(dir, ZV_TEXT_MAX, "%s/../engines/%s", module, name) >= ZV_TEXT_MAX)
        ok = 0;
    if (!ok)
        object_error((t_object *)x, "zv~: @engine %s: can't find the package's engines folder",
                     name);
    free(module);
    return ok;
}

/* "zv~ start [args...]": a fresh engine run with these extra words. */
static void start_engine(zv_tilde *x, long argc, const t_atom *argv)
{
    /* two starts of one object at once would both spawn: the later one is refused */
    if (x->starting.exchange(1)) {
        object_error((t_object *)x, "zv~: start ignored: the engine is still starting");
        return;
    }
    stop_engine(x);
    zv_tilde_settings_take(x); /* what the attributes were set to since the last start */
    zv_tilde_mc_take(x);       /* and the channels the cords carried at the last compile */
    char *dir = (char *)malloc(ZV_TEXT_MAX); /* the host's thread: not on its stack */
    if (!dir || !engine_dir_for_start(x, dir)) {
        if (!dir)
            object_error((t_object *)x, "zv~: out of memory");
        free(dir);
        {
            zv_critical held; /* the status reads the figures under it */
            x->stats.start_failures++;
        }
        object_post((t_object *)x, "zv~ startup failed");
        x->starting.store(0);
        return;
    }
    zv_start_args a = {
        .zv_dir = dir,
        .sched_dir = x->sched_dir->s_name, /* "." derives it from zv_dir */
        .path = ".",
        .argc = (int)argc,
        .argv = argv,
        .n_in_sig = x->n_in_sig,
        .n_out_sig = x->n_out_sig,
        .fifo = x->fifo,
        .sample_rate = rate_for_start(x),
        .host = x->host->s_name,
        .remotedir = x->remotedir->s_name,
        .ssh = x->ssh->s_name,
    };
    zv_tilde_dostart(x, &a);
    free(dir);
    x->engine_sr.store(a.sample_rate);
    x->warned_sr.store(0);
    x->starting.store(0);
}

/* "zvdir DIR": the engine directory of the next start. */
static void set_zvdir(zv_tilde *x, long argc, const t_atom *argv)
{
    if (argc >= 1 && argv[0].a_type == A_SYM) {
        x->next.zv_dir = zv_tilde_folder_word(argv[0].a_w.w_sym);
    } else {
        object_error((t_object *)x, "zv~ zvdir: needs symbol argument");
    }
}

static void stop_word(zv_tilde *x, long argc, const t_atom *argv)
{
    (void)argc, (void)argv;
    stop_engine(x);
}

static void status_word(zv_tilde *x, long argc, const t_atom *argv)
{
    (void)argc, (void)argv;
    zv_tilde_status(x);
}

/* The control words, each with what it does with the atoms after it. */
typedef struct zv_control {
    const char *word;
    void (*run)(zv_tilde *x, long argc, const t_atom *argv);
} zv_control;

static const zv_control zv_tilde_controls[] = {
    {"start", start_engine}, {"stop", stop_word},       {"status", status_word},
    {"zvdir", set_zvdir},    {"timeout", set_timeouts},
};

const char *zv_tilde_control_at(int n)
{
    int count = (int)(sizeof zv_tilde_controls / sizeof zv_tilde_controls[0]);
    return n >= 0 && n < count ? zv_tilde_controls[n].word : NULL;
}

/* The "zv~" method: start [args...], stop, status, zvdir DIR, timeout BLOCK_MS
   [START_MS]. [any thread but the audio thread] */
void zv_tilde_zvtilde(zv_tilde *x, t_symbol *s, long argc, t_atom *argv)
{
    (void)s;
    t_symbol *word = argc >= 1 && argv[0].a_type == A_SYM ? argv[0].a_w.w_sym : gensym("?");
    for (const zv_control &c : zv_tilde_controls) {
        if (word == gensym(c.word)) {
            c.run(x, argc - 1, argv + 1);
            return;
        }
    }
    object_error((t_object *)x, "zv~: unknown control message: %s", word->s_name);
}

/* The "loadbang" method, which the host calls once the patch has loaded: with
   @autostart 1 the engine starts as "zv~ start" would. [main thread] */
void zv_tilde_loadbang(zv_tilde *x)
{
    if (x->next.autostart)
        start_engine(x, 0, NULL);
}
