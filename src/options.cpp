/* The creation options: their table, and reading them from the box's arguments. */
#include <math.h>
#include <limits.h>
#include <stddef.h>
#include <string.h>

#include "options.h"
#include "zvwatchdog.h"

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

int32_t zv_tilde_arg_bound(const t_atom *a)
{
    int32_t ms = arg_int(a);
    return ms < 0 ? (int32_t)ZVWATCHDOG_DEFAULT : ms;
}

static t_symbol *arg_dir(const t_atom *a)
{
    return a->a_type == A_SYM ? a->a_w.w_sym : gensym(".");
}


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
    {"-engine", OPTION_DIR, offsetof(zv_options, engine)},
    {"-ascii", OPTION_FLAG, offsetof(zv_options, ascii)},
    {"-autostart", OPTION_FLAG, offsetof(zv_options, autostart)},
};

const char *zv_tilde_option_at(int n, const char **value)
{
    int count = (int)(sizeof zv_tilde_options / sizeof zv_tilde_options[0]);
    if (n < 0 || n >= count)
        return NULL;
    switch (zv_tilde_options[n].kind) {
    case OPTION_FLOAT:
        *value = "float";
        break;
    case OPTION_DIR:
        *value = "symbol";
        break;
    case OPTION_FLAG:
        *value = "flag";
        break;
    default: /* OPTION_INT, OPTION_BOUND */
        *value = "int";
        break;
    }
    return zv_tilde_options[n].name;
}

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
        *(int32_t *)field = zv_tilde_arg_bound(value);
        break;
    default: /* OPTION_FLAG; value null for the dash form */
        *(int32_t *)field = !value || arg_int(value) != 0;
        break;
    }
}

long zv_tilde_read_options(zv_options *o, long argc, const t_atom *argv)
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
