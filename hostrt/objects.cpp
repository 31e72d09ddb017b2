/* Classes, objects and outlets: class_new and its methods, the "box" registry,
   object records with the runtime's state behind them, signal set-up, outlets
   and their hook, message dispatch, and loading a module. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "hostrt_internal.h"

struct class_method {
    method fn;
    int type;  /* A_GIMME or A_CANT */
    long rank; /* when the name was first added: the class's listing keeps that order */
};

struct t_class {
    std::string name;
    method mnew;
    method mfree;
    long size;        /* bytes of the object record */
    bool dsp = false; /* class_dspinit called */
    std::map<std::string, class_method> methods;
};

typedef void *(*constructor_fn)(t_symbol *s, long argc, t_atom *argv);
typedef void (*destructor_fn)(void *x);
typedef void (*gimme_fn)(void *x, t_symbol *sel, long argc, t_atom *argv);

/* Classes live for the process, as the modules that made them stay loaded. */
struct class_registry {
    std::mutex mu; /* guards methods of every class and the box map */
    std::map<std::string, t_class *> box;
    std::vector<t_class *> made; /* every class, also one a later registration replaced */
};

static class_registry &registry()
{
    static auto *r = new class_registry;
    return *r;
}

hostrt_objstate *hostrt_objstate_of(t_object *x)
{
    auto *st = x ? static_cast<hostrt_state *>(x->o_host) : nullptr;
    return st && st->kind == HOSTRT_KIND_OBJECT ? static_cast<hostrt_objstate *>(st) : nullptr;
}

/* ---- classes ------------------------------------------------------------- */

/* The class lives until the process ends. mmenu and type are not used: every
   constructor takes (class symbol, count, atoms). [main thread] */
t_class *class_new(const char *name, method mnew, method mfree, long size, method mmenu, short type,
                   ...)
{
    (void)mmenu, (void)type;
    t_class *c = new t_class;
    c->name = name ? name : "";
    c->mnew = mnew;
    c->mfree = mfree;
    c->size = size < (long)sizeof(t_object) ? (long)sizeof(t_object) : size;
    std::lock_guard<std::mutex> lock(registry().mu);
    registry().made.push_back(c);
    return c;
}

/* The one type code after name says how the host calls m; a later method of
   the same name replaces the earlier. [main thread] */
t_max_err class_addmethod(t_class *c, method m, const char *name, ...)
{
    if (!c || !name)
        return 1;
    va_list ap;
    va_start(ap, name);
    int type = va_arg(ap, int);
    va_end(ap);
    std::lock_guard<std::mutex> lock(registry().mu);
    auto it = c->methods.find(name);
    long rank = it != c->methods.end() ? it->second.rank : (long)c->methods.size();
    c->methods[name] = class_method{m, type, rank};
    return 0;
}

void class_dspinit(t_class *c)
{
    if (c)
        c->dsp = true;
}

/* Only the "box" name space is kept. [main thread] */
t_max_err class_register(t_symbol *name_space, t_class *c)
{
    if (!c || !name_space || strcmp(name_space->s_name, "box") != 0)
        return 1;
    std::lock_guard<std::mutex> lock(registry().mu);
    registry().box[c->name] = c;
    return 0;
}

t_class *hostrt_class_find(const char *name)
{
    std::lock_guard<std::mutex> lock(registry().mu);
    auto it = registry().box.find(name ? name : "");
    return it == registry().box.end() ? nullptr : it->second;
}

/* The method of that name and type, or null. */
static method find_method(t_class *c, const char *name, int type)
{
    std::lock_guard<std::mutex> lock(registry().mu);
    auto it = c->methods.find(name);
    return it != c->methods.end() && it->second.type == type ? it->second.fn : nullptr;
}

/* [main thread] */
void hostrt_class_methods(t_class *c, hostrt_method_fn fn, void *ctx)
{
    if (!c || !fn)
        return;
    std::vector<std::pair<long, std::pair<std::string, long>>> listed;
    {
        std::lock_guard<std::mutex> lock(registry().mu);
        for (const auto &[name, m] : c->methods)
            listed.push_back({m.rank, {name, (long)m.type}});
    }
    std::sort(listed.begin(), listed.end());
    for (const auto &[rank, method] : listed)
        fn(ctx, method.first.c_str(), method.second);
}

typedef void (*describe_fn)(void *x, char *text, long size);

/* [main thread] */
int hostrt_class_describe(t_class *c, char *text, size_t size)
{
    if (size > 0)
        text[0] = 0;
    method fn = c ? find_method(c, "zvdescribe", A_CANT) : nullptr;
    if (!fn || size == 0)
        return 0;
    std::vector<char> buf(HOSTRT_DESCRIBE_BUF, 0);
    reinterpret_cast<describe_fn>(reinterpret_cast<void (*)(void)>(fn))(nullptr, buf.data(),
                                                                        (long)buf.size());
    buf.back() = 0;
    snprintf(text, size, "%s", buf.data());
    return 1;
}

/* ---- objects -------------------------------------------------------------- */

/* A zeroed record of the class size; the object owns it until freeobject.
   [any thread] */
void *object_alloc(t_class *c)
{
    if (!c)
        return nullptr;
    t_object *x = (t_object *)calloc(1, (size_t)c->size);
    if (!x)
        return nullptr;
    auto *st = new hostrt_objstate;
    st->kind = HOSTRT_KIND_OBJECT;
    st->cls = c;
    x->o_host = st;
    return x;
}

/* Destructor, then the record and the runtime's state of it. As in the host, the
   audio thread may still perform the object until the destructor's z_dsp_free. */
static void object_release(t_object *x, hostrt_objstate *st)
{
    if (st->cls->mfree)
        reinterpret_cast<destructor_fn>(reinterpret_cast<void (*)(void)>(st->cls->mfree))(x);
    hostrt_chain_remove(x); /* a destructor without z_dsp_free: not the record at least */
    for (hostrt_outlet *o : st->outlets)
        delete o;
    delete st;
    free(x);
}

/* A clock or an object made by object_alloc. [any thread] */
void freeobject(t_object *op)
{
    if (!op || !op->o_host)
        return;
    auto *st = static_cast<hostrt_state *>(op->o_host);
    if (st->kind == HOSTRT_KIND_CLOCK)
        hostrt_clock_free(st);
    else if (st->kind == HOSTRT_KIND_OBJECT)
        object_release(op, static_cast<hostrt_objstate *>(st));
}

/* Null when the constructor gave none. [main thread] */
t_object *hostrt_object_new(t_class *c, long argc, t_atom *argv)
{
    if (!c || !c->mnew)
        return nullptr;
    auto mnew = reinterpret_cast<constructor_fn>(reinterpret_cast<void (*)(void)>(c->mnew));
    return (t_object *)mnew(gensym(c->name.c_str()), argc, argv);
}

/* Counterpart of hostrt_object_new. [main thread] */
void hostrt_object_free(t_object *x)
{
    freeobject(x);
}

/* [any thread] */
int hostrt_object_send(t_object *x, t_symbol *sel, long argc, t_atom *argv)
{
    hostrt_objstate *st = hostrt_objstate_of(x);
    if (!st || !sel)
        return 0;
    method m = find_method(st->cls, sel->s_name, A_GIMME);
    if (!m && hostrt_attr_message(x, sel, argc, argv))
        return 1;
    if (!m)
        m = find_method(st->cls, "anything", A_GIMME);
    if (!m)
        return 0;
    reinterpret_cast<gimme_fn>(reinterpret_cast<void (*)(void)>(m))(x, sel, argc, argv);
    return 1;
}

void hostrt_object_counts(t_object *x, long *sig_inlets, int *sig_outlets, int *msg_outlets)
{
    hostrt_objstate *st = hostrt_objstate_of(x);
    if (sig_inlets)
        *sig_inlets = st ? st->sig_inlets : 0;
    if (sig_outlets)
        *sig_outlets = st ? st->sig_outlets : 0;
    if (msg_outlets)
        *msg_outlets = st ? st->msg_outlets : 0;
}

typedef void (*assist_fn)(void *x, void *box, long m, long a, char *s);
typedef void (*loadbang_fn)(void *x);

/* [main thread] */
int hostrt_object_assist(t_object *x, long m, long a, char *s, size_t size)
{
    if (size > 0)
        s[0] = 0;
    method fn = hostrt_cant_method(x, "assist");
    if (!fn || size == 0)
        return 0;
    char text[HOSTRT_ASSIST_BUF] = "";
    reinterpret_cast<assist_fn>(reinterpret_cast<void (*)(void)>(fn))(x, nullptr, m, a, text);
    text[sizeof text - 1] = 0;
    snprintf(s, size, "%s", text);
    return 1;
}

/* [main thread] */
int hostrt_object_loadbang(t_object *x)
{
    method fn = hostrt_cant_method(x, "loadbang");
    if (!fn)
        return 0;
    reinterpret_cast<loadbang_fn>(reinterpret_cast<void (*)(void)>(fn))(x);
    return 1;
}

/* The class's method of this name with type A_CANT, for the host's own calls. */
method hostrt_cant_method(t_object *x, const char *name)
{
    hostrt_objstate *st = hostrt_objstate_of(x);
    return st ? find_method(st->cls, name, A_CANT) : nullptr;
}

/* ---- signal set-up ----------------------------------------------------------- */

/* [main thread] */
void z_dsp_setup(t_pxobject *x, long nsignals)
{
    hostrt_objstate *st = hostrt_objstate_of(&x->z_ob);
    if (!st)
        return;
    st->sig_inlets = nsignals < 0 ? 0 : nsignals;
    st->in_channels = st->sig_inlets; /* until a compile counts the cords */
    st->dsp_setup = true;
    x->z_in = st->sig_inlets;
}

/* Counterpart of z_dsp_setup: once it returns, the object's perform routine is
   not running and will not run again. [main thread] */
void z_dsp_free(t_pxobject *x)
{
    hostrt_objstate *st = hostrt_objstate_of(&x->z_ob);
    if (!st)
        return;
    hostrt_chain_remove(&x->z_ob);
    st->dsp_setup = false;
}

/* ---- outlets ------------------------------------------------------------------- */

static hostrt_hook<hostrt_outlet_fn> &outlet_hook()
{
    static auto *hook = new hostrt_hook<hostrt_outlet_fn>(nullptr);
    return *hook;
}

/* [main thread, not from inside the hook] */
void hostrt_set_outlet_hook(hostrt_outlet_fn fn, void *ctx)
{
    outlet_hook().set(fn, ctx);
}

/* Owned by the object: released with it. type null: a message outlet; "signal":
   a signal outlet; "multichannelsignal": a signal outlet of as many channels as the
   object's "multichanneloutputs" says at each compile. As in the host, it appears
   left of the outlets made before it. [main thread] */
void *outlet_new(void *x, const char *type)
{
    hostrt_objstate *st = hostrt_objstate_of((t_object *)x);
    if (!st)
        return nullptr;
    bool multichannel = type && strcmp(type, "multichannelsignal") == 0;
    bool signal = multichannel || (type && strcmp(type, "signal") == 0);
    auto *o = new hostrt_outlet{(t_object *)x, (int)st->outlets.size(), signal, multichannel, 1};
    st->outlets.push_back(o);
    (signal ? st->sig_outlets : st->msg_outlets)++;
    if (signal)
        st->out_channels++; /* one channel until a compile asks for the count */
    return o;
}

/* The box shows outlets in the reverse of their creation order. [main thread] */
int hostrt_outlet_position(t_object *x, int outlet_index)
{
    hostrt_objstate *st = hostrt_objstate_of(x);
    int n = st ? (int)st->outlets.size() : 0;
    return outlet_index >= 0 && outlet_index < n ? n - 1 - outlet_index : -1;
}

/* [main thread] */
int hostrt_object_outlets(t_object *x, int *signal, int n)
{
    hostrt_objstate *st = hostrt_objstate_of(x);
    int count = st ? (int)st->outlets.size() : 0;
    for (int p = 0; p < count && p < n; p++) {
        const hostrt_outlet *o = st->outlets[(size_t)(count - 1 - p)];
        signal[p] = o->multichannel ? 2 : o->signal ? 1 : 0;
    }
    return count;
}

/* The hook runs on the calling thread. [any thread] */
void *outlet_anything(void *o, t_symbol *s, short ac, t_atom *av)
{
    auto *out = static_cast<hostrt_outlet *>(o);
    if (out)
        outlet_hook().call(out->owner, out->index, (int)HOSTRT_OUT_ANYTHING, s, (long)ac,
                           (const t_atom *)av);
    return nullptr;
}

void *outlet_float(void *o, double f)
{
    auto *out = static_cast<hostrt_outlet *>(o);
    if (!out)
        return nullptr;
    t_atom a;
    a.a_type = A_FLOAT;
    a.a_w.w_float = f;
    outlet_hook().call(out->owner, out->index, (int)HOSTRT_OUT_FLOAT, (t_symbol *)nullptr, 1L,
                       (const t_atom *)&a);
    return nullptr;
}

void *outlet_list(void *o, t_symbol *s, short ac, t_atom *av)
{
    auto *out = static_cast<hostrt_outlet *>(o);
    if (out)
        outlet_hook().call(out->owner, out->index, (int)HOSTRT_OUT_LIST, s, (long)ac,
                           (const t_atom *)av);
    return nullptr;
}

/* ---- modules ---------------------------------------------------------------------- */

typedef void (*ext_main_fn)(void *r);

static void set_err(char *err, size_t errsize, const char *fmt, const char *a, const char *b)
{
    if (err && errsize)
        snprintf(err, errsize, fmt, a, b);
}

/* The module stays loaded for the life of the process. [main thread] */
int hostrt_load_module(const char *path, char *err, size_t errsize)
{
    set_err(err, errsize, "%s%s", "", "");
#ifdef _WIN32
    /* the path is UTF-8, as a host's are: the ANSI call loses a folder outside its
       code page ("Łukasz") */
    HMODULE lib = NULL;
    int wlen = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, NULL, 0);
    if (wlen > 0) {
        std::wstring wide((size_t)wlen, L'\0');
        if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, &wide[0], wlen) > 0)
            lib = LoadLibraryW(wide.c_str());
    } else {
        lib = LoadLibraryA(path); /* no UTF-8: the system's code page, as before */
    }
    if (!lib) {
        char code[32];
        snprintf(code, sizeof code, "error %lu", (unsigned long)GetLastError());
        set_err(err, errsize, "%s: %s", path, code);
        return 0;
    }
    auto entry = reinterpret_cast<ext_main_fn>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(lib, "ext_main")));
#else
    void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char *why = dlerror();
        set_err(err, errsize, "%s%s", why ? why : "can't load ", why ? "" : path);
        return 0;
    }
    auto entry = reinterpret_cast<ext_main_fn>(dlsym(lib, "ext_main"));
#endif
    if (!entry) {
        set_err(err, errsize, "%s: %s", path, "no ext_main");
        return 0;
    }
    entry(nullptr);
    return 1;
}
