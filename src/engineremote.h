/* An engine on another machine (engineremote.cpp): the local ssh client in batch mode
   runs it there with the engine's own words, each quoted for the remote shell; a
   small script on that side checks the engine's files and ends the engine when the
   connection goes. This header is what the launch, the close, the exchange and the
   status use of it. */
#ifndef ZV_ENGINEREMOTE_H
#define ZV_ENGINEREMOTE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "zv_tilde.h"

/* Exit statuses of the remote script for files it did not find. */
constexpr int ZV_REMOTE_NO_ENGINE = 121;
constexpr int ZV_REMOTE_NO_SCHED = 122;
constexpr int ZV_REMOTE_SSH_FAILED = 255; /* ssh's own status for its own failures */

/* One remote run: what its reports name, ssh's error stream and the round-trip
   figures. Made by the start, ended by the close (zv_remote_finish), freed by the
   next start or the destructor, so that "zv~ status" still shows the last run. */
struct zv_remote;

/* A run for host with the engine directory dir there and the scheduler directory
   sched_dir there ("." derives it from dir, as a local start does). Null when no
   memory could be had. [any thread] */
zv_remote *zv_remote_new(const char *host, const char *dir, const char *sched_dir);
/* Counterpart of zv_remote_new; r may be null. The run is finished. [any thread] */
void zv_remote_free(zv_remote *r);

/* The remote scheduler library's path as the engine's "-schedlib" takes it (without
   an extension). [any thread] */
const char *zv_remote_sched(const zv_remote *r);
/* "HOST:DIR", the run's engine as the status names it. [any thread] */
const char *zv_remote_label(const zv_remote *r);

/* The ssh client a start runs: ssh_path when it holds a separator, else that name
   (default "ssh"; on Windows the system's %SystemRoot%\System32\OpenSSH\ssh.exe) found
   on the PATH. 1 with the path in program (ZV_TEXT_MAX bytes); 0 after the report.
   [any thread but the audio thread] */
int zv_remote_client(t_object *x, const char *ssh_path, char *program);

/* The argument vector of the ssh run, for the engine's own vector engine_vec (its
   entries as the spawn joins and splits them): ssh's options (batch mode, strict
   host keys, no terminal, no escape character, no forwarding, no shared connection,
   a connection bound from start_ms), then the host and the remote command. Each
   entry is quoted so that the spawn's splitting gives it back whole. The strings
   live in words until the caller drops it; vec points into them. [any thread] */
void zv_remote_argv(const zv_remote *r, const char *program, char *const *engine_vec, long start_ms,
                    std::vector<std::string> &words, std::vector<char *> &vec);

/* The remote command for the engine's words (argv[0] aside) as one text for the
   remote shell: the checking script and every word quoted, so that no word can
   change what the command does. [any thread] */
std::string zv_remote_command(const zv_remote *r, const std::vector<std::string> &engine_words);
/* word in single quotes for a POSIX shell: a quote inside becomes '\''. [any thread] */
std::string zv_remote_shell_quote(const std::string &word);
/* word as one argument of a command line split by the Windows rules (the program
   name's rule when first is set). [any thread] */
std::string zv_remote_cmdline_quote(const std::string &word, int first);

/* Starts reading ssh's error stream from fd, which r then owns: every line goes on to
   the host's standard error, as a local engine's does, and the last ones are kept
   for the reports. 0 when no thread could be had (fd is then closed). [any thread] */
int zv_remote_listen(zv_remote *r, int fd);
/* Once ssh has ended: reads what is left of its error stream and closes it.
   Harmless twice. [any thread] */
void zv_remote_finish(zv_remote *r);
/* The one report of how an ssh run that ended by itself ended (code and sig as
   zvproc_exit_how gives them): a file missing on the remote side, ssh's own failure
   in plain words (with ssh's line), or the remote engine's exit status. Call it after
   zv_remote_finish. [any thread] */
void zv_remote_explain(zv_remote *r, t_object *x, int code, int sig);

/* The round trip of the run's blocks, under the critical section: a run begins with
   primed frames written and its engine's rate; each frame written and each answer
   read is counted, and an answer's round trip is the time since its frame was
   written (priming frames have none). One warning a run, from the reading thread,
   when a round trip is longer than the fifo covers. run_begins: [the starting thread,
   critical section held]; sent, answered: [audio thread, critical section held] */
void zv_remote_run_begins(zv_remote *r, int32_t primed, float engine_sr);
void zv_remote_sent(zv_remote *r);
void zv_remote_answered(zv_remote *r, t_object *x);
/* The run's figures as the status reports them. */
typedef struct zv_remote_figures {
    char host[256]; /* cut when longer */
    int64_t blocks; /* answers with a round trip */
    double median_ns, worst_ns;
    int32_t fifo;
    float engine_sr; /* Hz */
} zv_remote_figures;
/* A copy of the run's figures. [critical section held] */
void zv_remote_figures_of(const zv_remote *r, zv_remote_figures *f);
/* The status's line on a run, appended to text (size bytes, NUL-terminated). [any thread] */
void zv_remote_status(const zv_remote_figures *f, char *text, size_t size);

#endif
