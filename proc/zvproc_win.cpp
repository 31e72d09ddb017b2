/* The process layer's own additions on Windows, where the C runtime supplies the
   pipe, descriptor, spawn and wait calls themselves. */
#include "zvproc.h"

#include <errno.h>
#include <windows.h>

enum { KILLED_EXIT_CODE = 137 }; /* what _cwait reports for a killed engine, as on POSIX */

/* An anonymous pipe's buffer is only a hint to the system there: report unknown. */
int zvproc_pipe_size(int fd)
{
    (void)fd;
    return -1;
}

/* The handle _spawnv returned is the process handle itself. */
int zvproc_kill(intptr_t handle)
{
    if (handle <= 0) {
        errno = EINVAL;
        return -1;
    }
    if (!TerminateProcess((HANDLE)handle, KILLED_EXIT_CODE)) {
        errno = EACCES;
        return -1;
    }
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
