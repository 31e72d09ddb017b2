/* The creation options (options.cpp): what the box's arguments set. */
#ifndef ZV_OPTIONS_H
#define ZV_OPTIONS_H

#include <stdint.h>

#include <host.h>

typedef struct zv_options {
    int32_t n_in_sig, n_out_sig, fifo, ascii, autostart, block_ms, start_ms;
    float sample_rate;
    int32_t sr_fixed; /* "-sr" was given */
    t_symbol *zv_dir, *sched_dir;
    t_symbol *engine;                 /* a folder under the package's engines/, "." when not set */
    t_symbol *host, *remotedir, *ssh; /* an engine on another machine; "." when not set */
    int32_t chans;                    /* mcs.zv~'s outputs, 0 as many channels as arrive */
} zv_options;

/* Channels one multichannel cord carries at most, as the host makes them. */
constexpr int32_t ZV_MC_MAX = 1024;

/* A bound in milliseconds as given (a box's value or "zv~ timeout"'s): 0 for none, a
   negative one or NaN for the default (-1), one above 0 at least 1, one beyond the
   32-bit range INT32_MAX; truncated toward zero. [any thread] */
int32_t zv_tilde_bound_ms(double ms);
/* A number atom's value into *v: 1 for a float or a long, 0 with *v untouched for any
   other atom. [any thread] */
int zv_tilde_atom_number(const t_atom *a, double *v);
/* The folder a "zvdir" word names: the word without the leading ':' it may carry.
   [any thread] */
t_symbol *zv_tilde_folder_word(t_symbol *word);
/* Reads options from the front while the current atom is a symbol that names one;
   returns the number of atoms read. Either form may follow the other; a later one
   wins. A value that is missing (the end, or another option where it belongs), of
   the wrong kind or out of range leaves the option as it was, with one warning that
   names it, posted for x. An @NAME VALUE goes through the host's attr_args_process, to
   the attribute's setter, which must hand it to zv_tilde_box_option with o (the
   record's box field). mc 1 reads mcs.zv~'s options, which add -chans. [main thread] */
long zv_tilde_read_options(t_object *x, zv_options *o, long argc, const t_atom *argv, int mc);
/* One @NAME VALUE of the box, as the attribute NAME's setter is handed it while the
   box is read: sets o's option NAME (the dash form's rules, warning as "@NAME"); 0 when
   NAME is no option. [main thread] */
int zv_tilde_box_option(t_object *x, zv_options *o, const char *name, long ac, const t_atom *av);
/* The nth creation option's dash form, with what its value reads as in *value ("float",
   "int", "symbol"; "flag" for one whose dash form takes none), or null past the last:
   for a description of the class (mc 1: of mcs.zv~). [any thread] */
const char *zv_tilde_option_at(int n, const char **value, int mc);

#endif
