/* The engine launch's parts, each in a file of its own, for zv_tilde_dostart
   (engine.cpp), which runs them in order: finding the files (enginefiles.cpp, with
   where the module lies from modulepath.cpp), the command line (enginecmdline.cpp),
   the spawn and its descriptor window (enginespawn.cpp); and the close and reap
   shared with zv_tilde_close (engineclose.cpp). */
#ifndef ZV_ENGINE_H
#define ZV_ENGINE_H

#include <stdint.h>
#include <stdio.h>

#include "zv_tilde.h"
#include "zvwatchdog.h"

/* ---- finding the files (enginefiles.cpp) ---------------------------------- */

/* The two files a start runs, as found. */
typedef struct zv_engine_files {
    char program[ZV_TEXT_MAX]; /* the engine's path, as the spawn opens it */
    char sched[ZV_TEXT_MAX];   /* the scheduler library's, without the extension the engine adds */
} zv_engine_files;

/* Finds the engine under zv_dir, and under the module's folder and its parent when
   zv_dir is "." and the working folder has none; then the scheduler library under
   sched_dir, or, when that is ".", in the tree the engine was found in
   (zv_tilde_derived_scheddir of zv_dir, the working folder "." included, or of the
   module's folder when the engine was found there). Paths are UTF-8. 1 with both in
   f; 0 after the report of what is missing ("zv~: can't stat %s" and the places
   tried). [any thread but the audio thread] */
int zv_tilde_find_files(t_object *x, const char *zv_dir, const char *sched_dir, zv_engine_files *f);

/* The scheduler directory for an engine directory, when none was given:
   "%s/../extra/zv~" when the directory's last name (trailing separators aside;
   '/' separates, and on Windows '\\' too) is "bin", else "%s/extra/zv~", with
   the text whole. text is a ZV_TEXT_MAX-byte buffer, the result an interned name.
   [any thread] */
const char *zv_tilde_derived_scheddir(const char *zv_dir, char *text);

/* The folder the module file lies in, without a trailing separator, into dir
   (size bytes), in UTF-8 on Windows too; 0 when the system cannot say or it does
   not fit (modulepath.cpp). [any thread] */
int zv_tilde_module_dir(char *dir, size_t size);
/* The folder dir lies in, into parent (size bytes); 0 when dir has none.
   [any thread] */
int zv_tilde_parent_dir(const char *dir, char *parent, size_t size);

/* ---- the command line (enginecmdline.cpp) --------------------------------- */

constexpr int ZV_FIXED_ARGS = 13;      /* entries before the extra words */
constexpr int ZV_MAX_EXTRA_ARGS = 100; /* extra words kept from "start" */

/* The engine's argument vector and the texts its fixed entries point at; it lives
   until zv_tilde_cmdline_free. */
typedef struct zv_engine_cmdline {
    char engine[ZV_TEXT_MAX]; /* entry 0: the engine's path, quoted when it holds a space */
    char sched[ZV_TEXT_MAX];  /* entry 2: the scheduler library's, likewise */
    char path[ZV_TEXT_MAX];   /* entry 6: the "-path" value, likewise */
    char in_text[32], out_text[32], sr_text[64];      /* entries 8, 10 and 12 */
    char word[ZV_TEXT_MAX];                           /* one extra word while it is being made */
    char *vec[ZV_FIXED_ARGS + ZV_MAX_EXTRA_ARGS + 1]; /* the entries, null-terminated */
    int nextra; /* entries from ZV_FIXED_ARGS on, each a C-heap copy of its word */
} zv_engine_cmdline;

/* How many of argc extra words a start keeps: at most ZV_MAX_EXTRA_ARGS, with the
   notice "zv~: args truncated to %d items" when there are more. [any thread but
   the audio thread] */
int zv_tilde_extra_count(t_object *x, int argc);

/* Fills c for the files f, the first nextra extra words of a and the encoding
   (binary 1, ASCII 0). 1 when done; 0 when a word's copy could not be had (the
   start fails without a report of its own). Either way the copies made are c's
   until zv_tilde_cmdline_free. [any thread] */
int zv_tilde_cmdline_make(zv_engine_cmdline *c, const zv_engine_files *f, const zv_start_args *a,
                          int binary, int nextra);

/* Counterpart of zv_tilde_cmdline_make: releases the extra words' copies. [any thread] */
void zv_tilde_cmdline_free(zv_engine_cmdline *c);

/* ---- the spawn (enginespawn.cpp) ------------------------------------------ */

/* An engine process and the object's ends of its two pipes. */
typedef struct zv_engine_ends {
    intptr_t handle; /* the engine, from zvproc_spawnv; -1 when none */
    int to_fd;       /* write end of the engine's input pipe; -1 when none or taken by a stream */
    int from_fd;     /* read end of its output pipe; likewise */
    int32_t fifo;    /* priming frames to write: the fifo asked, or fewer when the engine's
                        input pipe holds fewer input frames */
    int err_fd;      /* read end of its error stream's pipe when one was asked for; else -1 */
} zv_engine_ends;

/* Makes the engine's two pipes, each asked to hold a's priming frames' answers and
   a frame more in the encoding binary selects, and spawns program with vec and
   its standard input and output on them. When the input pipe holds fewer input
   frames than a's fifo, e's fifo is that many, with the warning "zv~: warning: pipe
   holds %lld bytes, %d input frames: fifo %d used instead of %d". The process's descriptors 0 and
   1, which are the engine's pipe ends for the moment of the spawn, are as before whatever happens,
   even when they were closed; one spawn of the module at a time. 1 with the engine and the object's
   two ends in e (the engine's are closed); 0 after the report, with nothing made here left open and
   e {-1, -1, -1, 0, -1}. With errors set the program's standard error is a pipe of its own
   too (descriptor 2 is lent for the spawn as 0 and 1 are), whose read end is e's err_fd.
   [any thread but the audio thread, critical section not held] */
int zv_tilde_spawn_engine(t_object *x, const char *program, char *const *vec,
                          const zv_start_args *a, int binary, zv_engine_ends *e, int errors = 0);

/* Opens the object's streams on e's ends: *to for writing, *from for reading, each
   owning its end from then on (its field in e is -1). 1 with both; 0 after the
   report "zv~: %s" with the error's text, with what opened in *to or *from and
   the end not taken still in e. [any thread] */
int zv_tilde_open_streams(t_object *x, zv_engine_ends *e, FILE **to, FILE **from);

/* Writes fifo priming frames in the encoding binary selects (none for 0 or less)
   and flushes; stops at the first failed write or once watch has fired. [any
   thread but the audio thread, critical section not held] */
void zv_tilde_write_priming(FILE *fd, int binary, int fifo, const zvwatch *watch);

/* ---- close and reap (engineclose.cpp) ------------------------------------- */

/* Closes an engine's streams (the engine sees its input end) and reaps it within
   the close bound: an engine that does not end by then is ended. Either stream may
   be null, child 0 or less. With explain, how an engine that ended by itself ended
   is posted, naming x. A run on another machine (remote, else null) has ssh's error
   stream finished once ssh has ended, and its own report of the end. 1 when the
   engine had to be ended. [any thread] */
int zv_tilde_close_and_reap(t_object *x, FILE *to, FILE *from, int32_t child, int explain,
                            struct zv_remote *remote = nullptr);

#endif
