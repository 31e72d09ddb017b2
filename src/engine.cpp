/* Engine launch and shutdown: finding the engine and its scheduler library,
   its command line, the two pipes, the spawn, the priming frames and the
   opening message section; and the close that ends an engine run. */
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <mutex>

#include "zv_tilde.h"
#include "zvio.h"
#include "zvproc.h"
#include "zvwatchdog.h"
#include "zvwire.h"

const char *zv_tilde_dllextent[] = {ZVWIRE_SCHED_EXT, ZVWIRE_SCHED_EXT_DLL, NULL};

static const char *const engine_locations[] = {"%s/bin/zv.exe", "%s/../../../bin/zv.exe",
                                               "%s/zv.exe"};

enum {
    FIXED_ARGS = 13,
    PIPE_MIN_SIZE = 65536,
    SYMBOL_ARG_MAX = 4093, /* leaves room for two quotes and the terminator */
    WHERE_MAX = 2 * ZV_TEXT_MAX + 64, /* the module's two folders in a report */
    SEARCHED_MAX = 4 * ZV_TEXT_MAX    /* the places a search tried, in a report */
};

void sys_bashfilename(const char *from, char *to)
{
    snprintf(to, ZV_TEXT_MAX, "%s", from);
}

static int file_exists(const char *path)
{
    struct stat info;
    return stat(path, &info) == 0;
}

const char *zv_tilde_derived_scheddir(const char *zv_dir, char *text)
{
    size_t n = strlen(zv_dir);
    int in_bin = n > 3 && (!strcmp(zv_dir + n - 3, "bin") || !strcmp(zv_dir + n - 4, "bin/"));
    snprintf(text, ZV_TEXT_MAX, in_bin ? "%s/../extra/zv~" : "%s/extra/zv~", zv_dir);
    return gensym(text)->s_name;
}

/* Tries the engine locations under dir in order; 1 with the first that exists in
   engine_path, else 0 with the last one tried there. */
/* Appends a place a search tried to the list of them (SEARCHED_MAX bytes), for the
   report of a search that found nothing; a list that is full ends with "...". */
static void note_searched(char *searched, const char *path)
{
    if (!searched)
        return; /* no room could be had: the report goes without the list */
    size_t len = strlen(searched);
    if (len >= SEARCHED_MAX - 5)
        return;
    int n = snprintf(searched + len, SEARCHED_MAX - len, "%s%s", len ? ", " : "", path);
    if (n < 0 || (size_t)n >= SEARCHED_MAX - len)
        snprintf(searched + SEARCHED_MAX - 5, 5, "...");
}

static int find_engine(const char *dir, char *scratch, char *engine_path, char *searched)
{
    for (const char *location : engine_locations) {
        snprintf(scratch, ZV_TEXT_MAX, location, dir);
        sys_bashfilename(scratch, engine_path);
        if (file_exists(engine_path))
            return 1;
        note_searched(searched, engine_path);
    }
    return 0;
}

/* An engine directory that was not set (".") is the host's working folder, where
   no engine is: the module's own folder and its parent are searched after it,
   as a package holds externals/ beside bin/. 1 with the folder that has the
   engine in found_dir; else 0, with where it looked in where (WHERE_MAX bytes). */
static int find_engine_by_module(char *scratch, char *engine_path, char *found_dir, char *where,
                                 char *searched)
{
    char parent[ZV_TEXT_MAX];
    where[0] = 0;
    if (!zv_tilde_module_dir(found_dir, ZV_TEXT_MAX))
        return 0;
    if (find_engine(found_dir, scratch, engine_path, searched))
        return 1;
    int has_parent = zv_tilde_parent_dir(found_dir, parent, ZV_TEXT_MAX);
    if (has_parent && find_engine(parent, scratch, engine_path, searched)) {
        snprintf(found_dir, ZV_TEXT_MAX, "%s", parent);
        return 1;
    }
    if (has_parent)
        snprintf(where, WHERE_MAX, ", nor under the module's folder %s or its parent %s",
                 found_dir, parent);
    else
        snprintf(where, WHERE_MAX, ", nor under the module's folder %s", found_dir);
    return 0;
}

static int needs_quotes(const char *text)
{
    return strchr(text, ' ') && text[0] != '"' && text[0] != '\'';
}

/* Quotes a path in place when it holds a space, unless the quoted form would not fit. */
static void quote_path(char *path, char *scratch)
{
    if (!needs_quotes(path))
        return;
    int n = snprintf(scratch, ZV_TEXT_MAX, "\"%s\"", path);
    if (n >= 0 && n < ZV_TEXT_MAX)
        snprintf(path, ZV_TEXT_MAX, "%s", scratch);
}

/* The command-line text of one extra argument, in text; 0 for an atom that has none. */
static int extra_arg_text(const t_atom *a, char *text)
{
    if (a->a_type == A_SYM) {
        const char *name = a->a_w.w_sym->s_name;
        if (name[0] == ':')
            name++;
        snprintf(text, SYMBOL_ARG_MAX + 1, "%s", name);
    } else if (a->a_type == A_LONG) {
        snprintf(text, ZV_TEXT_MAX, "%ld", (long)(int32_t)(uint32_t)a->a_w.w_long);
    } else if (a->a_type == A_FLOAT) {
        snprintf(text, ZV_TEXT_MAX, "%f", (double)(float)a->a_w.w_float);
    } else {
        return 0;
    }
    if (needs_quotes(text)) {
        /* only a symbol can hold a space, and it was cut to leave room for the quotes */
        size_t n = strlen(text);
        memmove(text + 1, text, n);
        text[0] = '"';
        text[n + 1] = '"';
        text[n + 2] = 0;
    }
    return 1;
}

/* Bytes of one frame in each direction, at the largest the encoding allows: an input
   frame, or an output frame and an empty message section, which is as long. */
static long frame_bytes(int binary, int channels)
{
    int64_t bytes = binary ? zvwire_binary_input_bytes(channels) : zvwire_ascii_input_max(channels);
    return bytes < INT32_MAX ? (long)bytes : INT32_MAX; /* a long is 32 bits on Windows */
}

/* A pipe that holds the priming frames and their answers, so that neither side
   blocks while the other is still writing them. *short_by gets what the system
   gave when that is less than wanted (left alone otherwise). */
static int make_pipe(int fds[2], long frame, int fifo, long *want, int *short_by)
{
    *want = frame * ((fifo > 0 ? fifo : 0) + 1L);
    if (*want < PIPE_MIN_SIZE)
        *want = PIPE_MIN_SIZE;
    if (*want > INT32_MAX)
        *want = INT32_MAX;
    if (_pipe(fds, (unsigned int)*want, _O_BINARY | _O_NOINHERIT) < 0)
        return 0;
    int got = zvproc_pipe_size(fds[1]);
    if (got >= 0 && got < *want)
        *short_by = got;
    return 1;
}

/* Stops at the first failed write or once the start's bound has passed: past
   either, the engine is gone and every further frame would fail too. */
static void write_priming(FILE *fd, int binary, int fifo, const zvwatch *watch)
{
    for (int i = 0; i < fifo && !ferror(fd); i++) {
        if ((i & 1023) == 1023 && zvwatchdog_fired(watch))
            break;
        if (binary) {
            zv_tilde_putsemi(fd);
            zv_tilde_putfloat(0, fd);
            zv_tilde_putsemi(fd);
        } else {
            zv_fwrite(ZVWIRE_ASCII_PRIMING, ZVWIRE_ASCII_PRIMING_BYTES, fd);
        }
    }
    fflush(fd);
}

/* A script engine whose "#!" interpreter is missing fails to spawn as if the
   script itself were missing: name the file that is. */
static void explain_missing_interpreter(t_object *x, const char *program, int err)
{
#ifdef _WIN32
    (void)x, (void)program, (void)err;
#else
    if (err != ENOENT)
        return;
    FILE *f = fopen(program, "rb");
    if (!f)
        return;
    char line[ZV_TEXT_MAX];
    if (fgets(line, sizeof line, f) && line[0] == '#' && line[1] == '!') {
        char *p = line + 2;
        while (*p == ' ' || *p == '\t')
            p++;
        size_t n = strcspn(p, " \t\r\n");
        p[n] = 0;
        struct stat st;
        if (n > 0 && stat(p, &st) < 0)
            object_error(x, "zv~: the interpreter %s named by %s is missing", p, program);
    }
    fclose(f);
#endif
}

/* Every object spawns through the process's own descriptors 0 and 1, which are
   the new engine's pipe ends for the moment of the spawn: one start at a time. */
static std::mutex &std_fds_lock()
{
    static std::mutex *m = new std::mutex; /* never destroyed: a start may outlive exit */
    return *m;
}

/* The host's descriptors 0 and 1 as they were before a spawn: a saved copy of
   each, or held (it was closed, or unusable, and holds the null device for the
   moment, so that no pipe end lands on it). */
typedef struct std_fds {
    int saved[2];
    int held[2];
} std_fds;

/* Gives the host back its 0 and 1 as keep_std_fds found them. */
static void restore_std_fds(const std_fds *k)
{
    for (int fd = 0; fd < 2; fd++) {
        if (k->saved[fd] >= 0) {
            _dup2(k->saved[fd], fd);
            _close(k->saved[fd]);
        } else if (k->held[fd]) {
            _close(fd);
        }
    }
}

/* 0 when the descriptors can be neither saved nor held (errno tells why); what
   was done is then undone. */
static int keep_std_fds(std_fds *k)
{
    for (int fd = 0; fd < 2; fd++)
        k->saved[fd] = -1, k->held[fd] = 0;
    /* a closed one first, or the other's saved copy would land on it */
    for (;;) {
        int null_fd = zvproc_open_null();
        if (null_fd < 0)
            return 0;
        if (null_fd > 1) {
            _close(null_fd);
            break;
        }
        k->held[null_fd] = 1;
    }
    for (int fd = 0; fd < 2; fd++) {
        if (k->held[fd])
            continue;
        k->saved[fd] = _dup(fd);
        if (k->saved[fd] >= 0)
            continue;
        int null_fd = errno == EBADF ? zvproc_open_null() : -1; /* open, but not usable */
        if (null_fd >= 0 && _dup2(null_fd, fd) == 0)
            k->held[fd] = 1;
        int err = errno;
        if (null_fd >= 0)
            _close(null_fd);
        errno = err;
        if (!k->held[fd]) {
            restore_std_fds(k);
            errno = err;
            return 0;
        }
    }
    return 1;
}

/* Makes the engine's two pipes and spawns it with its standard input and output on
   them, under the module-wide lock; the host's descriptors 0 and 1 are as before
   whatever happens, even when they were closed. On success *handle is the engine,
   to_fds[1] and from_fds[0] are the object's ends and the engine's are closed; on
   failure the report is made and every descriptor made here is closed. */
static int spawn_engine(t_object *x, int to_fds[2], int from_fds[2], long to_frame,
                        long from_frame, int fifo, const char *program, char **vec,
                        intptr_t *handle)
{
    std::lock_guard<std::mutex> hold(std_fds_lock());
    std_fds kept;
    if (!keep_std_fds(&kept)) {
        object_error(x, "zv~: can't keep the host's standard input and output: %s", strerror(errno));
        return 0;
    }
    int ok;
    long to_want = 0, from_want = 0;
    int short_to = -1, short_from = -1;
    ok = make_pipe(to_fds, to_frame, fifo, &to_want, &short_to) &&
         make_pipe(from_fds, from_frame, fifo, &from_want, &short_from);
    if (!ok) {
        object_error(x, "zv~: can't create pipe");
    } else {
        if (short_to >= 0 || short_from >= 0) /* one warning for the start */
            object_post(x, "zv~: warning: pipe holds %d bytes, %ld wanted for -fifo %d",
                        short_to >= 0 ? short_to : short_from,
                        short_to >= 0 ? to_want : from_want, fifo);
        /* 0 and 1 are taken, so the ends are neither: made even when an end is
           already there, which on POSIX is what makes it inheritable */
        _dup2(to_fds[0], 0);
        _dup2(from_fds[1], 1);
        *handle = zvproc_spawnv(_P_NOWAIT, program, (const char *const *)vec);
    }
    int spawn_errno = errno;
    restore_std_fds(&kept);
    for (int *end : {&to_fds[0], &from_fds[1]}) /* the engine's ends */
        if (*end >= 0) {
            _close(*end);
            *end = -1;
        }
    errno = spawn_errno;
    if (ok && *handle < 0) {
        object_post(x, "%s: couldn't start subprocess (%s)\n", vec[0], strerror(errno));
        explain_missing_interpreter(x, program, spawn_errno);
        ok = 0;
    }
    if (ok)
        zvproc_adopt(*handle); /* should it fail, the engine alone is ended when due */
    return ok;
}

/* Says how an engine that ended by itself ended, after the report of the broken
   stream that showed it, which names no cause. */
static void post_exit(t_object *x, int32_t child)
{
    int code, sig;
    if (zvproc_exit_how(child, &code, &sig) < 0)
        return;
    if (sig)
        object_post(x, "zv~: engine ended by signal %d", sig);
    else
        object_post(x, "zv~: engine exited with status %d", code);
}

/* Closes an engine's streams (the engine sees its input end) and reaps it,
   within the close bound: an engine that does not end by then is ended. Either
   stream may be null, child 0 or less. With explain, how an engine that ended by
   itself ended is posted, naming x. 1 when the engine had to be ended. */
static int close_and_reap(t_object *x, FILE *to, FILE *from, int32_t child, int explain = 0)
{
    zvwatch watch; /* flushing into a pipe the engine no longer reads waits too */
    zvwatchdog_arm(&watch, child, ZVWATCHDOG_CLOSE);
    if (to)
        fclose(to);
    if (from)
        fclose(from);
    if (child > 0)
        zvproc_wait_exit(child);
    int overdue = zvwatchdog_disarm(&watch);
    if (child > 0 && explain && !overdue)
        post_exit(x, child);
    if (child > 0) {
        int status;
        zvproc_release(child); /* whatever it left running ends with it */
        _cwait(&status, (intptr_t)child, _WAIT_CHILD); /* it has ended: at once */
    }
    return overdue;
}

/* Starts an engine run; on success both streams are set and child holds the
   engine, on failure the object stays idle. The caller has closed any earlier
   run. [thread of "start", no lock held] */
void zv_tilde_dostart(zv_tilde *x, const char *zv_dir, const char *sched_dir,
                      const char *path, int argc, const t_atom *argv, int n_in_sig,
                      int n_out_sig, int fifo, float sample_rate)
{
    char scratch[ZV_TEXT_MAX], engine_path[ZV_TEXT_MAX], sched_path[ZV_TEXT_MAX];
    char program[ZV_TEXT_MAX], path_value[ZV_TEXT_MAX];
    char in_text[32], out_text[32], sr_text[64];
    char module_dir[ZV_TEXT_MAX], sched_text[ZV_TEXT_MAX], where[WHERE_MAX] = "";
    char *vec[FIXED_ARGS + ZV_MAX_EXTRA_ARGS + 1];
    int nextra = 0, to_fds[2] = {-1, -1}, from_fds[2] = {-1, -1};
    FILE *to = NULL, *from = NULL;
    intptr_t handle = -1;
    zvwatch watch;
    int reported = 0; /* the start bound's report, made once */

    x->child = -1;
    if (argc > ZV_MAX_EXTRA_ARGS) {
        object_post((t_object *)x, "zv~: args truncated to %d items", ZV_MAX_EXTRA_ARGS);
        argc = ZV_MAX_EXTRA_ARGS;
    }
    snprintf(in_text, sizeof in_text, "%d", n_in_sig);
    snprintf(out_text, sizeof out_text, "%d", n_out_sig);
    snprintf(sr_text, sizeof sr_text, "%f", (double)sample_rate);

    char *searched = (char *)calloc(1, SEARCHED_MAX); /* large: not on a host thread's stack */
    int found = find_engine(zv_dir, scratch, engine_path, searched);
    if (!found && !strcmp(zv_dir, ".")) {
        char last[ZV_TEXT_MAX];
        snprintf(last, ZV_TEXT_MAX, "%s", engine_path); /* the search's own last candidate */
        found = find_engine_by_module(scratch, engine_path, module_dir, where, searched);
        if (found && !strcmp(sched_dir, ".")) /* as though the folder had been set */
            sched_dir = zv_tilde_derived_scheddir(module_dir, sched_text);
        if (!found)
            snprintf(engine_path, ZV_TEXT_MAX, "%s", last);
    }
    if (!found) {
        object_error((t_object *)x, "zv~: can't stat %s%s", engine_path, where);
        if (searched)
            object_post((t_object *)x, "zv~: looked for the engine at %s", searched);
        free(searched);
        goto fail;
    }
    if (searched)
        searched[0] = 0;
    found = 0;
    for (const char **ext = zv_tilde_dllextent; *ext; ext++) {
        snprintf(scratch, ZV_TEXT_MAX, "%s/zvsched%s", sched_dir, *ext);
        sys_bashfilename(scratch, sched_path);
        if ((found = file_exists(sched_path)))
            break;
        note_searched(searched, sched_path);
    }
    if (!found) {
        object_error((t_object *)x, "zv~: can't stat %s", sched_path);
        if (searched)
            object_post((t_object *)x, "zv~: looked for the scheduler library at %s", searched);
        free(searched);
        goto fail;
    }
    free(searched);
    snprintf(scratch, ZV_TEXT_MAX, "%s/zvsched", sched_dir);
    sys_bashfilename(scratch, sched_path); /* the engine adds the extension itself */
    snprintf(program, ZV_TEXT_MAX, "%s", engine_path);
    quote_path(engine_path, scratch);
    quote_path(sched_path, scratch);
    snprintf(path_value, ZV_TEXT_MAX, needs_quotes(path) ? "\"%s\"" : "%s", path);

    vec[0] = engine_path;
    vec[1] = (char *)"-schedlib";
    vec[2] = sched_path;
    vec[3] = (char *)"-extraflags";
    vec[4] = (char *)(x->binary ? "b" : "a");
    vec[5] = (char *)"-path";
    vec[6] = path_value;
    vec[7] = (char *)"-inchannels";
    vec[8] = in_text;
    vec[9] = (char *)"-outchannels";
    vec[10] = out_text;
    vec[11] = (char *)"-r";
    vec[12] = sr_text;
    for (int i = 0; i < argc; i++) {
        if (!extra_arg_text(&argv[i], scratch))
            continue; /* only symbols and numbers make command-line words */
        size_t size = strlen(scratch) + 1;
        char *copy = (char *)malloc(size);
        if (!copy)
            goto fail;
        memcpy(copy, scratch, size);
        vec[FIXED_ARGS + nextra++] = copy;
    }
    vec[FIXED_ARGS + nextra] = NULL;

    if (!spawn_engine((t_object *)x, to_fds, from_fds, frame_bytes(x->binary, n_in_sig),
                      frame_bytes(x->binary, n_out_sig), fifo, program, vec, &handle))
        goto fail;
    x->child = (int32_t)handle;
    to = _fdopen(to_fds[1], "w");
    if (to)
        to_fds[1] = -1;
    from = _fdopen(from_fds[0], "r");
    if (from)
        from_fds[0] = -1;
    if (!to || !from) {
        object_error((t_object *)x, "zv~: %s", strerror(errno));
        goto fail;
    }

    /* an engine may hang before its opening section, or never read its input */
    zvwatchdog_arm(&watch, x->child, ZVWATCHDOG_START, x->start_ms.load(std::memory_order_relaxed));
    write_priming(to, x->binary, fifo, &watch);
    critical_enter(0);
    zvbinbuf_clear(x->pending);
    critical_exit(0);
    if (zv_tilde_readopening(x, from, &watch) < 0) {
        zvwatchdog_report((t_object *)x);
        reported = 1;
        critical_enter(0);
        zvbinbuf_clear(x->pending); /* what it sent of its section goes with it */
        critical_exit(0);
        goto fail;
    }

    for (int i = 0; i < nextra; i++)
        free(vec[FIXED_ARGS + i]);
    critical_enter(0);
    x->stats.starts++;
    x->stats.engine = gensym(program);
    x->stats.engine_sr = sample_rate;
    x->stats.run_blocks = x->stats.run_ns = x->stats.worst_ns = 0;
    critical_exit(0);
    x->to_engine.store(to);
    x->from_engine.store(from);
    return;

fail:
    for (int i = 0; i < nextra; i++)
        free(vec[FIXED_ARGS + i]);
    /* closing the engine's input (if it was started) makes it end; then reap it */
    for (int fd : {to_fds[0], to_fds[1], from_fds[0], from_fds[1]})
        if (fd >= 0)
            _close(fd);
    if (close_and_reap((t_object *)x, to, from, x->child) && !reported)
        zvwatchdog_report((t_object *)x);
    x->to_engine.store(NULL);
    x->from_engine.store(NULL);
    x->child = -1;
    critical_enter(0);
    x->stats.start_failures++;
    critical_exit(0);
    object_post((t_object *)x, "zv~ startup failed");
}

/* Every form of the close; quiet leaves an engine that had to be ended unreported,
   explain says how one that ended by itself ended. */
static void end_run(zv_tilde *x, int quiet, int explain)
{
    FILE *to = x->to_engine.exchange(NULL);
    FILE *from = x->from_engine.exchange(NULL);
    if (close_and_reap((t_object *)x, to, from, x->child, explain) && !quiet)
        zvwatchdog_report((t_object *)x);
    zvbinbuf_clear(x->pending);
    x->child = -1;
}

/* Ends an engine run (counterpart of zv_tilde_dostart): the streams leave the
   record first, the engine sees its input end and is waited for (within the
   close bound, then ended), undelivered messages are dropped. Harmless when no
   engine runs. [critical section held, except from the destructor] */
void zv_tilde_close(zv_tilde *x)
{
    end_run(x, 0, 0);
}

void zv_tilde_close_quiet(zv_tilde *x)
{
    end_run(x, 1, 0);
}

void zv_tilde_close_broken(zv_tilde *x)
{
    end_run(x, 1, 1);
}
