/* Host interface: the host operations the module calls, under the names and
   with the signatures of the host's C interface, and the host's types laid out
   as the host lays them out, so that a module built against this header and one
   built against the host's own SDK (include/maxsdk/host.h) are interchangeable.
   The module includes it as <host.h>: the build picks the header, the sources
   stay the same. */
#ifndef HOST_H
#define HOST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#if defined(HOSTRT_BUILD)
#define HOST_API __declspec(dllexport)
#else
#define HOST_API __declspec(dllimport)
#endif
#define HOST_EXPORT __declspec(dllexport)
#else
#define HOST_API __attribute__((visibility("default")))
#define HOST_EXPORT __attribute__((visibility("default")))
#endif

typedef int64_t t_atom_long; /* long atom value */
typedef double t_atom_float; /* float atom value */
typedef int64_t t_max_err;

/* Generic method pointer; the host casts it back to the real signature. */
typedef void *(*method)(void *, ...);

/* Object header; its contents belong to the host. Four pointers, as in the host. */
typedef struct t_object {
    void *o_host; /* the host's private state of this object */
    void *o_reserved[3];
} t_object;

/* Header of a signal object; first member of every signal object record. */
typedef struct t_pxobject {
    t_object z_ob;
    long z_in; /* signal inlets given to z_dsp_setup */
    void *z_proxy;
    long z_disabled;
    short z_count;
    short z_misc; /* flags; Z_MC_INLETS set after z_dsp_setup */
} t_pxobject;

/* t_pxobject's z_misc: the object takes every channel of a multichannel cord at
   its inlets, not the first one alone */
enum { Z_MC_INLETS = 32 };

typedef struct t_class t_class;

/* Interned string: equal texts give the same pointer; never freed. */
typedef struct t_symbol {
    const char *s_name;
    void *s_thing;
} t_symbol;

/* Atom type tags */
enum {
    A_NOTHING = 0,
    A_LONG = 1,
    A_FLOAT = 2,
    A_SYM = 3,
    A_GIMME = 8, /* method gets (object, selector, count, atoms) */
    A_CANT = 9,  /* method is called by the host with its own arguments */
    A_SEMI = 10,
    A_COMMA = 11
};

union word {
    t_atom_long w_long;
    t_atom_float w_float;
    t_symbol *w_sym;
    t_object *w_obj;
};

/* Tagged value, copied whole by value. */
typedef struct t_atom {
    short a_type;
    union word a_w;
} t_atom;

typedef struct host_critical *t_critical; /* 0 is the global critical section */

/* The "assist" method's second argument: which side a is an index of. */
enum t_assist_function { ASSIST_INLET = 1, ASSIST_OUTLET = 2 };
/* Bytes an "assist" method may write, its terminator included. */
enum { ASSIST_MAX_STRING_LEN = 500 };

/* Classes and objects */
HOST_API t_class *class_new(const char *name, method mnew, method mfree, long size, method mmenu,
                            short type, ...);
HOST_API t_max_err class_addmethod(t_class *c, method m, const char *name, ...);
HOST_API void class_dspinit(t_class *c);
HOST_API t_max_err class_register(t_symbol *name_space, t_class *c);
HOST_API void *object_alloc(t_class *c);
HOST_API void freeobject(t_object *op);
HOST_API void *object_method_imp(void *x, void *sym, void *p1, void *p2, void *p3, void *p4,
                                 void *p5, void *p6, void *p7, void *p8);

/* Signal objects */
HOST_API void z_dsp_setup(t_pxobject *x, long nsignals);
HOST_API void z_dsp_free(t_pxobject *x);
HOST_API float sys_getsr(void);
HOST_API int sys_getblksize(void); /* the host's signal vector size */

/* Outlets */
HOST_API void *outlet_new(void *x, const char *type);
HOST_API void *outlet_anything(void *o, t_symbol *s, short ac, t_atom *av);
HOST_API void *outlet_float(void *o, double f);
HOST_API void *outlet_list(void *o, t_symbol *s, short ac, t_atom *av);

/* Clocks: the callback runs on the host's scheduler thread */
HOST_API void *clock_new(void *obj, method fn);
HOST_API void clock_delay(void *c, long ms);

/* The global critical section (pass 0) */
HOST_API void critical_enter(t_critical c);
HOST_API void critical_exit(t_critical c);

/* Symbols and console */
HOST_API t_symbol *gensym(const char *s);
HOST_API void object_post(t_object *x, const char *fmt, ...);
HOST_API void object_error(t_object *x, const char *fmt, ...);

/* Attributes: values an object keeps at an offset in its record, listed by its
   class, read and set by name from C, set by a message of the attribute's name
   and read by "get" followed by it. The flags are the host's: an attribute with
   ATTR_SET_OPAQUE_USER is read-only to messages but settable from C. The type
   names the member's C type: "char", "long", "int32", "atom_long", "float32",
   "float64", "symbol". mget and mset may be 0 for the host's accessors:
     t_max_err get(void *x, void *attr, long *ac, t_atom **av);  fills *av (ac atoms)
     t_max_err set(void *x, void *attr, long ac, t_atom *av);                     */
enum e_max_attrflags {
    ATTR_FLAGS_NONE = 0x00000000,
    ATTR_GET_OPAQUE = 0x00000001,
    ATTR_SET_OPAQUE = 0x00000002,
    ATTR_GET_OPAQUE_USER = 0x00000100,
    ATTR_SET_OPAQUE_USER = 0x00000200
};
enum { MAX_ERR_NONE = 0, MAX_ERR_GENERIC = -1, MAX_ERR_INVALID_PTR = -2 };
HOST_API t_object *attr_offset_new(const char *name, const t_symbol *type, long flags, method mget,
                                   method mset, long offset);
HOST_API t_max_err class_addattr(t_class *c, t_object *attr);
HOST_API t_atom_long object_attr_getlong(void *x, t_symbol *s);
HOST_API t_max_err object_attr_setlong(void *x, t_symbol *s, t_atom_long c);
HOST_API t_atom_float object_attr_getfloat(void *x, t_symbol *s);
HOST_API t_max_err object_attr_setfloat(void *x, t_symbol *s, t_atom_float c);
HOST_API t_symbol *object_attr_getsym(void *x, t_symbol *s);
HOST_API t_max_err object_attr_setsym(void *x, t_symbol *s, t_symbol *c);
/* The box's arguments: the index of the first @NAME word (ac when there is none); and
   every @NAME with the atoms up to the next @ word set as its attribute, a read-only
   one included, as the constructor that calls it would. */
HOST_API long attr_args_offset(short ac, t_atom *av);
HOST_API void attr_args_process(void *x, short ac, t_atom *av);

/* Host allocator: every free and resize names the block's exact size. Byte
   counts are longs, 32-bit on Windows. t_freebytes' result means nothing. */
HOST_API void *t_getbytes(long size);
HOST_API void *t_resizebytes(char *old, long oldsize, long newsize);
HOST_API void *t_freebytes(void *block, long size);

#ifdef __cplusplus
}
#endif

#endif
