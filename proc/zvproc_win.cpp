/* The process layer on Windows: the pipe, descriptor, spawn and wait calls handed
   to the C runtime, which has them itself, and the layer's own additions. */
#include "zvproc.h"

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>

#include <mutex>
#include <unordered_map>

enum { KILLED_EXIT_CODE = 137 }; /* what zvproc_cwait reports for a killed engine, as on POSIX */

int zvproc_pipe(int *fds, unsigned int size, int textmode)
{
    return _pipe(fds, size, textmode);
}

int zvproc_dup(int fd)
{
    return _dup(fd);
}

int zvproc_dup2(int fd1, int fd2)
{
    return _dup2(fd1, fd2);
}

int zvproc_close(int fd)
{
    return _close(fd);
}

intptr_t zvproc_spawnv_once(int mode, const char *program, const char *const *argv)
{
    return _spawnv(mode, program, argv);
}

intptr_t zvproc_cwait(int *status, intptr_t handle, int action)
{
    return _cwait(status, handle, action);
}

FILE *zvproc_fdopen(int fd, const char *mode)
{
    return _fdopen(fd, mode);
}

/* An anonymous pipe's buffer is only a hint to the system there: report unknown. */
int zvproc_pipe_size(int fd)
{
    (void)fd;
    return -1;
}

intptr_t zvproc_spawnv(int mode, const char *program, const char *const *argv)
{
    intptr_t handle = -1;
    for (int tries = 0; tries < ZVPROC_SPAWN_TRIES; tries++) {
        SetLastError(ERROR_SUCCESS);
        handle = zvproc_spawnv_once(mode, program, argv);
        /* the new process ended before its startup was done: nothing of it ran */
        if (handle >= 0 || GetLastError() != ERROR_INTERNAL_ERROR)
            break;
    }
    return handle;
}

/* Each adopted child's job object, by the process handle the spawn returned. */
static std::mutex jobs_lock;
static std::unordered_map<intptr_t, HANDLE> jobs;

static HANDLE job_of(intptr_t handle)
{
    std::lock_guard<std::mutex> hold(jobs_lock);
    auto it = jobs.find(handle);
    return it == jobs.end() ? nullptr : it->second;
}

/* A job that ends its processes when its last handle closes: should the host end
   without closing the engine, the system closes the handle and the tree goes too. */
int zvproc_adopt(intptr_t handle)
{
    if (handle <= 0) {
        errno = EINVAL;
        return -1;
    }
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    if (!job) {
        errno = ENOMEM;
        return -1;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
        !AssignProcessToJobObject(job, (HANDLE)handle)) {
        CloseHandle(job);
        errno = EACCES;
        return -1;
    }
    std::lock_guard<std::mutex> hold(jobs_lock);
    jobs[handle] = job;
    return 0;
}

long zvproc_pid(intptr_t handle)
{
    DWORD pid = handle > 0 ? GetProcessId((HANDLE)handle) : 0;
    return pid ? (long)pid : -1;
}

/* The handle the spawn returned is the process handle itself. */
int zvproc_kill(intptr_t handle)
{
    if (handle <= 0) {
        errno = EINVAL;
        return -1;
    }
    HANDLE job = job_of(handle);
    if (job && TerminateJobObject(job, KILLED_EXIT_CODE))
        return 0;
    if (!TerminateProcess((HANDLE)handle, KILLED_EXIT_CODE)) {
        errno = EACCES;
        return -1;
    }
    return 0;
}

void zvproc_release(intptr_t handle)
{
    HANDLE job = nullptr;
    {
        std::lock_guard<std::mutex> hold(jobs_lock);
        auto it = jobs.find(handle);
        if (it == jobs.end())
            return;
        job = it->second;
        jobs.erase(it);
    }
    CloseHandle(job); /* ends what is left in it */
}

int zvproc_open_null(void)
{
    return _open("NUL", _O_RDWR | _O_BINARY | _O_NOINHERIT);
}

int zvproc_exit_how(intptr_t handle, int *code, int *sig)
{
    DWORD exit_code;
    if (handle <= 0 || !GetExitCodeProcess((HANDLE)handle, &exit_code) || exit_code == STILL_ACTIVE) {
        errno = ECHILD;
        return -1;
    }
    *code = (int)exit_code;
    *sig = 0;
    return 0;
}

int zvproc_wait_exit(intptr_t handle)
{
    if (handle <= 0) {
        errno = EINVAL;
        return -1;
    }
    if (WaitForSingleObject((HANDLE)handle, INFINITE) != WAIT_OBJECT_0) {
        errno = ECHILD;
        return -1;
    }
    return 0;
}
