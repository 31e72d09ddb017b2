/* Event lines through a private duplicate of standard output, the console and outlet
   hooks that produce them, and zvhost's messages on standard error. */
#include "output.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>

#include <atomic>
#include <mutex>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

/* The console texts and atom lists of most events fit here. */
constexpr size_t TEXT_GUESS = 1024;

static int out_fd = -1;               /* the duplicate of descriptor 1; -1 drops lines */
static std::mutex out_lock;           /* one line at a time */
static std::atomic<long> fault_lines; /* "host: ..." lines printed */
static std::mutex keep_lock;          /* guards the two below */
static const char *keep_prefix;       /* posts that begin with it go to *kept */
static std::string *kept;             /* null: every post is printed */

void output_open(void)
{
#ifdef _WIN32
    out_fd = _dup(1);
    if (out_fd >= 0)
        _setmode(out_fd, _O_BINARY); /* "\n" stays "\n" */
#else
    out_fd = dup(1);
#endif
}

void output_close(void)
{
    std::lock_guard<std::mutex> hold(out_lock);
    if (out_fd >= 0) {
#ifdef _WIN32
        _close(out_fd);
#else
        close(out_fd);
#endif
    }
    out_fd = -1;
}

/* Writes all of buf, resuming after partial writes and interruptions. */
static void write_all(const char *buf, size_t n)
{
    while (n > 0) {
#ifdef _WIN32
        int w = _write(out_fd, buf, (unsigned)n);
#else
        ssize_t w = write(out_fd, buf, n);
#endif
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return; /* standard output is gone: the line is lost, nothing else to do */
        buf += w;
        n -= (size_t)w;
    }
}

void output_line(const std::string &text)
{
    std::string line = text + '\n';
    std::lock_guard<std::mutex> hold(out_lock);
    if (out_fd >= 0)
        write_all(line.data(), line.size());
}

std::string output_atoms(long ac, const t_atom *av)
{
    char guess[TEXT_GUESS];
    size_t n = hostrt_atoms_text(ac, av, guess, sizeof guess);
    if (n < sizeof guess)
        return std::string(guess, n);
    std::string text(n + 1, '\0');
    hostrt_atoms_text(ac, av, &text[0], text.size());
    text.resize(n);
    return text;
}

/* One trailing line end of a console text is dropped. */
static std::string without_line_end(const char *text)
{
    std::string t = text ? text : "";
    if (!t.empty() && t.back() == '\n')
        t.pop_back();
    return t;
}

/* [any thread] */
static void console_line(void *, int kind, const char *text)
{
    switch (kind) {
    case HOSTRT_POST: {
        std::unique_lock<std::mutex> hold(keep_lock);
        std::string t = without_line_end(text);
        if (kept && t.rfind(keep_prefix, 0) == 0) {
            *kept += t + '\n';
            break;
        }
        hold.unlock();
        output_line("post: " + t);
        break;
    }
    case HOSTRT_ERROR:
        output_line("error: " + without_line_end(text));
        break;
    default: /* HOSTRT_FAULT: the runtime's text already begins "host: " */
        fault_lines++;
        output_line(without_line_end(text));
        break;
    }
}

/* [the thread that called the outlet] */
static void outlet_line(void *, t_object *, int, int kind, t_symbol *sel, long ac, const t_atom *av)
{
    std::string line;
    switch (kind) {
    case HOSTRT_OUT_FLOAT:
        line = "out: float " + output_atoms(ac, av);
        break;
    case HOSTRT_OUT_LIST:
        line = "out: list";
        break;
    default:
        line = std::string("out: anything ") + (sel ? sel->s_name : "");
        break;
    }
    if (kind != HOSTRT_OUT_FLOAT && ac > 0)
        line += ' ' + output_atoms(ac, av);
    output_line(line);
}

/* A getNAME answer, as the host would send it out of a dump outlet: "attr: NAME VALUES".
   [the thread that sent getNAME] */
static void dump_line(void *, t_object *, t_symbol *name, long ac, const t_atom *av)
{
    std::string line = std::string("attr: ") + name->s_name;
    if (ac > 0)
        line += ' ' + output_atoms(ac, av);
    output_line(line);
}

void output_install_hooks(void)
{
    hostrt_set_console(console_line, nullptr);
    hostrt_set_outlet_hook(outlet_line, nullptr);
    hostrt_set_dump_hook(dump_line, nullptr);
}

void output_keep_posts(const char *prefix, std::string *into)
{
    std::lock_guard<std::mutex> hold(keep_lock);
    keep_prefix = prefix;
    kept = into;
}

void output_outlets(t_object *x)
{
    int n = hostrt_object_outlets(x, nullptr, 0);
    std::vector<int> signal((size_t)n);
    n = hostrt_object_outlets(x, signal.data(), n);
    std::string line = "outlets:";
    for (int p = 0; p < n; p++)
        line += signal[(size_t)p] == 2 ? " multichannelsignal"
                : signal[(size_t)p]    ? " signal"
                                       : " message";
    output_line(line);
}

long output_faults(void)
{
    return fault_lines.load();
}

void output_error(long line, const char *fmt, ...)
{
    char guess[TEXT_GUESS];
    va_list ap, again;
    va_start(ap, fmt);
    va_copy(again, ap);
    int n = vsnprintf(guess, sizeof guess, fmt, ap);
    va_end(ap);
    std::string msg = guess;
    if (n >= (int)sizeof guess) { /* a long word quoted in the message */
        msg.assign((size_t)n + 1, '\0');
        vsnprintf(&msg[0], msg.size(), fmt, again);
        msg.resize((size_t)n);
    }
    va_end(again);
    /* one call, so that other writers of stderr do not split the message */
    if (line > 0)
        fprintf(stderr, "zvhost: %ld: %s\n", line, msg.c_str());
    else
        fprintf(stderr, "zvhost: %s\n", msg.c_str());
}
