/* The engine's command line: its thirteen fixed entries, the extra words of
   "start", and the quoting that keeps a path or a word with a space one argument. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "engine.h"

enum { SYMBOL_ARG_MAX = ZV_TEXT_MAX - 3 }; /* leaves room for two quotes and the terminator */

static int needs_quotes(const char *text)
{
    return strchr(text, ' ') && text[0] != '"' && text[0] != '\'';
}

/* A path into to, quoted when it holds a space, unless the quoted form would not fit. */
static void quoted_path(char *to, const char *path)
{
    if (needs_quotes(path)) {
        int n = snprintf(to, ZV_TEXT_MAX, "\"%s\"", path);
        if (n >= 0 && n < ZV_TEXT_MAX)
            return;
    }
    snprintf(to, ZV_TEXT_MAX, "%s", path);
}

/* The command-line text of one extra argument, in text (ZV_TEXT_MAX bytes); 0 for
   an atom that has none. */
static int extra_arg_text(const t_atom *a, char *text)
{
    if (a->a_type == A_SYM) {
        const char *name = a->a_w.w_sym->s_name;
        if (name[0] == ':')
            name++;
        snprintf(text, SYMBOL_ARG_MAX + 1, "%s", name);
    } else if (a->a_type == A_LONG) {
        snprintf(text, ZV_TEXT_MAX, "%lld", (long long)a->a_w.w_long); /* the whole value */
    } else if (a->a_type == A_FLOAT) {
        snprintf(text, ZV_TEXT_MAX, "%f", (double)(float)a->a_w.w_float);
    } else {
        return 0;
    }
    if (needs_quotes(text)) {
        /* only a symbol can hold a space, and it was cut to leave room for the quotes */
        size_t n = strlen(text);
        memmove(text + 1, text, n);
        text[0] = '"';
        text[n + 1] = '"';
        text[n + 2] = 0;
    }
    return 1;
}

int zv_tilde_extra_count(t_object *x, int argc)
{
    if (argc <= ZV_MAX_EXTRA_ARGS)
        return argc;
    object_post(x, "zv~: args truncated to %d items", ZV_MAX_EXTRA_ARGS);
    return ZV_MAX_EXTRA_ARGS;
}

int zv_tilde_cmdline_make(zv_engine_cmdline *c, const zv_engine_files *f, const zv_start_args *a,
                          int binary, int nextra)
{
    c->nextra = 0;
    quoted_path(c->engine, f->program);
    quoted_path(c->sched, f->sched);
    /* unlike a path, a "-path" value too long for its quotes is cut */
    snprintf(c->path, ZV_TEXT_MAX, needs_quotes(a->path) ? "\"%s\"" : "%s", a->path);
    snprintf(c->in_text, sizeof c->in_text, "%d", a->n_in_sig);
    snprintf(c->out_text, sizeof c->out_text, "%d", a->n_out_sig);
    snprintf(c->sr_text, sizeof c->sr_text, "%f", (double)a->sample_rate);

    char **vec = c->vec;
    vec[0] = c->engine;
    vec[1] = (char *)"-schedlib";
    vec[2] = c->sched;
    vec[3] = (char *)"-extraflags";
    vec[4] = (char *)(binary ? "b" : "a");
    vec[5] = (char *)"-path";
    vec[6] = c->path;
    vec[7] = (char *)"-inchannels";
    vec[8] = c->in_text;
    vec[9] = (char *)"-outchannels";
    vec[10] = c->out_text;
    vec[11] = (char *)"-r";
    vec[12] = c->sr_text;
    vec[ZV_FIXED_ARGS] = NULL;
    for (int i = 0; i < nextra; i++) {
        if (!extra_arg_text(&a->argv[i], c->word))
            continue; /* only symbols and numbers make command-line words */
        size_t size = strlen(c->word) + 1;
        char *copy = (char *)malloc(size);
        if (!copy)
            return 0;
        memcpy(copy, c->word, size);
        vec[ZV_FIXED_ARGS + c->nextra++] = copy;
        vec[ZV_FIXED_ARGS + c->nextra] = NULL;
    }
    return 1;
}

void zv_tilde_cmdline_free(zv_engine_cmdline *c)
{
    for (int i = 0; i < c->nextra; i++)
        free(c->vec[ZV_FIXED_ARGS + i]);
    c->nextra = 0;
}
