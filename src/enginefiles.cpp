/* Finding the files a start runs: the engine program under the engine directory
   (or, with none set, under the module's folder), and the scheduler library under
   its own directory, given or derived from the engine's. */
#include <stdlib.h>
#include <string.h>

#include "engine.h"
#include "zvproc.h"
#include "zvwire.h"

/* The scheduler library's file extensions, in the order they are tried. */
static const char *const zv_tilde_dllextent[] = {ZVWIRE_SCHED_EXT, ZVWIRE_SCHED_EXT_DLL, NULL};

/* Where under a directory the engine may be, in the order they are tried. */
static const char *const engine_locations[] = {"%s/bin/zv.exe", "%s/../../../bin/zv.exe",
                                               "%s/zv.exe"};

enum {
    WHERE_MAX = 2 * ZV_TEXT_MAX + 64, /* the module's two folders in a report */
    SEARCHED_MAX = 4 * ZV_TEXT_MAX    /* the places a search tried, in a report */
};

/* A search's working space: on the heap, as the thread that sends "start" is the
   host's and its stack is not ours to spend. */
typedef struct search {
    char candidate[ZV_TEXT_MAX];  /* a path as composed, before the path hook */
    char module_dir[ZV_TEXT_MAX]; /* the module's folder, where no engine directory was set */
    char parent[ZV_TEXT_MAX];     /* its parent */
    char last[ZV_TEXT_MAX];       /* the engine directory's own last candidate */
    char sched_text[ZV_TEXT_MAX]; /* a derived scheduler directory */
    char where[WHERE_MAX];        /* the module's folders the report names, or "" */
    char searched[SEARCHED_MAX];  /* the places tried, for the report */
} search;

/* The path hook: a composed path as the system takes it. The engine's and the
   scheduler library's go through it; on every system the module runs on, the
   text stays as it is. */
static void sys_bashfilename(const char *from, char *to)
{
    snprintf(to, ZV_TEXT_MAX, "%s", from);
}

/* path is the host's text, UTF-8; on Windows it is asked for in wide characters. */
static int file_exists(const char *path)
{
    return zvproc_stat(path) == 0;
}

static int is_separator(char c)
{
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

/* Whether the last name of dir, trailing separators aside, is "bin". */
static int names_bin(const char *dir)
{
    size_t end = strlen(dir);
    while (end > 0 && is_separator(dir[end - 1]))
        end--;
    size_t start = end;
    while (start > 0 && !is_separator(dir[start - 1]))
        start--;
    return end - start == 3 && !memcmp(dir + start, "bin", 3);
}

const char *zv_tilde_derived_scheddir(const char *zv_dir, char *text)
{
    snprintf(text, ZV_TEXT_MAX, names_bin(zv_dir) ? "%s/../extra/zv~" : "%s/extra/zv~", zv_dir);
    return gensym(text)->s_name;
}

/* Appends a place a search tried to the list of them (SEARCHED_MAX bytes), for the
   report of a search that found nothing; a list that is full ends with "...". */
static void note_searched(char *searched, const char *path)
{
    size_t len = strlen(searched);
    if (len >= SEARCHED_MAX - 5)
        return;
    int n = snprintf(searched + len, SEARCHED_MAX - len, "%s%s", len ? ", " : "", path);
    if (n < 0 || (size_t)n >= SEARCHED_MAX - len)
        snprintf(searched + SEARCHED_MAX - 5, 5, "...");
}

/* Tries the engine locations under dir in order; 1 with the first that exists in
   program, else 0 with the last one tried there. */
static int find_engine(search *s, const char *dir, char *program)
{
    for (const char *location : engine_locations) {
        snprintf(s->candidate, ZV_TEXT_MAX, location, dir);
        sys_bashfilename(s->candidate, program);
        if (file_exists(program))
            return 1;
        note_searched(s->searched, program);
    }
    return 0;
}

/* An engine directory that was not set (".") is the host's working folder, where
   no engine is: the module's own folder and its parent are searched after it,
   as a package holds externals/ beside bin/. 1 with the folder that has the
   engine in s->module_dir; else 0, with where it looked in s->where. */
static int find_engine_by_module(search *s, char *program)
{
    s->where[0] = 0;
    if (!zv_tilde_module_dir(s->module_dir, ZV_TEXT_MAX))
        return 0;
    if (find_engine(s, s->module_dir, program))
        return 1;
    int has_parent = zv_tilde_parent_dir(s->module_dir, s->parent, ZV_TEXT_MAX);
    if (has_parent && find_engine(s, s->parent, program)) {
        snprintf(s->module_dir, ZV_TEXT_MAX, "%s", s->parent);
        return 1;
    }
    if (has_parent)
        snprintf(s->where, WHERE_MAX, ", nor under the module's folder %s or its parent %s",
                 s->module_dir, s->parent);
    else
        snprintf(s->where, WHERE_MAX, ", nor under the module's folder %s", s->module_dir);
    return 0;
}

/* The engine, and the scheduler directory a start uses with it: the one given, or,
   for "." (none given), the one derived from the tree the engine was found in. */
static int find_program(t_object *x, search *s, const char *zv_dir, const char **sched_dir,
                        char *program)
{
    int derive = !strcmp(*sched_dir, ".");
    int found = find_engine(s, zv_dir, program);
    if (found && derive) /* the working folder "." too: its own extra/zv~, never "." */
        *sched_dir = zv_tilde_derived_scheddir(zv_dir, s->sched_text);
    if (!found && !strcmp(zv_dir, ".")) {
        snprintf(s->last, ZV_TEXT_MAX, "%s", program); /* the search's own last candidate */
        found = find_engine_by_module(s, program);
        if (found && derive) /* as though the folder had been set */
            *sched_dir = zv_tilde_derived_scheddir(s->module_dir, s->sched_text);
        if (!found)
            snprintf(program, ZV_TEXT_MAX, "%s", s->last);
    }
    if (!found) {
        object_error(x, "zv~: can't stat %s%s", program, s->where);
        object_post(x, "zv~: looked for the engine at %s", s->searched);
    }
    return found;
}

/* The scheduler library under sched_dir with one of its extensions; sched gets
   its path without one. */
static int find_sched(t_object *x, search *s, const char *sched_dir, char *sched)
{
    s->searched[0] = 0;
    for (const char *const *ext = zv_tilde_dllextent; *ext; ext++) {
        snprintf(s->candidate, ZV_TEXT_MAX, "%s/zvsched%s", sched_dir, *ext);
        sys_bashfilename(s->candidate, sched);
        if (file_exists(sched)) {
            snprintf(s->candidate, ZV_TEXT_MAX, "%s/zvsched", sched_dir);
            sys_bashfilename(s->candidate, sched); /* the engine adds the extension itself */
            return 1;
        }
        note_searched(s->searched, sched);
    }
    object_error(x, "zv~: can't stat %s", sched);
    object_post(x, "zv~: looked for the scheduler library at %s", s->searched);
    return 0;
}

int zv_tilde_find_files(t_object *x, const char *zv_dir, const char *sched_dir, zv_engine_files *f)
{
    search *s = (search *)calloc(1, sizeof *s);
    if (!s) {
        object_error(x, "zv~: out of memory");
        return 0;
    }
    int found =
        find_program(x, s, zv_dir, &sched_dir, f->program) && find_sched(x, s, sched_dir, f->sched);
    free(s);
    return found;
}
