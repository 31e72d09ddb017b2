/* The process layer on POSIX: the Windows C runtime's pipe, descriptor, spawn and
   wait calls, with the effects the engine launch relies on; the kill that ends an
   engine which stopped answering; plus a hook that makes pipe, dup or spawn fail. */
#include "zvproc.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>

extern char **environ; // NOLINT(readability-redundant-declaration): POSIX leaves it to the program

static const long PIPE_MIN_SIZE = 65536; /* bytes; what a pipe holds at the least */
static const int SIGNAL_EXIT_BASE =
    128; /* a child ended by signal s reports 128 + s, as shells do */

static const char pipe_max_file[] = "/proc/sys/fs/pipe-max-size";

/* One armed failure for each of zvproc_pipe, zvproc_spawnv_once and zvproc_dup,
   indexed by ZVPROC_PIPE, ZVPROC_SPAWN, ZVPROC_DUP less one. */
struct failure {
    int err;   /* errno to fail with; 0 when not armed */
    int after; /* calls still to let through */
};

static std::mutex failure_lock;
static failure failures[ZVPROC_DUP];

void zvproc_fail_next(int which, int err, int after)
{
    if (which != ZVPROC_PIPE && which != ZVPROC_SPAWN && which != ZVPROC_DUP)
        return;
    std::lock_guard<std::mutex> hold(failure_lock);
    failures[which - 1] = failure{err, after > 0 ? after : 0};
}

/* Whether this call is the one to fail; sets errno if so. */
static bool take_failure(int which)
{
    std::lock_guard<std::mutex> hold(failure_lock);
    failure &f = failures[which - 1];
    if (f.err == 0)
        return false;
    if (f.after > 0) {
        f.after--;
        return false;
    }
    errno = f.err;
    f.err = 0;
    return true;
}

/* The system's largest pipe for an unprivileged process, or -1 when unknown. */
static long pipe_max_size(void)
{
    FILE *f = fopen(pipe_max_file, "re");
    if (!f)
        return -1;
    long most = -1;
    if (fscanf(f, "%ld", &most) != 1)
        most = -1;
    fclose(f);
    return most;
}

/* Grows the pipe to hold size bytes, or as much of it as the system gives. */
static void set_pipe_size(int fd, unsigned int size)
{
#ifdef F_SETPIPE_SZ
    long want = size < PIPE_MIN_SIZE ? PIPE_MIN_SIZE : (long)size;
    if (want > INT_MAX)
        want = INT_MAX;
    if (fcntl(fd, F_SETPIPE_SZ, (int)want) >= 0)
        return;
    long most = pipe_max_size();
    if (most >= PIPE_MIN_SIZE && most < want) {
        want = most;
        if (fcntl(fd, F_SETPIPE_SZ, (int)want) >= 0)
            return;
    }
    /* refused even that (a user over the pipe quota): take what halving finds */
    while (want > PIPE_MIN_SIZE) {
        want = want / 2 < PIPE_MIN_SIZE ? PIPE_MIN_SIZE : want / 2;
        if (fcntl(fd, F_SETPIPE_SZ, (int)want) >= 0)
            return;
    }
#else
    (void)fd;
    (void)size;
#endif
}

static int open_pipe(int fds[2], bool noinherit)
{
#ifdef __APPLE__
    if (pipe(fds) < 0)
        return -1;
    if (noinherit) {
        fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    }
    return 0;
#else
    return pipe2(fds, noinherit ? O_CLOEXEC : 0);
#endif
}

int zvproc_pipe(int *fds, unsigned int size, int textmode)
{
    if (!fds) {
        errno = EINVAL;
        return -1;
    }
    if (take_failure(ZVPROC_PIPE))
        return -1;
    int ends[2];
    if (open_pipe(ends, (textmode & ZVPROC_O_NOINHERIT) != 0) < 0)
        return -1;
    set_pipe_size(ends[1], size); /* short of size is not a failure: the caller checks */
    fds[0] = ends[0];
    fds[1] = ends[1];
    return 0;
}

int zvproc_pipe_size(int fd)
{
#ifdef F_GETPIPE_SZ
    return fcntl(fd, F_GETPIPE_SZ);
#else
    (void)fd;
    return -1;
#endif
}

/* The host's saved copies of 0 and 1 are made here: they must stay out of the engine. */
int zvproc_dup(int fd)
{
    if (take_failure(ZVPROC_DUP))
        return -1;
    return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

/* dup2 clears close-on-exec on the target, which is how 0 and 1 reach the engine;
   onto itself it does nothing, so the flag is cleared by hand there. */
int zvproc_dup2(int fd1, int fd2)
{
    if (fd1 == fd2) {
        int flags = fcntl(fd1, F_GETFD);
        if (flags < 0 || fcntl(fd1, F_SETFD, flags & ~FD_CLOEXEC) < 0)
            return -1;
        return 0;
    }
    return dup2(fd1, fd2) < 0 ? -1 : 0;
}

int zvproc_close(int fd)
{
    return close(fd);
}

FILE *zvproc_fdopen(int fd, const char *mode)
{
    return fdopen(fd, mode);
}

/* The one line a Windows child receives: the entries joined by single spaces. */
static std::string join_args(const char *const *argv)
{
    std::string line;
    for (size_t i = 0; argv[i]; i++) {
        if (i > 0)
            line += ' ';
        line += argv[i];
    }
    return line;
}

/* Starts program with args; the child begins as a fresh process would on Windows,
   with no signal blocked or ignored because the calling thread had it so. */
static intptr_t spawn_split(const char *program, std::vector<std::string> &args)
{
    std::vector<char *> vec;
    vec.reserve(args.size() + 1);
    for (std::string &a : args)
        vec.push_back(a.data());
    vec.push_back(nullptr);

    posix_spawnattr_t attr;
    int rc = posix_spawnattr_init(&attr);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0); /* a group of its own: ended as a whole */
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                        POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    rc = posix_spawn(&pid, program, nullptr, &attr, vec.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return pid;
}

intptr_t zvproc_spawnv_once(int mode, const char *program, const char *const *argv)
{
    if (mode != ZVPROC_P_NOWAIT || !program || !argv || !argv[0]) {
        errno = EINVAL;
        return -1;
    }
    if (take_failure(ZVPROC_SPAWN))
        return -1;
    /* Checked before the spawn so that a missing or non-executable program fails
       here with its errno, whatever the system's posix_spawn reports; a file that
       passes but cannot be run (bad format) still fails through posix_spawn. */
    if (access(program, X_OK) < 0)
        return -1;
    std::vector<std::string> args = zvproc_split_cmdline(join_args(argv));
    if (args.empty())
        args.emplace_back(program); /* an empty line: the child still gets its name */
    return spawn_split(program, args);
}

intptr_t zvproc_cwait(int *status, intptr_t handle, int action)
{
    (void)action; /* Windows ignores it too: only the child itself can be waited for */
    if (handle <= 0 || handle > INT_MAX) {
        errno = ECHILD; /* never waitpid(0) or (-1): that would reap any child */
        return -1;
    }
    int st = 0;
    pid_t got;
    do {
        got = waitpid((pid_t)handle, &st, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return -1;
    if (status)
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : SIGNAL_EXIT_BASE + WTERMSIG(st);
    return handle;
}

/* The spawn made the child the leader of its own process group. */
int zvproc_adopt(intptr_t handle)
{
    if (handle <= 0 || handle > INT_MAX) {
        errno = ESRCH;
        return -1;
    }
    return 0;
}

/* The handle is the pid itself. */
long zvproc_pid(intptr_t handle)
{
    return handle > 0 && handle <= INT_MAX ? (long)handle : -1;
}

/* The group first, then the child itself in case it has left its group. */
int zvproc_kill(intptr_t handle)
{
    if (handle <= 0 || handle > INT_MAX) {
        errno = ESRCH; /* never kill(0) or (-1): that would reach the caller's group */
        return -1;
    }
    int group = kill(-(pid_t)handle, SIGKILL);
    int self = kill((pid_t)handle, SIGKILL);
    return group == 0 || self == 0 ? 0 : -1;
}

/* The ended child is not reaped yet, so its pid, and with it the group's id, cannot
   have been taken by another process. */
void zvproc_release(intptr_t handle)
{
    if (handle > 0 && handle <= INT_MAX)
        kill(-(pid_t)handle, SIGKILL);
}

/* Paths are bytes here, whatever their encoding. */
int zvproc_stat(const char *path)
{
    struct stat info;
    return stat(path, &info);
}

/* posix_spawn has no such failure: one try. */
intptr_t zvproc_spawnv(int mode, const char *program, const char *const *argv)
{
    return zvproc_spawnv_once(mode, program, argv);
}

int zvproc_open_null(void)
{
    return open("/dev/null", O_RDWR | O_CLOEXEC);
}

int zvproc_exit_how(intptr_t handle, int *code, int *sig)
{
    if (handle <= 0 || handle > INT_MAX) {
        errno = ECHILD;
        return -1;
    }
    siginfo_t info;
    memset(&info, 0, sizeof info);
    if (waitid(P_PID, (id_t)handle, &info, WEXITED | WNOWAIT | WNOHANG) < 0)
        return -1;
    if (info.si_pid == 0) {
        errno = EBUSY; /* still running */
        return -1;
    }
    int killed = info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
    *code = killed ? -1 : info.si_status;
    *sig = killed ? info.si_status : 0;
    return 0;
}

int zvproc_wait_exit(intptr_t handle)
{
    if (handle <= 0 || handle > INT_MAX) {
        errno = ECHILD;
        return -1;
    }
    siginfo_t info;
    int rc;
    do {
        rc = waitid(P_PID, (id_t)handle, &info, WEXITED | WNOWAIT);
    } while (rc < 0 && errno == EINTR);
    return rc < 0 ? -1 : 0;
}
