/* The host console: object_post, object_error and the runtime's own "host: "
   fault lines, handed to a replaceable hook; and the text form of atoms. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "hostrt_internal.h"

enum { FORMAT_BUF = 512 }; /* lines up to this size are formatted without allocating */

static void console_default(void *ctx, int kind, const char *text)
{
    (void)ctx;
    size_t n = strlen(text);
    bool ends = n > 0 && text[n - 1] == '\n';
    /* one fprintf keeps the line whole among threads */
    fprintf(stderr, "%s%s%s", kind == HOSTRT_ERROR ? "error: " : "", text, ends ? "" : "\n");
}

static hostrt_hook<hostrt_console_fn> &console_hook()
{
    static auto *hook = new hostrt_hook<hostrt_console_fn>(console_default);
    return *hook;
}

/* [main thread, not from inside the hook] */
void hostrt_set_console(hostrt_console_fn fn, void *ctx)
{
    console_hook().set(fn, ctx);
}

static hostrt_hook<hostrt_console_object_fn> &object_hook()
{
    static auto *hook = new hostrt_hook<hostrt_console_object_fn>(nullptr);
    return *hook;
}

/* [main thread, not from inside the hook] */
void hostrt_set_console_object_hook(hostrt_console_object_fn fn, void *ctx)
{
    object_hook().set(fn, ctx);
}

/* Hands one formatted line to the hooks. */
static void console_text(t_object *x, int kind, const char *text)
{
    if (kind != HOSTRT_FAULT)
        object_hook().call(x, kind, text);
    console_hook().call(kind, text);
}

/* Formats and hands one line to the hooks; any length. */
static void console_vline(t_object *x, int kind, const char *fmt, va_list ap)
{
    char buf[FORMAT_BUF];
    va_list again;
    va_copy(again, ap);
    int n = vsnprintf(buf, sizeof buf, fmt ? fmt : "", ap);
    if (n < 0) {
        va_end(again);
        return;
    }
    if ((size_t)n < sizeof buf) {
        va_end(again);
        console_text(x, kind, buf);
        return;
    }
    std::string big((size_t)n + 1, '\0');
    vsnprintf(&big[0], big.size(), fmt, again);
    va_end(again);
    console_text(x, kind, big.c_str());
}

/* [any thread] */
void object_post(t_object *x, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    console_vline(x, HOSTRT_POST, fmt, ap);
    va_end(ap);
}

/* [any thread] */
void object_error(t_object *x, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    console_vline(x, HOSTRT_ERROR, fmt, ap);
    va_end(ap);
}

void hostrt_fault(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    console_vline(nullptr, HOSTRT_FAULT, fmt, ap);
    va_end(ap);
}

/* ---- text of atoms --------------------------------------------------------- */

static void append_atom(std::string &out, const t_atom &a)
{
    char num[64];
    switch (a.a_type) {
    case A_FLOAT:
        snprintf(num, sizeof num, "%g", a.a_w.w_float);
        out += num;
        break;
    case A_LONG:
        snprintf(num, sizeof num, "%lld", (long long)a.a_w.w_long);
        out += num;
        break;
    case A_SYM:
        out += a.a_w.w_sym && a.a_w.w_sym->s_name ? a.a_w.w_sym->s_name : "";
        break;
    case A_SEMI:
        out += ';';
        break;
    case A_COMMA:
        out += ',';
        break;
    default: /* no text of its own: shown so that it is noticed */
        snprintf(num, sizeof num, "<type %d>", (int)a.a_type);
        out += num;
        break;
    }
}

/* [any thread] */
size_t hostrt_atoms_text(long ac, const t_atom *av, char *buf, size_t size)
{
    std::string out;
    for (long i = 0; i < ac; i++) {
        if (i)
            out += ' ';
        append_atom(out, av[i]);
    }
    if (size > 0) {
        size_t n = out.size() < size - 1 ? out.size() : size - 1;
        memcpy(buf, out.data(), n);
        buf[n] = '\0';
    }
    return out.size();
}
