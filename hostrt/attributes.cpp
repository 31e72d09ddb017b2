/* Class attributes: attr_offset_new and class_addattr, reading and setting an
   object's attribute from C (object_attr_get*, object_attr_set*), the box's @NAME
   arguments (attr_args_offset, attr_args_process), and the messages a box answers
   for them: NAME VALUES sets it, getNAME reads it. */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "hostrt_internal.h"

typedef t_max_err (*attr_get_fn)(void *x, void *attr, long *ac, t_atom **av);
typedef t_max_err (*attr_set_fn)(void *x, void *attr, long ac, t_atom *av);

/* What the host's attribute object holds for an attribute kept in the record.
   The t_object header comes first, as attr_offset_new hands out a t_object. */
struct hostrt_attr {
    t_object header;
    std::string name;
    std::string type; /* "char", "long", "int32", "atom_long", "float32", "float64", "symbol" */
    long flags;
    method get, set; /* null: the host's accessor of the type */
    long offset;
};

/* Attributes live with their classes, for the life of the process. */
struct attr_registry {
    std::mutex mu;
    std::map<t_class *, std::vector<hostrt_attr *>> of_class; /* in the order added */
};

static attr_registry &attrs()
{
    static auto *r = new attr_registry;
    return *r;
}

/* [main thread] */
t_object *attr_offset_new(const char *name, const t_symbol *type, long flags, method mget,
                          method mset, long offset)
{
    if (!name || !type || offset < (long)sizeof(t_object))
        return nullptr;
    auto *a = new hostrt_attr{};
    a->name = name;
    a->type = type->s_name;
    a->flags = flags;
    a->get = mget;
    a->set = mset;
    a->offset = offset;
    return &a->header;
}

/* A later attribute of the same name replaces the earlier, as a method does.
   [main thread] */
t_max_err class_addattr(t_class *c, t_object *attr)
{
    if (!c || !attr)
        return MAX_ERR_INVALID_PTR;
    auto *a = reinterpret_cast<hostrt_attr *>(attr);
    std::lock_guard<std::mutex> lock(attrs().mu);
    for (hostrt_attr *&have : attrs().of_class[c]) {
        if (have->name == a->name) {
            have = a;
            return MAX_ERR_NONE;
        }
    }
    attrs().of_class[c].push_back(a);
    return MAX_ERR_NONE;
}

static hostrt_attr *find_attr(t_object *x, const char *name)
{
    hostrt_objstate *st = hostrt_objstate_of(x);
    if (!st || !name)
        return nullptr;
    std::lock_guard<std::mutex> lock(attrs().mu);
    auto it = attrs().of_class.find(st->cls);
    if (it == attrs().of_class.end())
        return nullptr;
    for (hostrt_attr *a : it->second)
        if (a->name == name)
            return a;
    return nullptr;
}

/* The host's getter: one atom of the member's value. */
static t_max_err default_get(t_object *x, const hostrt_attr *a, t_atom *out)
{
    const char *field = (const char *)x + a->offset;
    const std::string &t = a->type;
    if (t == "char" || t == "long" || t == "int32" || t == "atom_long") {
        out->a_type = A_LONG;
        if (t == "char")
            out->a_w.w_long = *(const unsigned char *)field; /* an on/off or a small count */
        else if (t == "long")
            out->a_w.w_long = *(const long *)field;
        else if (t == "int32")
            out->a_w.w_long = *(const int32_t *)field;
        else
            out->a_w.w_long = *(const t_atom_long *)field;
    } else if (t == "float32" || t == "float64") {
        out->a_type = A_FLOAT;
        out->a_w.w_float = t == "float32" ? (double)*(const float *)field : *(const double *)field;
    } else if (t == "symbol") {
        out->a_type = A_SYM;
        out->a_w.w_sym = *(t_symbol *const *)field;
    } else {
        return MAX_ERR_GENERIC;
    }
    return MAX_ERR_NONE;
}

static t_atom_long atom_long_of(const t_atom *a)
{
    return a->a_type == A_LONG    ? a->a_w.w_long
           : a->a_type == A_FLOAT ? (t_atom_long)a->a_w.w_float
                                  : 0;
}

static double atom_float_of(const t_atom *a)
{
    return a->a_type == A_FLOAT ? a->a_w.w_float : a->a_type == A_LONG ? (double)a->a_w.w_long : 0;
}

/* The host's setter: the first atom, converted to the member's type; none sets 0. */
static t_max_err default_set(t_object *x, const hostrt_attr *a, long ac, const t_atom *av)
{
    char *field = (char *)x + a->offset;
    const std::string &t = a->type;
    t_atom zero;
    zero.a_type = A_LONG;
    zero.a_w.w_long = 0;
    const t_atom *v = ac > 0 && av ? av : &zero;
    if (t == "char")
        *(char *)field = (char)atom_long_of(v);
    else if (t == "long")
        *(long *)field = (long)atom_long_of(v);
    else if (t == "int32")
        *(int32_t *)field = (int32_t)atom_long_of(v);
    else if (t == "atom_long")
        *(t_atom_long *)field = atom_long_of(v);
    else if (t == "float32")
        *(float *)field = (float)atom_float_of(v);
    else if (t == "float64")
        *(double *)field = atom_float_of(v);
    else if (t == "symbol" && v->a_type == A_SYM)
        *(t_symbol **)field = v->a_w.w_sym;
    else
        return MAX_ERR_GENERIC;
    return MAX_ERR_NONE;
}

/* The attribute's value into out (max atoms): the count, or -1. The getter is
   handed the caller's memory, so it need not allocate. */
static long attr_get(t_object *x, hostrt_attr *a, t_atom *out, long max)
{
    if (max < 1)
        return -1;
    if (!a->get)
        return default_get(x, a, out) == MAX_ERR_NONE ? 1 : -1;
    long ac = max;
    t_atom *av = out;
    auto fn = reinterpret_cast<attr_get_fn>(reinterpret_cast<void (*)(void)>(a->get));
    if (fn(x, &a->header, &ac, &av) != MAX_ERR_NONE || av != out || ac < 0 || ac > max)
        return -1;
    return ac;
}

static t_max_err attr_set(t_object *x, hostrt_attr *a, long ac, t_atom *av)
{
    if (!a->set)
        return default_set(x, a, ac, av);
    auto fn = reinterpret_cast<attr_set_fn>(reinterpret_cast<void (*)(void)>(a->set));
    return fn(x, &a->header, ac, av);
}

/* ---- from C ----------------------------------------------------------------- */

/* C code may read what messages may not (the _USER flags); the plain opaque
   flags close an attribute to both. */
static t_atom attr_first(void *x, t_symbol *s)
{
    t_atom a;
    a.a_type = A_NOTHING;
    a.a_w.w_long = 0;
    hostrt_attr *at = s ? find_attr((t_object *)x, s->s_name) : nullptr;
    if (at && !(at->flags & ATTR_GET_OPAQUE) && attr_get((t_object *)x, at, &a, 1) != 1)
        a.a_type = A_NOTHING;
    return a;
}

static t_max_err attr_put(void *x, t_symbol *s, const t_atom &v)
{
    hostrt_attr *at = s ? find_attr((t_object *)x, s->s_name) : nullptr;
    if (!at || (at->flags & ATTR_SET_OPAQUE))
        return MAX_ERR_GENERIC;
    t_atom copy = v;
    return attr_set((t_object *)x, at, 1, &copy);
}

t_atom_long object_attr_getlong(void *x, t_symbol *s)
{
    t_atom a = attr_first(x, s);
    return atom_long_of(&a);
}

t_atom_float object_attr_getfloat(void *x, t_symbol *s)
{
    t_atom a = attr_first(x, s);
    return atom_float_of(&a);
}

t_symbol *object_attr_getsym(void *x, t_symbol *s)
{
    t_atom a = attr_first(x, s);
    return a.a_type == A_SYM ? a.a_w.w_sym : gensym("");
}

t_max_err object_attr_setlong(void *x, t_symbol *s, t_atom_long c)
{
    t_atom a;
    a.a_type = A_LONG;
    a.a_w.w_long = c;
    return attr_put(x, s, a);
}

t_max_err object_attr_setfloat(void *x, t_symbol *s, t_atom_float c)
{
    t_atom a;
    a.a_type = A_FLOAT;
    a.a_w.w_float = c;
    return attr_put(x, s, a);
}

t_max_err object_attr_setsym(void *x, t_symbol *s, t_symbol *c)
{
    t_atom a;
    a.a_type = A_SYM;
    a.a_w.w_sym = c;
    return attr_put(x, s, a);
}

/* ---- the box's attribute arguments ---------------------------------------- */

static bool is_attr_word(const t_atom *a)
{
    return a->a_type == A_SYM && a->a_w.w_sym && a->a_w.w_sym->s_name[0] == '@';
}

/* [any thread] */
long attr_args_offset(short ac, t_atom *av)
{
    long n = ac > 0 && av ? ac : 0;
    for (long i = 0; i < n; i++)
        if (is_attr_word(&av[i]))
            return i;
    return n;
}

/* Each @NAME from the first on takes the atoms up to the next @ word, and is set as C
   code sets it: an attribute closed to messages only (the _USER flags) is set too, as
   a box is where such an attribute gets its value. [main thread] */
void attr_args_process(void *x, short ac, t_atom *av)
{
    t_object *ob = (t_object *)x;
    long n = ac > 0 && av ? ac : 0;
    for (long i = attr_args_offset(ac, av); i < n;) {
        const char *name = av[i].a_w.w_sym->s_name + 1;
        long first = ++i;
        while (i < n && !is_attr_word(&av[i]))
            i++;
        hostrt_attr *a = find_attr(ob, name);
        if (!a)
            object_error(ob, "%s: no such attribute", name);
        else if (a->flags & ATTR_SET_OPAQUE)
            object_error(ob, "%s: attribute is read-only", name);
        else if (attr_set(ob, a, i - first, av + first) != MAX_ERR_NONE)
            object_error(ob, "%s: bad value for the attribute", name);
    }
}

/* ---- for hosts ----------------------------------------------------------- */

long hostrt_object_attr_get(t_object *x, const char *name, t_atom *out, long max)
{
    hostrt_attr *a = find_attr(x, name);
    if (!a || (a->flags & ATTR_GET_OPAQUE))
        return -1;
    return attr_get(x, a, out, max);
}

void hostrt_class_attrs(t_class *c, hostrt_attr_fn fn, void *ctx)
{
    if (!c || !fn)
        return;
    std::vector<std::pair<std::string, std::pair<std::string, long>>> listed;
    {
        std::lock_guard<std::mutex> lock(attrs().mu);
        auto it = attrs().of_class.find(c);
        if (it != attrs().of_class.end())
            for (const hostrt_attr *a : it->second)
                listed.push_back({a->name, {a->type, a->flags}});
    }
    for (const auto &[name, tf] : listed)
        fn(ctx, name.c_str(), tf.first.c_str(), tf.second);
}

/* ---- messages ---------------------------------------------------------------- */

int hostrt_attr_message(t_object *x, t_symbol *sel, long argc, t_atom *argv)
{
    const char *name = sel->s_name;
    if (hostrt_attr *a = find_attr(x, name)) {
        if (a->flags & (ATTR_SET_OPAQUE | ATTR_SET_OPAQUE_USER))
            object_error(x, "%s: attribute is read-only", name);
        else if (attr_set(x, a, argc, argv) != MAX_ERR_NONE)
            object_error(x, "%s: bad value for the attribute", name);
        return 1;
    }
    hostrt_attr *a = strncmp(name, "get", 3) == 0 ? find_attr(x, name + 3) : nullptr;
    if (!a)
        return 0;
    if (a->flags & (ATTR_GET_OPAQUE | ATTR_GET_OPAQUE_USER))
        return 1;
    t_atom value[HOSTRT_ATTR_MAX_ATOMS];
    long n = attr_get(x, a, value, HOSTRT_ATTR_MAX_ATOMS);
    if (n >= 0)
        hostrt_dump_answer(x, gensym(a->name.c_str()), n, value);
    return 1;
}

static hostrt_hook<hostrt_dump_fn> &dump_hook()
{
    static auto *hook = new hostrt_hook<hostrt_dump_fn>(nullptr);
    return *hook;
}

void hostrt_set_dump_hook(hostrt_dump_fn fn, void *ctx)
{
    dump_hook().set(fn, ctx);
}

void hostrt_dump_answer(t_object *x, t_symbol *name, long argc, const t_atom *argv)
{
    dump_hook().call(x, name, argc, argv);
}
