/* The zv~ class's attributes: the creation options as the host's attributes,
   readable by getNAME and the inspector, settable by message for the next start,
   and set from the box's @NAME forms by the host's attr_args_process. */
#include <stddef.h>
#include <stdint.h>

#include "options.h"
#include "zv_tilde.h"

/* While the box is read, an @NAME VALUE comes here through the host: it sets the
   box's options by the dash forms' rules (ranges, warnings), so either form of an
   option gives the same object. */
static int from_box(zv_tilde *x, const char *name, long ac, t_atom *av)
{
    return x->box && zv_tilde_box_option((t_object *)x, x->box, name, ac, av);
}

/* The host's own setters of a 32-bit integer and of a symbol, for the attributes that
   need no other by message: a number's value truncated (anything else 0; beyond the
   32-bit range its end); a symbol. */
static t_max_err set_int32(int32_t *field, long ac, t_atom *av)
{
    double v = 0;
    if (ac > 0 && av)
        zv_tilde_atom_number(&av[0], &v);
    *field = v != v                   ? 0
             : v >= (double)INT32_MAX ? INT32_MAX
             : v <= (double)INT32_MIN ? INT32_MIN
                                      : (int32_t)v;
    return MAX_ERR_NONE;
}

static t_max_err set_symbol(t_symbol **field, long ac, t_atom *av)
{
    if (ac < 1 || !av || av[0].a_type != A_SYM)
        return MAX_ERR_GENERIC;
    *field = av[0].a_w.w_sym;
    return MAX_ERR_NONE;
}

static t_max_err set_fifo(zv_tilde *x, void *attr, long ac, t_atom *av)
{
    (void)attr;
    if (from_box(x, "fifo", ac, av))
        return MAX_ERR_NONE;
    return set_int32(&x->next.fifo, ac, av);
}

/* The channel counts: only from the box, as they make the inlets, the outlets and
   the arrays sized by them. */
static t_max_err set_ninsig(zv_tilde *x, void *attr, long ac, t_atom *av)
{
    (void)attr;
    return from_box(x, "ninsig", ac, av) ? MAX_ERR_NONE : MAX_ERR_GENERIC;
}

static t_max_err set_noutsig(zv_tilde *x, void *attr, long ac, t_atom *av)
{
    (void)attr;
    return from_box(x, "noutsig", ac, av) ? MAX_ERR_NONE : MAX_ERR_GENERIC;
}

static t_max_err set_scheddir(zv_tilde *x, void *attr, long ac, t_atom *av)
{
    (void)attr;
    if (from_box(x, "scheddir", ac, av))
        return MAX_ERR_NONE;
    return set_symbol(&x->next.sched_dir, ac, av);
}

static t_max_err set_engine(zv_tilde *x, void *attr, long ac, t_atom *av)
{
    (void)attr;
    if (from_box(x, "engine", ac, av))
        return MAX_ERR_NONE;
    return set_symbol(&x->next.engine, ac, av);
}

/* An engine on another machine: the ssh destination, the engine directory there, the client. */
static t_max_err set_host(zv_tilde *x, void *attr, long ac, t_atom *av)
{
    (void)attr;
    if (from_box(x, "host", ac, av))
        return MAX_ERR_NONE;
    return set_symbol(&x->next.host, ac, av);
}

static t_max_err set_remotedir(zv_tilde *x, void *attr, long ac, t_atom *av)
{
    (void)attr;
    if (from_box(x, "remotedir", ac, av))
        return MAX_ERR_NONE;
    return set_symbol(&x->next.remotedir, ac, av);
}

static t_max_err set_ssh(zv_tilde *x, void *attr, long ac, t_atom *av)
{
    (void)attr;
    if (from_box(x, "ssh", ac, av))
        return MAX_ERR_NONE;
    return set_symbol(&x->next.ssh, ac, av);
}

/* "sr" by message fixes the rate as "-sr" does: every start uses it. */
static t_max_err set_sr(zv_tilde *x, void *attr, long ac, t_atom *av)
{
    (void)attr;
    if (from_box(x, "sr", ac, av))
        return MAX_ERR_NONE;
    if (ac < 1 || !av || av[0].a_type == A_SYM)
        return MAX_ERR_GENERIC;
    x->next.sample_rate =
        av[0].a_type == A_FLOAT ? (float)av[0].a_w.w_float : (float)av[0].a_w.w_long;
    x->next.sr_fixed = 1;
    return MAX_ERR_NONE;
}

/* A bound as the box reads it: a negative one is the default, one under 1 ms 1 ms. */
static t_max_err set_bound(int32_t *field, long ac, t_atom *av)
{
    if (ac < 1 || !av || av[0].a_type == A_SYM)
        return MAX_ERR_GENERIC;
    double ms = 0;
    zv_tilde_atom_number(&av[0], &ms);
    *field = zv_tilde_bound_ms(ms);
    return MAX_ERR_NONE;
}

static t_max_err set_timeout(zv_tilde *x, void *attr, long ac, t_atom *av)
{
    (void)attr;
    if (from_box(x, "timeout", ac, av))
        return MAX_ERR_NONE;
    return set_bound(&x->next.block_ms, ac, av);
}

static t_max_err set_starttimeout(zv_tilde *x, void *attr, long ac, t_atom *av)
{
    (void)attr;
    if (from_box(x, "starttimeout", ac, av))
        return MAX_ERR_NONE;
    return set_bound(&x->next.start_ms, ac, av);
}

/* A folder: a symbol; a leading ':' is dropped, as "zv~ zvdir" drops it. */
static t_max_err set_folder(t_symbol **field, long ac, t_atom *av)
{
    if (ac < 1 || !av || av[0].a_type != A_SYM)
        return MAX_ERR_GENERIC;
    *field = zv_tilde_folder_word(av[0].a_w.w_sym);
    return MAX_ERR_NONE;
}

static t_max_err set_zvdir(zv_tilde *x, void *attr, long ac, t_atom *av)
{
    (void)attr;
    if (from_box(x, "zvdir", ac, av))
        return MAX_ERR_NONE;
    return set_folder(&x->next.zv_dir, ac, av);
}

/* A flag: any number not 0 sets it, as the box's @ form does. */
static t_max_err set_flag(int32_t *field, long ac, t_atom *av)
{
    if (ac < 1 || !av || av[0].a_type == A_SYM)
        return MAX_ERR_GENERIC;
    double v = 0;
    zv_tilde_atom_number(&av[0], &v);
    *field = v != 0;
    return MAX_ERR_NONE;
}

static t_max_err set_ascii(zv_tilde *x, void *attr, long ac, t_atom *av)
{
    (void)attr;
    if (from_box(x, "ascii", ac, av))
        return MAX_ERR_NONE;
    return set_flag(&x->next.ascii, ac, av);
}

static t_max_err set_autostart(zv_tilde *x, void *attr, long ac, t_atom *av)
{
    (void)attr;
    if (from_box(x, "autostart", ac, av))
        return MAX_ERR_NONE;
    return set_flag(&x->next.autostart, ac, av);
}

/* "chans": mcs.zv~'s outputs from the next compile of the audio chain, when the host
   asks for them; 0 as many as arrive. */
static t_max_err set_chans(zv_tilde *x, void *attr, long ac, t_atom *av)
{
    (void)attr;
    if (from_box(x, "chans", ac, av))
        return MAX_ERR_NONE;
    double v = 0;
    if (ac < 1 || !av || !zv_tilde_atom_number(&av[0], &v) || !(v > -1 && v < ZV_MC_MAX + 1))
        return MAX_ERR_GENERIC;
    x->mc_chans = (int32_t)v;
    return MAX_ERR_NONE;
}

static void add(t_class *c, const char *name, const char *type, long flags, method set, long offset)
{
    class_addattr(c, attr_offset_new(name, gensym(type), flags, (method)0, set, offset));
}

/* In the order of the reference page. The channel counts make the inlets and
   outlets, so only the box sets them; mcs.zv~'s output count, @chans, follows. */
void zv_tilde_class_attrs(t_class *c, int mc)
{
    add(c, "fifo", "int32", 0, zv_tilde_method(set_fifo), (long)offsetof(zv_tilde, next.fifo));
    add(c, "ascii", "int32", 0, zv_tilde_method(set_ascii), (long)offsetof(zv_tilde, next.ascii));
    add(c, "sr", "float32", 0, zv_tilde_method(set_sr), (long)offsetof(zv_tilde, next.sample_rate));
    add(c, "ninsig", "int32", ATTR_SET_OPAQUE_USER, zv_tilde_method(set_ninsig),
        (long)offsetof(zv_tilde, n_in_sig));
    add(c, "noutsig", "int32", ATTR_SET_OPAQUE_USER, zv_tilde_method(set_noutsig),
        (long)offsetof(zv_tilde, n_out_sig));
    add(c, "zvdir", "symbol", 0, zv_tilde_method(set_zvdir), (long)offsetof(zv_tilde, next.zv_dir));
    add(c, "scheddir", "symbol", 0, zv_tilde_method(set_scheddir),
        (long)offsetof(zv_tilde, next.sched_dir));
    add(c, "timeout", "int32", 0, zv_tilde_method(set_timeout),
        (long)offsetof(zv_tilde, next.block_ms));
    add(c, "starttimeout", "int32", 0, zv_tilde_method(set_starttimeout),
        (long)offsetof(zv_tilde, next.start_ms));
    add(c, "autostart", "int32", 0, zv_tilde_method(set_autostart),
        (long)offsetof(zv_tilde, next.autostart));
    add(c, "engine", "symbol", 0, zv_tilde_method(set_engine),
        (long)offsetof(zv_tilde, next.engine));
    add(c, "host", "symbol", 0, zv_tilde_method(set_host), (long)offsetof(zv_tilde, next.host));
    add(c, "remotedir", "symbol", 0, zv_tilde_method(set_remotedir),
        (long)offsetof(zv_tilde, next.remotedir));
    add(c, "ssh", "symbol", 0, zv_tilde_method(set_ssh), (long)offsetof(zv_tilde, next.ssh));
    if (mc)
        add(c, "chans", "int32", 0, zv_tilde_method(set_chans), (long)offsetof(zv_tilde, mc_chans));
}

/* Only what changed is written: the audio thread reads the rate's and the
   encoding's fields, and a start that changes nothing must not touch them. */
template <typename T> static void take(T *field, T value)
{
    if (*field != value)
        *field = value;
}

void zv_tilde_settings_take(zv_tilde *x)
{
    const zv_tilde_settings &n = x->next;
    take(&x->fifo, n.fifo);
    take(&x->binary, (int32_t)!n.ascii);
    take(&x->sample_rate, n.sample_rate);
    take(&x->sr_fixed, n.sr_fixed);
    take(&x->zv_dir, n.zv_dir);
    take(&x->sched_dir, n.sched_dir);
    take(&x->engine_name, n.engine);
    x->host = n.host;
    x->remotedir = n.remotedir;
    x->ssh = n.ssh;
    x->block_ms.store(n.block_ms);
    x->start_ms.store(n.start_ms);
}
