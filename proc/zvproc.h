/* The process layer: pipes, descriptor duplication, spawning and waiting with the
   names and effects of the Windows C runtime. Windows supplies them itself; elsewhere
   zvproc.cpp provides them on top of POSIX. Ending a child and waiting for its end
   without reaping it are this layer's own, on both. */
#ifndef ZVPROC_H
#define ZVPROC_H

#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#else

#define _O_BINARY 0x8000    /* untranslated mode; every POSIX descriptor is */
#define _O_NOINHERIT 0x80   /* the descriptors do not reach a spawned program */
#define _P_NOWAIT 1         /* _spawnv returns at once with the child's handle */
#define _WAIT_CHILD 0       /* _cwait waits for the child itself */

#ifdef __cplusplus
extern "C" {
#endif

/* Creates an anonymous pipe: fds[0] the read end, fds[1] the write end, holding at
   least size bytes (never less than 65536) as far as the system allows; check
   zvproc_pipe_size for what it gave. Returns 0, or -1 with errno. [any thread] */
int _pipe(int *fds, unsigned int size, int textmode);

/* A new descriptor on the same file; it does not reach a spawned program.
   Returns it, or -1 with errno. [any thread] */
int _dup(int fd);

/* Makes fd2 refer to the file of fd1, closing fd2 first if open; fd2 then reaches a
   spawned program. Returns 0, or -1 with errno. [any thread] */
int _dup2(int fd1, int fd2);

/* Returns 0, or -1 with errno. [any thread] */
int _close(int fd);

/* Starts program (mode _P_NOWAIT only) with the command line made of argv's entries
   joined by single spaces, split again as a Windows program splits its command line;
   the child inherits descriptors 0, 1, 2 and any others not marked otherwise, and
   leads a process group of its own (see zvproc_adopt). Returns
   the child's handle for _cwait, or -1 with errno (a missing or non-executable
   program fails here). [any thread] */
intptr_t _spawnv(int mode, const char *program, const char *const *argv);

/* Waits until the child of _spawnv has ended and reaps it; *status (if not null) gets
   its exit code, or 128 + the signal number that ended it. action is not used.
   Returns handle, or -1 with errno. [any thread] */
intptr_t _cwait(int *status, intptr_t handle, int action);

/* A buffered stream on fd, which the stream then owns. [any thread] */
FILE *_fdopen(int fd, const char *mode);

/* Test hook: the next _pipe, _spawnv or _dup call after `after` successful ones fails
   with errno err, creating nothing; err 0 cancels a pending failure. [any thread] */
enum { ZVPROC_PIPE = 1, ZVPROC_SPAWN = 2, ZVPROC_DUP = 3 };
void zvproc_fail_next(int which, int err, int after);

#ifdef __cplusplus
}
#endif

#endif /* _WIN32 */

#ifdef __cplusplus
extern "C" {
#endif

/* The capacity of the pipe behind fd in bytes, or -1 when the system cannot tell.
   [any thread] */
int zvproc_pipe_size(int fd);

/* _spawnv, tried again (at most ZVPROC_SPAWN_TRIES times in all) when the system
   created the child but lost it before any of its code ran: Wine's CreateProcess
   does that now and then under load. Any other failure is returned at once, with
   _spawnv's errno. [any thread] */
enum { ZVPROC_SPAWN_TRIES = 3 };
intptr_t zvproc_spawnv(int mode, const char *program, const char *const *argv);

/* Makes a child of _spawnv the head of a process tree of its own, which
   zvproc_kill and zvproc_release end whole: whatever the child starts belongs to it.
   Call it right after the spawn. On POSIX the spawn has already given the child a
   process group of its own; on Windows the child is put in a job object that ends
   every process in it when closed. Returns 0, or -1 with errno (the child then
   still runs, and is ended alone). [any thread] */
int zvproc_adopt(intptr_t handle);

/* Ends a child of _spawnv at once, whatever it is doing, with every process it
   started (SIGKILL to its process group; on Windows its job object is terminated,
   or the process alone when it has none). It must still be reaped with _cwait, and
   only a handle not yet reaped may be given. Returns 0, or -1 with errno.
   [any thread] */
int zvproc_kill(intptr_t handle);

/* Once the child has ended (zvproc_wait_exit) and before it is reaped: ends what is
   left of its process tree and releases the tree. [any thread] */
void zvproc_release(intptr_t handle);

/* A new descriptor on the null device, for holding a descriptor number that must
   not be taken by anything else for a while; it does not reach a spawned program.
   Returns it, or -1 with errno. [any thread] */
int zvproc_open_null(void);

/* How a child of _spawnv that has ended (zvproc_wait_exit) and is not yet reaped
   ended: *code gets its exit code and *sig 0, or *code -1 and *sig the signal that
   ended it (POSIX only). Returns 0, or -1 with errno when it has not ended.
   [any thread] */
int zvproc_exit_how(intptr_t handle, int *code, int *sig);
/* The system's process id of a child of _spawnv not yet reaped, for reports; -1
   when it cannot be told. [any thread] */
long zvproc_pid(intptr_t handle);

/* Waits until a child of _spawnv has ended without reaping it, so that its handle
   stays valid (for zvproc_kill meanwhile) until _cwait, which then returns at once.
   Returns 0, or -1 with errno. [any thread] */
int zvproc_wait_exit(intptr_t handle);

#ifdef __cplusplus
}

#include <string>
#include <vector>

/* Splits a command line into arguments as the Windows C runtime does for a program's
   main: the first by the program-name rule, the rest with quotes and backslashes.
   [any thread] */
std::vector<std::string> zvproc_split_cmdline(const std::string &line);
#endif

#endif /* ZVPROC_H */
