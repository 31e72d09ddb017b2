/* A stand-in engine that reports how it was started: its arguments (as main got them,
   and as the engine library reads them, in UTF-8), the descriptors it inherited, its
   blocked and ignored signals, and how many bytes its standard input held, one item a
   line on standard output. On Windows, which has no descriptor listing nor signal
   masks, it reports the arguments, whether descriptors 0 and 1 began untranslated, and
   the input. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

#include "zvengine.h"

#ifdef _WIN32
static std::set<int> open_descriptors(void)
{
    return {};
}

/* The mode fd began in, "binary" or "text"; it is untranslated afterwards. */
static const char *initial_mode(int fd)
{
    return _setmode(fd, _O_BINARY) == _O_BINARY ? "binary" : "text";
}

static long count_input(void)
{
    _setmode(0, _O_BINARY);
    char buf[4096];
    long total = 0;
    int n;
    while ((n = _read(0, buf, sizeof buf)) > 0)
        total += n;
    return total;
}
#else
/* Listed first, before this program opens anything of its own. */
static std::set<int> open_descriptors(void)
{
    std::set<int> fds;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return fds;
    int own = dirfd(dir);
    while (struct dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        int fd = atoi(e->d_name);
        if (fd != own)
            fds.insert(fd);
    }
    closedir(dir);
    return fds;
}

/* The hexadecimal mask after "field:" in /proc/self/status, or "?" if absent. */
static std::string status_mask(const char *field)
{
    std::string value = "?";
    FILE *f = fopen("/proc/self/status", "r");
    if (!f)
        return value;
    char line[512];
    size_t n = strlen(field);
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, field, n) == 0 && line[n] == ':') {
            char mask[64];
            if (sscanf(line + n + 1, "%63s", mask) == 1)
                value = mask;
            break;
        }
    }
    fclose(f);
    return value;
}

static long count_input(void)
{
    char buf[4096];
    long total = 0;
    ssize_t n;
    while ((n = read(0, buf, sizeof buf)) > 0)
        total += n;
    return total;
}
#endif

static int report(int argc, char **argv)
{
    std::set<int> fds = open_descriptors();
#ifdef _WIN32
    const char *modes[2] = {initial_mode(0), initial_mode(1)}; /* before the first write */
    printf("mode0 %s\nmode1 %s\n", modes[0], modes[1]);
#endif
    printf("argc %d\n", argc);
    for (int i = 0; i < argc; i++)
        printf("argv %s\n", argv[i]);
    for (const std::string &w : zve::command_line(argc, argv))
        printf("word %s\n", w.c_str());
    for (int fd : fds)
        printf("fd %d\n", fd);
#ifndef _WIN32
    printf("sigblk %s\n", status_mask("SigBlk").c_str());
    printf("sigign %s\n", status_mask("SigIgn").c_str());
#endif
    printf("stdin %ld\n", count_input());
    return fflush(stdout) == 0 ? 0 : 1;
}

int main(int argc, char **argv)
{
    return report(argc, argv);
}
