/* The process layer: pipes, descriptor duplication, spawning and waiting, under
   names of its own with the effects of the Windows C runtime's calls of the same
   stem (zvproc_pipe is _pipe, ...): on Windows zvproc_win.cpp hands them to the
   runtime, all but the spawn and the file status, which it makes with the system's
   wide-character calls; elsewhere zvproc.cpp provides them on top of POSIX. Ending a
   child and waiting for its end without reaping it are this layer's own, on both. */
#ifndef ZVPROC_H
#define ZVPROC_H

#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <fcntl.h>
#include <process.h>

#define ZVPROC_O_BINARY _O_BINARY
#define ZVPROC_O_NOINHERIT _O_NOINHERIT
#define ZVPROC_P_NOWAIT _P_NOWAIT
#define ZVPROC_WAIT_CHILD _WAIT_CHILD
#else
/* the runtime's values, so that a mode means the same on both */
#define ZVPROC_O_BINARY 0x8000  /* untranslated mode; every POSIX descriptor is */
#define ZVPROC_O_NOINHERIT 0x80 /* the descriptors do not reach a spawned program */
#define ZVPROC_P_NOWAIT 1       /* zvproc_spawnv_once returns at once with the child's handle */
#define ZVPROC_WAIT_CHILD 0     /* zvproc_cwait waits for the child itself */
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Creates an anonymous pipe: fds[0] the read end, fds[1] the write end, holding at
   least size bytes as far as the system allows (on POSIX never less than 65536;
   zvproc_pipe_size tells what it gave). textmode: ZVPROC_O_BINARY, and
   ZVPROC_O_NOINHERIT for ends that do not reach a spawned program. Returns 0, or -1
   with errno. [any thread] */
int zvproc_pipe(int *fds, unsigned int size, int textmode);

/* A new descriptor on the same file; it does not reach a spawned program.
   Returns it, or -1 with errno. [any thread] */
int zvproc_dup(int fd);

/* Makes fd2 refer to the file of fd1, closing fd2 first if open; fd2 then reaches a
   spawned program. Returns 0, or -1 with errno. [any thread] */
int zvproc_dup2(int fd1, int fd2);

/* Returns 0, or -1 with errno. [any thread] */
int zvproc_close(int fd);

/* Starts program (mode ZVPROC_P_NOWAIT only) with the command line made of argv's
   entries joined by single spaces, split again as a Windows program splits its
   command line. On POSIX the child inherits descriptors 0, 1, 2 and any others not
   marked otherwise, and leads a process group of its own (see zvproc_adopt). On
   Windows it gets descriptors 0 and 1 in their modes and 2 translated, as its
   standard streams, and no other handle; program and argv are UTF-8 there (text
   that is no UTF-8 is read in the ANSI code page), and the child is detached from
   any console, so that a host without a console of its own opens no console window
   at each start. Returns the child's handle for zvproc_cwait, or -1 with errno (a
   missing or non-executable program fails here). One try: the module spawns with
   zvproc_spawnv. [any thread] */
intptr_t zvproc_spawnv_once(int mode, const char *program, const char *const *argv);

/* Waits until a spawned child has ended and reaps it; *status (if not null) gets its
   exit code, on POSIX 128 + the signal number that ended it. action is
   ZVPROC_WAIT_CHILD. Returns handle, or -1 with errno. [any thread] */
intptr_t zvproc_cwait(int *status, intptr_t handle, int action);

/* A buffered stream on fd, which the stream then owns. [any thread] */
FILE *zvproc_fdopen(int fd, const char *mode);

/* The file status call, for whether path names something: 0 when it does, -1 with
   errno when not. On Windows path is UTF-8, as the host hands paths (text that is
   no UTF-8 is read in the ANSI code page), and the system is asked in wide
   characters, so that a folder outside the ANSI code page is found. [any thread] */
int zvproc_stat(const char *path);

#ifndef _WIN32
/* Test hook: the next zvproc_pipe, zvproc_spawnv_once or zvproc_dup call after
   `after` successful ones fails with errno err, creating nothing; err 0 cancels a
   pending failure. [any thread] */
enum { ZVPROC_PIPE = 1, ZVPROC_SPAWN = 2, ZVPROC_DUP = 3 };
void zvproc_fail_next(int which, int err, int after);
#endif

/* The capacity of the pipe behind fd in bytes, or -1 when the system cannot tell.
   [any thread] */
int zvproc_pipe_size(int fd);

/* zvproc_spawnv_once, tried again (at most ZVPROC_SPAWN_TRIES times in all) when
   the system created the child but lost it before any of its code ran, or failed
   for a reason no errno names (EINVAL from the system): Wine's CreateProcess does
   both now and then under load. Any other failure is returned at once, with its
   errno. [any thread] */
enum { ZVPROC_SPAWN_TRIES = 3 };
intptr_t zvproc_spawnv(int mode, const char *program, const char *const *argv);

/* Makes a spawned child the head of a process tree of its own, which
   zvproc_kill and zvproc_release end whole: whatever the child starts belongs to it.
   Call it right after the spawn. On POSIX the spawn has already given the child a
   process group of its own; on Windows the child is put in a job object that ends
   every process in it when closed. Returns 0, or -1 with errno (the child then
   still runs, and is ended alone). [any thread] */
int zvproc_adopt(intptr_t handle);

/* Ends a spawned child at once, whatever it is doing, with every process it
   started (SIGKILL to its process group; on Windows its job object is terminated,
   or the process alone when it has none). It must still be reaped with
   zvproc_cwait, and only a handle not yet reaped may be given. Returns 0, or -1 with errno.
   [any thread] */
int zvproc_kill(intptr_t handle);

/* Once the child has ended (zvproc_wait_exit) and before it is reaped: ends what is
   left of its process tree and releases the tree. [any thread] */
void zvproc_release(intptr_t handle);

/* A new descriptor on the null device, for holding a descriptor number that must
   not be taken by anything else for a while; it does not reach a spawned program.
   Returns it, or -1 with errno. [any thread] */
int zvproc_open_null(void);

/* How a spawned child that has ended (zvproc_wait_exit) and is not yet reaped
   ended: *code gets its exit code and *sig 0, or *code -1 and *sig the signal that
   ended it (POSIX only). Returns 0, or -1 with errno when it has not ended.
   [any thread] */
int zvproc_exit_how(intptr_t handle, int *code, int *sig);
/* The system's process id of a spawned child not yet reaped, for reports; -1
   when it cannot be told. [any thread] */
long zvproc_pid(intptr_t handle);

/* Waits until a spawned child has ended without reaping it, so that its handle
   stays valid (for zvproc_kill meanwhile) until zvproc_cwait, which then returns at
   once.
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
