/* The creation options: their table, reading them from the box's arguments, and the
   warning for a value that is missing, of the wrong kind or out of range. */
#include <float.h>
#include <math.h>
#include <limits.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "options.h"
#include "zvwatchdog.h"
#include "zvwire.h"

/* Channels of one direction: their signal storage stays under 2 GiB, their vector
   arrays within the host allocator's 32-bit byte counts. */
constexpr int32_t ZV_MAX_CHANNELS = INT32_MAX / (ZVWIRE_BLOCK * (int32_t)sizeof(float));

/* A number atom's value; 0 for an atom that is none. */
int zv_tilde_atom_number(const t_atom *a, double *v)
{
    if (a->a_type == A_FLOAT)
        *v = a->a_w.w_float;
    else if (a->a_type == A_LONG)
        *v = (double)a->a_w.w_long;
    else
        return 0;
    return 1;
}

/* A count's value truncated toward zero, held to the 32-bit range; NaN gives 0. */
static int32_t to_int32(double v)
{
    if (isnan(v))
        return 0;
    if (v >= (double)INT32_MAX)
        return INT32_MAX;
    if (v <= (double)INT32_MIN)
        return INT32_MIN;
    return (int32_t)v;
}

int32_t zv_tilde_bound_ms(double ms)
{
    if (isnan(ms) || ms < 0)
        return (int32_t)ZVWATCHDOG_DEFAULT;
    if (ms == 0)
        return 0;
    /* looked at before the truncation: a bound under 1 ms is a bound, not none */
    if (ms < 1)
        return 1;
    return ms >= (double)INT32_MAX ? INT32_MAX : (int32_t)ms;
}

/* What an option's value is read as. */
enum option_kind {
    OPTION_RATE,  /* a float above 0 Hz that a float holds */
    OPTION_COUNT, /* a channel count, 0 to ZV_MAX_CHANNELS, truncated toward zero */
    OPTION_FIFO,  /* 0 to INT32_MAX, truncated toward zero */
    OPTION_DIR,   /* a symbol */
    OPTION_BOUND, /* milliseconds, zv_tilde_bound_ms */
    OPTION_FLAG,  /* its dash form alone sets it; its @ form sets it when its number is not 0 */
    OPTION_CHANS  /* a multichannel cord's count, 0 to ZV_MC_MAX, truncated toward zero */
};

/* The creation options. Each is given in its dash form (-fifo 5) or in the
   attribute style (@fifo 5), which takes a value whatever the kind. */
typedef struct zv_option {
    const char *name; /* the dash form */
    int kind;
    int mc_only;  /* 1: mcs.zv~'s alone; to zv~ it is no option */
    size_t field; /* offset of its member in zv_options */
} zv_option;

static const zv_option zv_tilde_options[] = {
    {"-sr", OPTION_RATE, 0, offsetof(zv_options, sample_rate)},
    {"-ninsig", OPTION_COUNT, 0, offsetof(zv_options, n_in_sig)},
    {"-noutsig", OPTION_COUNT, 0, offsetof(zv_options, n_out_sig)},
    {"-fifo", OPTION_FIFO, 0, offsetof(zv_options, fifo)},
    {"-timeout", OPTION_BOUND, 0, offsetof(zv_options, block_ms)},
    {"-starttimeout", OPTION_BOUND, 0, offsetof(zv_options, start_ms)},
    {"-zvdir", OPTION_DIR, 0, offsetof(zv_options, zv_dir)},
    {"-scheddir", OPTION_DIR, 0, offsetof(zv_options, sched_dir)},
    {"-engine", OPTION_DIR, 0, offsetof(zv_options, engine)},
    {"-host", OPTION_DIR, 0, offsetof(zv_options, host)},
    {"-remotedir", OPTION_DIR, 0, offsetof(zv_options, remotedir)},
    {"-ssh", OPTION_DIR, 0, offsetof(zv_options, ssh)},
    {"-ascii", OPTION_FLAG, 0, offsetof(zv_options, ascii)},
    {"-autostart", OPTION_FLAG, 0, offsetof(zv_options, autostart)},
    {"-chans", OPTION_CHANS, 1, offsetof(zv_options, chans)},
};

const char *zv_tilde_option_at(int n, const char **value, int mc)
{
    const zv_option *opt = NULL;
    for (const zv_option &o : zv_tilde_options)
        if ((mc || !o.mc_only) && n-- == 0) {
            opt = &o;
            break;
        }
    if (!opt || n >= 0)
        return NULL;
    switch (opt->kind) {
    case OPTION_RATE:
        *value = "float";
        break;
    case OPTION_DIR:
        *value = "symbol";
        break;
    case OPTION_FLAG:
        *value = "flag";
        break;
    default: /* OPTION_COUNT, OPTION_FIFO, OPTION_BOUND, OPTION_CHANS */
        *value = "int";
        break;
    }
    return opt->name;
}

/* The option a word names in either form for the class (mc: mcs.zv~), or null. */
static const zv_option *find_option(const char *word, int mc)
{
    if (word[0] != '-' && word[0] != '@')
        return NULL;
    for (const zv_option &opt : zv_tilde_options)
        if ((mc || !opt.mc_only) && !strcmp(word + 1, opt.name + 1))
            return &opt;
    return NULL;
}

/* The one warning of an option whose value cannot be used: the option keeps the
   value it had, which is the default unless an earlier one set it. */
static void warn_unused(t_object *x, const char *word, const char *why)
{
    object_post(x, "zv~: warning: %s %s, using the default", word, why);
}

/* range is its text, e.g. "0 to 5"; an integral value is written whole. */
static void warn_range(t_object *x, const char *word, double v, const char *range)
{
    char why[160];
    if (v == floor(v) && fabs(v) < 1e15)
        snprintf(why, sizeof why, "%.0f is out of range (%s)", v, range);
    else
        snprintf(why, sizeof why, "%g is out of range (%s)", v, range);
    warn_unused(x, word, why);
}

/* The range text of a count, 0 to max. */
static const char *count_range(char *text, size_t size, int32_t max)
{
    snprintf(text, size, "0 to %d", max);
    return text;
}

/* Sets the option from value, or warns and leaves it; word is the option as given. */
static void set_option(t_object *x, zv_options *o, const zv_option *opt, const char *word,
                       const t_atom *value)
{
    char *field = (char *)o + opt->field;
    char range[32];
    double v = 0;
    if (opt->kind == OPTION_DIR) {
        if (value->a_type != A_SYM) {
            warn_unused(x, word, "needs a folder name");
            return;
        }
        *(t_symbol **)field = value->a_w.w_sym;
        return;
    }
    if (!zv_tilde_atom_number(value, &v)) {
        warn_unused(x, word, "needs a number");
        return;
    }
    switch (opt->kind) {
    case OPTION_RATE:
        if (!(v > 0 && v <= FLT_MAX)) {
            warn_range(x, word, v, "above 0 Hz");
            return;
        }
        *(float *)field = (float)v;
        o->sr_fixed = 1; /* every start uses it, whatever the host's rate */
        break;
    case OPTION_COUNT:
        if (!(v > -1 && v < (double)ZV_MAX_CHANNELS + 1)) {
            warn_range(x, word, v, count_range(range, sizeof range, ZV_MAX_CHANNELS));
            return;
        }
        *(int32_t *)field = to_int32(v);
        break;
    case OPTION_FIFO:
        if (!(v > -1 && v < (double)INT32_MAX + 1)) {
            warn_range(x, word, v, count_range(range, sizeof range, INT32_MAX));
            return;
        }
        *(int32_t *)field = to_int32(v);
        break;
    case OPTION_CHANS:
        if (!(v > -1 && v < (double)ZV_MC_MAX + 1)) {
            warn_range(x, word, v, count_range(range, sizeof range, ZV_MC_MAX));
            return;
        }
        *(int32_t *)field = to_int32(v);
        break;
    case OPTION_BOUND:
        *(int32_t *)field = zv_tilde_bound_ms(v);
        break;
    default: /* OPTION_FLAG in the @ form */
        *(int32_t *)field = to_int32(v) != 0;
        break;
    }
}

long zv_tilde_read_options(t_object *x, zv_options *o, long argc, const t_atom *argv, int mc)
{
    long i = 0;
    while (i < argc && argv[i].a_type == A_SYM) {
        const char *word = argv[i].a_w.w_sym->s_name;
        const zv_option *opt = find_option(word, mc);
        if (!opt)
            break;
        i += 1;
        if (opt->kind == OPTION_FLAG && word[0] == '-') {
            *(int32_t *)((char *)o + opt->field) = 1;
            continue;
        }
        /* another option where the value belongs: this one has none, that one is read next */
        if (i >= argc || (argv[i].a_type == A_SYM && find_option(argv[i].a_w.w_sym->s_name, mc))) {
            warn_unused(x, word, "needs a value");
            continue;
        }
        if (word[0] == '@') {
            /* the host sets the attribute; its setter comes back to set_option */
            t_atom pair[2] = {argv[i - 1], argv[i]};
            attr_args_process(x, 2, pair);
        } else {
            set_option(x, o, opt, word, &argv[i]);
        }
        i += 1;
    }
    return i;
}

int zv_tilde_box_option(t_object *x, zv_options *o, const char *name, long ac, const t_atom *av)
{
    char word[32];
    snprintf(word, sizeof word, "@%s", name);
    /* an attribute of the object's own class names it: mcs.zv~'s options are all it can be */
    const zv_option *opt = find_option(word, 1);
    if (!opt)
        return 0;
    if (ac < 1 || !av)
        warn_unused(x, word, "needs a value");
    else
        set_option(x, o, opt, word, &av[0]);
    return 1;
}

t_symbol *zv_tilde_folder_word(t_symbol *word)
{
    const char *dir = word->s_name;
    return dir[0] == ':' ? gensym(dir + 1) : word;
}
