/* The spawn and its descriptor window: the engine's two pipes, the host's
   descriptors 0 and 1 lent to the engine's ends for the moment of the spawn (and
   given back, under a module-wide lock), the streams on the object's ends, and the
   priming frames written to a new engine. */
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <mutex>

#include "engine.h"
#include "zvio.h"
#include "zvproc.h"
#include "zvwire.h"

enum {
    PIPE_MIN_SIZE = 65536 /* bytes every pipe is asked for at the least */
};

/* Bytes of one frame in each direction, at the largest the encoding allows: an input
   frame, or an output frame and an empty message section, which is as long. */
static int64_t frame_bytes(int binary, int channels)
{
    return binary ? zvwire_binary_input_bytes(channels) : zvwire_ascii_input_max(channels);
}

/* A pipe asked to hold the priming frames' answers and one frame more, so that
   neither side waits for the other on the way; *held gets what the system gave,
   or what was asked when it cannot tell (a Windows pipe). Sizes in 64 bits: a
   frame times a large fifo overflows 32. */
static int make_pipe(int fds[2], int64_t frame, int fifo, int64_t *held)
{
    int64_t want = frame * ((fifo > 0 ? (int64_t)fifo : 0) + 1); /* < 2^63: both are bounded */
    if (want > INT32_MAX)
        want = INT32_MAX;
    if (want < PIPE_MIN_SIZE)
        want = PIPE_MIN_SIZE;
    if (zvproc_pipe(fds, (unsigned int)want, ZVPROC_O_BINARY | ZVPROC_O_NOINHERIT) < 0)
        return 0;
    int got = zvproc_pipe_size(fds[1]);
    *held = got >= 0 && got < want ? got : want;
    return 1;
}

/* The priming frames a start writes: fifo, or as many input frames as the engine's
   input pipe holds when that is fewer. The frames the object has written and the
   engine not yet read are at most that many (the priming frames and the current one,
   less those answered), so they fit in that pipe: the object never waits to write a
   frame while the engine waits for it to take the answers queued before, whatever
   the engine sends with them. */
static int32_t fifo_held(int32_t fifo, int64_t input_frame, int64_t to_held)
{
    int64_t frames = to_held / input_frame;
    return fifo > frames ? (int32_t)frames : fifo;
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
    char *line = (char *)malloc(ZV_TEXT_MAX); /* a whole path: not on the caller's stack */
    if (line && fgets(line, ZV_TEXT_MAX, f) && line[0] == '#' && line[1] == '!') {
        char *p = line + 2;
        while (*p == ' ' || *p == '\t')
            p++;
        size_t n = strcspn(p, " \t\r\n");
        p[n] = 0;
        struct stat st;
        if (n > 0 && stat(p, &st) < 0)
            object_error(x, "zv~: the interpreter %s named by %s is missing", p, program);
    }
    free(line);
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
    int count; /* 2, or 3 with the error stream */
    int saved[3];
    int held[3];
} std_fds;

/* Gives the host back its 0 and 1 as keep_std_fds found them. */
static void restore_std_fds(const std_fds *k)
{
    for (int fd = 0; fd < k->count; fd++) {
        if (k->saved[fd] >= 0) {
            zvproc_dup2(k->saved[fd], fd);
            zvproc_close(k->saved[fd]);
        } else if (k->held[fd]) {
            zvproc_close(fd);
        }
    }
}

/* 0 when the descriptors can be neither saved nor held (errno tells why); what
   was done is then undone. */
static int keep_std_fds(std_fds *k, int count)
{
    k->count = count;
    for (int fd = 0; fd < count; fd++)
        k->saved[fd] = -1, k->held[fd] = 0;
    /* a closed one first, or the other's saved copy would land on it */
    for (;;) {
        int null_fd = zvproc_open_null();
        if (null_fd < 0)
            return 0;
        if (null_fd >= count) {
            zvproc_close(null_fd);
            break;
        }
        k->held[null_fd] = 1;
    }
    for (int fd = 0; fd < count; fd++) {
        if (k->held[fd])
            continue;
        k->saved[fd] = zvproc_dup(fd);
        if (k->saved[fd] >= 0)
            continue;
        int null_fd = errno == EBADF ? zvproc_open_null() : -1; /* open, but not usable */
        if (null_fd >= 0 && zvproc_dup2(null_fd, fd) == 0)
            k->held[fd] = 1;
        int err = errno;
        if (null_fd >= 0)
            zvproc_close(null_fd);
        errno = err;
        if (!k->held[fd]) {
            restore_std_fds(k);
            errno = err;
            return 0;
        }
    }
    return 1;
}

static void close_fd(int *fd)
{
    if (*fd >= 0)
        zvproc_close(*fd);
    *fd = -1;
}

/* The pipes and the spawn, within the descriptor window; the caller holds the lock
   and has kept 0 and 1. to_fds and from_fds start at -1; whatever is made is left
   in them for the caller. 0 when the pipes could not be made (reported). */
static int spawn_in_window(t_object *x, const char *program, char *const *vec,
                           const zv_start_args *a, int binary, int to_fds[2], int from_fds[2],
                           int err_fds[2], intptr_t *handle, int32_t *fifo)
{
    int64_t to_frame = frame_bytes(binary, a->n_in_sig), to_held = 0, from_held = 0;
    if (!make_pipe(to_fds, to_frame, a->fifo, &to_held) ||
        !make_pipe(from_fds, frame_bytes(binary, a->n_out_sig), a->fifo, &from_held) ||
        (err_fds &&
         zvproc_pipe(err_fds, PIPE_MIN_SIZE, ZVPROC_O_BINARY | ZVPROC_O_NOINHERIT) < 0)) {
        object_error(x, "zv~: can't create pipe");
        return 0;
    }
    *fifo = fifo_held(a->fifo, to_frame, to_held);
    if (*fifo < a->fifo) /* one warning for the start, with the latency it has */
        object_post(
            x, "zv~: warning: pipe holds %lld bytes, %d input frames: fifo %d used instead of %d",
            (long long)to_held, (int)*fifo, (int)*fifo, (int)a->fifo);
    /* 0 and 1 are taken, so the ends are neither: made even when an end is
       already there, which on POSIX is what makes it inheritable */
    zvproc_dup2(to_fds[0], 0);
    zvproc_dup2(from_fds[1], 1);
    if (err_fds)
        zvproc_dup2(err_fds[1], 2);
    *handle = zvproc_spawnv(ZVPROC_P_NOWAIT, program, (const char *const *)vec);
    return 1;
}

int zv_tilde_spawn_engine(t_object *x, const char *program, char *const *vec,
                          const zv_start_args *a, int binary, zv_engine_ends *e, int errors)
{
    e->handle = -1;
    e->to_fd = e->from_fd = e->err_fd = -1;
    e->fifo = 0;
    std::lock_guard<std::mutex> hold(std_fds_lock());
    std_fds kept;
    if (!keep_std_fds(&kept, errors ? 3 : 2)) {
        object_error(x, "zv~: can't keep the host's standard input and output: %s",
                     strerror(errno));
        return 0;
    }
    int to_fds[2] = {-1, -1}, from_fds[2] = {-1, -1}, err_fds[2] = {-1, -1};
    intptr_t handle = -1;
    int32_t fifo = 0;
    int piped = spawn_in_window(x, program, vec, a, binary, to_fds, from_fds,
                                errors ? err_fds : NULL, &handle, &fifo);
    int spawn_errno = errno;
    restore_std_fds(&kept);
    close_fd(&to_fds[0]); /* the engine's ends */
    close_fd(&from_fds[1]);
    close_fd(&err_fds[1]);
    if (piped && handle < 0) {
        object_post(x, "%s: couldn't start subprocess (%s)\n", vec[0], strerror(spawn_errno));
        explain_missing_interpreter(x, program, spawn_errno);
    }
    if (!piped || handle < 0) {
        close_fd(&to_fds[1]);
        close_fd(&from_fds[0]);
        close_fd(&err_fds[0]);
        return 0;
    }
    zvproc_adopt(handle); /* should it fail, the engine alone is ended when due */
    e->handle = handle;
    e->to_fd = to_fds[1];
    e->from_fd = from_fds[0];
    e->err_fd = err_fds[0];
    e->fifo = fifo;
    return 1;
}

int zv_tilde_open_streams(t_object *x, zv_engine_ends *e, FILE **to, FILE **from)
{
    *to = zvproc_fdopen(e->to_fd, "w");
    if (*to)
        e->to_fd = -1;
    *from = zvproc_fdopen(e->from_fd, "r");
    if (*from)
        e->from_fd = -1;
    if (*to && *from)
        return 1;
    object_error(x, "zv~: %s", strerror(errno));
    return 0;
}

/* Stops at the first failed write or once the start's bound has passed: past
   either, the engine is gone and every further frame would fail too. */
void zv_tilde_write_priming(FILE *fd, int binary, int fifo, const zvwatch *watch)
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
