/* The zv~ class: its registration with the host, the inlets' and outlets' hover texts,
   and the description of its options and control words that a host can list. */
#include <stdio.h>

#include "options.h"
#include "zv_tilde.h"
#include "zv_version.h"

/* The class's creation options ("option: -fifo int") and control words ("control: start"),
   one line each, from the tables the object reads them with, into text (size bytes, always
   terminated; a line that does not fit is left out with all after it). x is not used: the
   description is the class's, and a host may ask it without an object; mc 1 describes
   mcs.zv~. [main thread] */
static void describe(char *text, long size, int mc)
{
    if (size <= 0)
        return;
    text[0] = 0;
    long len = 0;
    const char *name, *value;
    bool fits = true;
    for (int i = 0; fits && (name = zv_tilde_option_at(i, &value, mc)) != NULL; i++) {
        int n = snprintf(text + len, (size_t)(size - len), "option: %s %s\n", name, value);
        fits = n >= 0 && n < size - len;
        len += fits ? n : 0;
    }
    for (int i = 0; fits && (name = zv_tilde_control_at(i)) != NULL; i++) {
        int n = snprintf(text + len, (size_t)(size - len), "control: %s\n", name);
        fits = n >= 0 && n < size - len;
        len += fits ? n : 0;
    }
    text[len] = 0; /* a line cut short is left out */
}

/* The "zvdescribe" methods of the two classes. [main thread] */
static void zv_tilde_describe(zv_tilde *x, char *text, long size)
{
    (void)x;
    describe(text, size, 0);
}

static void zv_tilde_mc_describe(zv_tilde *x, char *text, long size)
{
    (void)x;
    describe(text, size, 1);
}

t_class *zv_tilde_class;
t_class *zv_tilde_mc_class;

static void zv_tilde_assist(zv_tilde *x, void *b, long m, long a, char *s);

/* One class under a name; mcs.zv~ is the same object with multichannel cords, which
   tells itself apart by the name it is created under. [main thread] */
static t_class *make_class(const char *name, int mc)
{
    t_class *c = class_new(name, zv_tilde_method(zv_tilde_new), zv_tilde_method(zv_tilde_free),
                           (long)sizeof(zv_tilde), 0, A_GIMME, 0);
    class_addmethod(c, zv_tilde_method(zv_tilde_dsp64), "dsp64", A_CANT, 0);
    class_addmethod(c, zv_tilde_method(zv_tilde_assist), "assist", A_CANT, 0);
    class_addmethod(c, zv_tilde_method(zv_tilde_zvtilde), "zv~", A_GIMME, 0);
    class_addmethod(c, zv_tilde_method(zv_tilde_anything), "anything", A_GIMME, 0);
    class_addmethod(c, zv_tilde_method(zv_tilde_loadbang), "loadbang", A_CANT, 0);
    class_addmethod(c, zv_tilde_method(mc ? zv_tilde_mc_describe : zv_tilde_describe), "zvdescribe",
                    A_CANT, 0);
    if (mc)
        zv_tilde_mc_class_methods(c);
    zv_tilde_class_attrs(c, mc);
    class_dspinit(c);
    class_register(gensym("box"), c);
    return c;
}

/* The module's one export, called once when the host loads it: the classes zv~ and
   mcs.zv~ (which the host finds in this module through a line of the package's init
   folder). [main thread] */
extern "C" HOST_EXPORT void ext_main(void *r)
{
    (void)r;
    zv_tilde_class = make_class("zv~", 0);
    zv_tilde_mc_class = make_class("mcs.zv~", 1);
    object_post(0, "zv~ version " ZV_VERSION);
}

/* The hover text of inlet or outlet a (m: ASSIST_INLET or ASSIST_OUTLET), in s,
   which holds ASSIST_MAX_STRING_LEN bytes; an index the object lacks gets none. The
   host counts both from the left; the message outlet, made first, is the rightmost,
   as the host puts each outlet left of those made before it. [main thread] */
static void zv_tilde_assist(zv_tilde *x, void *b, long m, long a, char *s)
{
    (void)b;
    if (x->mc) {
        zv_tilde_mc_assist(x, m, a, s);
        return;
    }
    const char *control = "zv~ start, stop, status, zvdir; other messages to the engine";
    if (m == ASSIST_INLET && a == 0 && x->n_in_sig > 0)
        snprintf(s, ASSIST_MAX_STRING_LEN, "(signal) Channel 1 to the engine; %s", control);
    else if (m == ASSIST_INLET && a == 0)
        snprintf(s, ASSIST_MAX_STRING_LEN, "%s", control);
    else if (m == ASSIST_INLET && a > 0 && a < x->n_in_sig)
        snprintf(s, ASSIST_MAX_STRING_LEN, "(signal) Channel %ld to the engine", a + 1);
    else if (m == ASSIST_OUTLET && a >= 0 && a < x->n_out_sig)
        snprintf(s, ASSIST_MAX_STRING_LEN, "(signal) Channel %ld from the engine", a + 1);
    else if (m == ASSIST_OUTLET && a == x->n_out_sig)
        snprintf(s, ASSIST_MAX_STRING_LEN, "Messages from the engine");
}
