/* An engine on another machine: the ssh client's command line, the remote command (a
   POSIX shell script that checks the engine's files, runs the engine on the session's
   streams and ends everything it started when the connection goes), ssh's error
   stream read beside the run, the one report of how an ssh run ended, and the round
   trip of the run's blocks. */
#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

#ifdef _WIN32
#include <io.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

#include "engine.h"
#include "engineremote.h"
#include "zvproc.h"
#include "zvwire.h"

enum {
    KEPT_LINES = 16,      /* of ssh's error stream, for the reports */
    LINE_MAX_BYTES = 512, /* a longer line is kept cut */
    RING_MAX = 4096,      /* frames in flight whose write times are kept */
    RT_EXACT_US = 64,     /* round trips below are counted to the microsecond, */
    RT_STEPS = 64,        /* above in 64 steps an octave */
    RT_OCTAVES = 26,
    RT_BUCKETS = RT_EXACT_US + RT_OCTAVES * RT_STEPS,
    POLL_MS = 100 /* the reader looks for the end this often */
};

struct zv_remote {
    std::string host, dir, sched, label;
    std::vector<std::string> engine_at; /* where the script looks for the engine, in order */
    std::vector<std::string> sched_at;  /* and for the scheduler library */

    /* ssh's error stream */
    int err_fd = -1;
    std::thread *reader = nullptr;
    std::atomic<int> stop{0};
    std::mutex mu; /* guards lines */
    std::deque<std::string> lines;

    /* the round trip [critical section held] */
    int64_t *sent_at = nullptr; /* ns, by frame number modulo cap; 0: a priming frame */
    uint32_t cap = 0;           /* a power of two above the frames in flight; 0: not timed */
    int64_t written = 0, answered = 0;
    uint32_t hist[RT_BUCKETS] = {};
    int64_t rt_count = 0, rt_worst_ns = 0;
    int32_t fifo = 0;
    float engine_sr = 0;
    int warned = 0;
};

zv_remote *zv_remote_new(const char *host, const char *dir, const char *sched_dir)
{
    zv_remote *r = new (std::nothrow) zv_remote;
    if (!r)
        return nullptr;
    try {
        char text[ZV_TEXT_MAX];
        r->host = host;
        r->dir = dir;
        r->label = r->host + ":" + r->dir;
        for (const char *at : {"/bin/zv.exe", "/../../../bin/zv.exe", "/zv.exe"})
            r->engine_at.push_back(r->dir + at);
        std::string sd =
            strcmp(sched_dir, ".") ? std::string(sched_dir) : zv_tilde_derived_scheddir(dir, text);
        for (const char *ext : ZVWIRE_SCHED_EXTENSIONS)
            r->sched_at.push_back(sd + "/zvsched" + ext);
        r->sched = sd + "/zvsched";
    } catch (const std::bad_alloc &) {
        delete r;
        return nullptr;
    }
    return r;
}

void zv_remote_free(zv_remote *r)
{
    if (!r)
        return;
    zv_remote_finish(r);
    free(r->sent_at);
    delete r;
}

const char *zv_remote_sched(const zv_remote *r)
{
    return r->sched.c_str();
}

const char *zv_remote_label(const zv_remote *r)
{
    return r->label.c_str();
}

/* ---- the client and its command line ---------------------------------------- */

static int has_separator(const char *path)
{
#ifdef _WIN32
    return strpbrk(path, "/\\:") != nullptr;
#else
    return strchr(path, '/') != nullptr;
#endif
}

int zv_remote_client(t_object *x, const char *ssh_path, char *program)
{
#ifdef _WIN32
    const char *name = strcmp(ssh_path, ".") ? ssh_path : "ssh.exe";
    if (!strcmp(ssh_path, ".")) {
        const char *root = getenv("SystemRoot"); /* the system's own client */
        snprintf(program, ZV_TEXT_MAX, "%s\\System32\\OpenSSH\\ssh.exe",
                 root ? root : "C:\\Windows");
        if (zvproc_stat(program) == 0)
            return 1;
    }
    const char path_sep = ';';
#else
    const char *name = strcmp(ssh_path, ".") ? ssh_path : "ssh";
    const char path_sep = ':';
#endif
    if (has_separator(name)) {
        snprintf(program, ZV_TEXT_MAX, "%s", name);
        return 1;
    }
    const char *path = getenv("PATH");
    for (const char *p = path ? path : ""; *p;) {
        const char *end = strchr(p, path_sep);
        size_t n = end ? (size_t)(end - p) : strlen(p);
        if (n > 0 && snprintf(program, ZV_TEXT_MAX, "%.*s/%s", (int)n, p, name) < ZV_TEXT_MAX &&
            zvproc_stat(program) == 0)
            return 1;
        p += n + (end ? 1 : 0);
    }
    object_error(x, "zv~: can't find the ssh client %s on the PATH (set @ssh to its path)", name);
    return 0;
}

std::string zv_remote_shell_quote(const std::string &word)
{
    std::string q = "'";
    for (char c : word) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    q += '\'';
    return q;
}

std::string zv_remote_cmdline_quote(const std::string &word, int first)
{
    if (first) /* the program name: quotes group, nothing escapes, and it holds no quote */
        return word.find_first_of(" \t") == std::string::npos && !word.empty() ? word
                                                                               : "\"" + word + "\"";
    if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string::npos)
        return word;
    std::string q = "\"";
    size_t slashes = 0;
    for (char c : word) {
        if (c == '\\') {
            slashes++;
            continue;
        }
        /* backslashes before a quote are doubled and the quote escaped; elsewhere plain */
        q.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
        slashes = 0;
        q += c;
    }
    q.append(2 * slashes, '\\'); /* before the closing quote */
    q += '"';
    return q;
}

/* The remote side, run by /bin/sh with the engine's three places, the scheduler
   library's two and then the engine's words as its arguments. The engine gets the
   session's input by a descriptor of its own (an asynchronous command's input is
   otherwise the null device) and the shell lets go of the streams, so that the
   engine alone holds them. The session's server process, the shell's parent, ends
   when the connection does, whatever the engine is doing: a watcher then ends the
   whole process group, engine and all it started; after an engine that ended by
   itself the shell ends what is left the same way and exits with its status. */
static const char remote_script[] =
    "e=\n"
    "for c in \"$1\" \"$2\" \"$3\"; do if [ -e \"$c\" ]; then e=$c; break; fi; done\n"
    "[ -n \"$e\" ] || exit 121\n"
    "[ -e \"$4\" ] || [ -e \"$5\" ] || exit 122\n"
    "shift 5\n"
    "exec 3<&0\n"
    "\"$e\" \"$@\" <&3 3<&- &\n"
    "z=$!\n"
    "exec 3<&- </dev/null >/dev/null\n"
    "p=$PPID\n"
    "(while kill -0 \"$p\" 2>/dev/null; do sleep 1; done; kill -9 0) </dev/null >/dev/null "
    "2>&1 &\n"
    "wait \"$z\"\n"
    "r=$?\n"
    "trap '' TERM\n"
    "kill -TERM 0 2>/dev/null\n"
    "exit \"$r\"\n";
static_assert(ZV_REMOTE_NO_ENGINE == 121 && ZV_REMOTE_NO_SCHED == 122, "the script's statuses");

std::string zv_remote_command(const zv_remote *r, const std::vector<std::string> &engine_words)
{
    std::string c = "exec /bin/sh -c " + zv_remote_shell_quote(remote_script) + " zv~";
    for (const std::string &at : r->engine_at)
        c += " " + zv_remote_shell_quote(at);
    for (const std::string &at : r->sched_at)
        c += " " + zv_remote_shell_quote(at);
    for (const std::string &w : engine_words)
        c += " " + zv_remote_shell_quote(w);
    return c;
}

void zv_remote_argv(const zv_remote *r, const char *program, char *const *engine_vec, long start_ms,
                    std::vector<std::string> &words, std::vector<char *> &vec)
{
    /* the words the engine would get locally: its vector as the spawn joins and splits it */
    std::string line;
    for (size_t i = 0; engine_vec[i]; i++)
        line += (i ? " " : "") + std::string(engine_vec[i]);
    std::vector<std::string> engine_words = zvproc_split_cmdline(line);
    if (!engine_words.empty())
        engine_words.erase(engine_words.begin()); /* the script runs the engine it found */

    std::vector<std::string> args = {
        program, "-T",                        /* no terminal: the streams stay binary */
        "-e",    "none",                      /* no escape character in the stream */
        "-x",    "-a",                        /* no display or agent forwarded */
        "-o",    "BatchMode=yes",             /* never a prompt: no password, no question */
        "-o",    "StrictHostKeyChecking=yes", /* an unknown host is refused, never added */
        "-o",    "ClearAllForwardings=yes",
        "-o",    "ControlMaster=no",
        "-o",    "ControlPath=none", /* a connection of its own, which ends with the run */
        "-o",    "PermitLocalCommand=no",
    };
    if (start_ms > 0) { /* the start's bound covers the connection: ssh gives up first */
        long s = start_ms * 3 / 4 / 1000;
        args.insert(args.end(), {"-o", "ConnectTimeout=" + std::to_string(s < 1 ? 1 : s)});
    }
    args.insert(args.end(), {"--", r->host, zv_remote_command(r, engine_words)});
    words.clear();
    for (size_t i = 0; i < args.size(); i++)
        words.push_back(zv_remote_cmdline_quote(args[i], i == 0));
    vec.clear();
    for (std::string &w : words)
        vec.push_back(&w[0]);
    vec.push_back(nullptr);
}

/* ---- ssh's error stream ------------------------------------------------------ */

static void keep_line(zv_remote *r, std::string &line)
{
    if (line.empty())
        return;
    std::lock_guard<std::mutex> hold(r->mu);
    r->lines.push_back(line);
    if (r->lines.size() > KEPT_LINES)
        r->lines.pop_front();
    line.clear();
}

static void write_all(int fd, const char *p, size_t n)
{
    while (n > 0) {
#ifdef _WIN32
        int w = _write(fd, p, (unsigned int)n);
#else
        ssize_t w = write(fd, p, n);
#endif
        if (w <= 0)
            return;
        p += w;
        n -= (size_t)w;
    }
}

/* 1 with bytes in buf (*n), 0 at the end of the stream or when stopped with nothing left. */
static int read_some(zv_remote *r, char *buf, size_t size, size_t *n)
{
    for (;;) {
#ifdef _WIN32
        int got = _read(r->err_fd, buf, (unsigned int)size);
#else
        pollfd p = {r->err_fd, POLLIN, 0};
        int ready = poll(&p, 1, r->stop.load() ? 0 : POLL_MS);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            if (r->stop.load())
                return 0;
            continue;
        }
        ssize_t got = read(r->err_fd, buf, size);
        if (got < 0 && errno == EINTR)
            continue;
#endif
        if (got <= 0)
            return 0;
        *n = (size_t)got;
        return 1;
    }
}

static void read_errors(zv_remote *r)
{
    char buf[1024];
    std::string line;
    size_t n;
    while (read_some(r, buf, sizeof buf, &n)) {
        write_all(2, buf, n);
        for (size_t i = 0; i < n; i++) {
            if (buf[i] == '\n' || buf[i] == '\r')
                keep_line(r, line);
            else if (line.size() < LINE_MAX_BYTES)
                line += buf[i];
        }
    }
    keep_line(r, line);
}

int zv_remote_listen(zv_remote *r, int fd)
{
    r->err_fd = fd;
    try {
        r->reader = new std::thread(read_errors, r);
    } catch (const std::exception &) {
        zvproc_close(fd);
        r->err_fd = -1;
        return 0;
    }
    return 1;
}

void zv_remote_finish(zv_remote *r)
{
    if (r->reader) {
        r->stop.store(1);
        r->reader->join();
        delete r->reader;
        r->reader = nullptr;
    }
    if (r->err_fd >= 0)
        zvproc_close(r->err_fd);
    r->err_fd = -1;
}

/* ---- the report of how a run ended ------------------------------------------- */

/* ssh's failures as it words them, each with what a user is told. */
typedef struct ssh_failure {
    const char *said; /* a text in ssh's line */
    const char *report;
} ssh_failure;

static const ssh_failure ssh_failures[] = {
    {"REMOTE HOST IDENTIFICATION HAS CHANGED",
     "zv~: ssh: the host key of %s has changed since it was recorded in known_hosts (%s)"},
    {"host key is known", "zv~: ssh: %s is not a known host: its key is not in known_hosts, and "
                          "an unknown host is refused (connect once with ssh by hand and check "
                          "the key) (%s)"},
    {"Host key verification failed", "zv~: ssh: %s is not a known host: its key is not in "
                                     "known_hosts, and an unknown host is refused (connect once "
                                     "with ssh by hand and check the key) (%s)"},
    {"Permission denied", "zv~: ssh: %s refused the login: it accepts none of your keys, and no "
                          "password can be asked (a key without a passphrase, or one in a "
                          "running agent, is needed) (%s)"},
    {"Could not resolve hostname", "zv~: ssh: can't find the machine %s (%s)"},
    {"Name or service not known", "zv~: ssh: can't find the machine %s (%s)"},
    {"Connection refused", "zv~: ssh: %s refused the connection: no ssh server there (%s)"},
    {"timed out", "zv~: ssh: can't reach %s (%s)"},
    {"No route to host", "zv~: ssh: can't reach %s (%s)"},
    {"Network is unreachable", "zv~: ssh: can't reach %s (%s)"},
    {"closed by", "zv~: ssh: the connection to %s was lost (%s)"},
    {"Connection reset", "zv~: ssh: the connection to %s was lost (%s)"},
    {"Broken pipe", "zv~: ssh: the connection to %s was lost (%s)"},
    {"not responding", "zv~: ssh: the connection to %s was lost (%s)"},
    {"Connection closed", "zv~: ssh: the connection to %s was lost (%s)"},
};

static void report_missing(zv_remote *r, t_object *x, const std::vector<std::string> &at,
                           const char *what)
{
    std::string list;
    for (const std::string &a : at)
        list += (list.empty() ? "" : ", ") + a;
    object_error(x, "zv~: can't stat %s on %s", at.back().c_str(), r->host.c_str());
    object_post(x, "zv~: looked for %s at %s on %s", what, list.c_str(), r->host.c_str());
}

void zv_remote_explain(zv_remote *r, t_object *x, int code, int sig)
{
    std::deque<std::string> lines;
    {
        std::lock_guard<std::mutex> hold(r->mu);
        lines = r->lines;
    }
    const char *host = r->host.c_str();
    if (sig) {
        object_error(x, "zv~: ssh to %s ended by signal %d", host, sig);
    } else if (code == ZV_REMOTE_NO_ENGINE) {
        report_missing(r, x, r->engine_at, "the engine");
    } else if (code == ZV_REMOTE_NO_SCHED) {
        report_missing(r, x, r->sched_at, "the scheduler library");
    } else if (code == ZV_REMOTE_SSH_FAILED) {
        /* the first failure ssh names, from its first line on */
        for (const std::string &line : lines)
            for (const ssh_failure &f : ssh_failures)
                if (line.find(f.said) != std::string::npos) {
                    object_error(x, f.report, host, line.c_str());
                    return;
                }
        if (lines.empty())
            object_error(x, "zv~: ssh to %s failed (status 255)", host);
        else
            object_error(x, "zv~: ssh to %s failed (%s)", host, lines.back().c_str());
    } else {
        object_post(x, "zv~: engine on %s exited with status %d", host, code);
    }
}

/* ---- the round trip ------------------------------------------------------------ */

static int64_t now_ns(void)
{
    return (int64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

static int bucket_of(int64_t ns)
{
    int64_t us = ns / 1000;
    if (us < RT_EXACT_US)
        return (int)(us < 0 ? 0 : us);
    int octave = 0; /* us in [64 << octave, 128 << octave) */
    while (octave < RT_OCTAVES - 1 && us >= ((int64_t)2 * RT_EXACT_US << octave))
        octave++;
    int64_t step = (us - ((int64_t)RT_EXACT_US << octave)) >> octave;
    if (step >= RT_STEPS)
        step = RT_STEPS - 1;
    return RT_EXACT_US + octave * RT_STEPS + (int)step;
}

/* The middle of a bucket, ns. */
static double bucket_ns(int b)
{
    if (b < RT_EXACT_US)
        return (b + 0.5) * 1000.0;
    int octave = (b - RT_EXACT_US) / RT_STEPS, step = (b - RT_EXACT_US) % RT_STEPS;
    return ((double)((int64_t)RT_EXACT_US << octave) + (step + 0.5) * (double)(1 << octave)) *
           1000.0;
}

void zv_remote_run_begins(zv_remote *r, int32_t primed, float engine_sr)
{
    r->fifo = primed;
    r->engine_sr = engine_sr;
    r->written = primed; /* their answers come first and have no round trip */
    r->answered = 0;
    uint32_t cap = 1;
    while (cap < (uint32_t)primed + 2 && cap <= RING_MAX)
        cap *= 2;
    free(r->sent_at);
    r->sent_at = cap <= RING_MAX ? (int64_t *)calloc(cap, sizeof(int64_t)) : nullptr;
    r->cap = r->sent_at ? cap : 0;
}

void zv_remote_sent(zv_remote *r)
{
    if (r->cap)
        r->sent_at[(uint64_t)r->written & (r->cap - 1)] = now_ns();
    r->written++;
}

void zv_remote_answered(zv_remote *r, t_object *x)
{
    int64_t frame = r->answered++;
    if (!r->cap || frame >= r->written)
        return;
    int64_t *slot = &r->sent_at[(uint64_t)frame & (r->cap - 1)];
    if (!*slot)
        return;
    int64_t rt = now_ns() - *slot;
    *slot = 0;
    r->hist[bucket_of(rt)]++;
    r->rt_count++;
    if (rt > r->rt_worst_ns)
        r->rt_worst_ns = rt;
    if (r->warned || r->engine_sr <= 0)
        return;
    /* late once the answer was due half a block after the fifo's time */
    double block_ns = ZV_BLOCK * 1e9 / r->engine_sr;
    if ((double)rt <= ((double)r->fifo + 0.5) * block_ns)
        return;
    r->warned = 1;
    object_post(x,
                "zv~: warning: a round trip to %s took %.3f ms, longer than fifo %d covers (%.3f "
                "ms at %g Hz): fifo %d would cover it",
                r->host.c_str(), (double)rt / 1e6, (int)r->fifo, r->fifo * block_ns / 1e6,
                (double)r->engine_sr, (int)ceil((double)rt / block_ns));
}

void zv_remote_figures_of(const zv_remote *r, zv_remote_figures *f)
{
    snprintf(f->host, sizeof f->host, "%s", r->host.c_str());
    f->blocks = r->rt_count;
    f->worst_ns = (double)r->rt_worst_ns;
    f->fifo = r->fifo;
    f->engine_sr = r->engine_sr;
    int64_t half = (r->rt_count + 1) / 2, seen = 0;
    int b = 0;
    for (; b < RT_BUCKETS - 1; b++) {
        seen += r->hist[b];
        if (seen >= half)
            break;
    }
    f->median_ns = r->rt_count ? bucket_ns(b) : 0;
}

void zv_remote_status(const zv_remote_figures *f, char *text, size_t size)
{
    size_t len = strlen(text);
    if (len + 1 >= size)
        return;
    if (f->blocks == 0) {
        snprintf(text + len, size - len,
                 "\n  ssh %s: round trip per block since the start: no block yet", f->host);
        return;
    }
    double block_ms = f->engine_sr > 0 ? ZV_BLOCK * 1e3 / f->engine_sr : 0;
    snprintf(text + len, size - len,
             "\n  ssh %s: round trip per block since the start: median %.3f ms, worst %.3f ms "
             "(%lld blocks); fifo %d covers %.3f ms",
             f->host, f->median_ns / 1e6, f->worst_ns / 1e6, (long long)f->blocks, (int)f->fifo,
             f->fifo * block_ms);
}
