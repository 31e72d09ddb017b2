/* The reference engine's program, zv.exe: reads its command line, loads the scheduler
   library that "-schedlib" names (with ".m_amd64" or ".dll" added) and runs its entry.
   Paths are UTF-8 (zve::parse_args), asked for in wide characters on Windows. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "zvengine.h"
#include "zvsched.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

enum { EXIT_LOAD = 1, EXIT_USAGE = 2 };

/* Every error of the program: one line on stderr. */
void report(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fputs("zv.exe: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
}

void print_usage()
{
    fputs("usage: zv.exe -schedlib PATH [-extraflags b|a] [-path PATH] [-inchannels N]\n"
          "              [-outchannels N] [-r SAMPLERATE] [EXTRA...]\n",
          stderr);
}

#ifdef _WIN32
/* A UTF-8 path as the wide calls take it (text that is no UTF-8 in the ANSI code
   page, as the narrow calls read it); empty when neither reads it. */
std::wstring widen(const std::string &path)
{
    for (UINT page : {(UINT)CP_UTF8, (UINT)CP_ACP}) {
        DWORD flags = page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
        int n = MultiByteToWideChar(page, flags, path.c_str(), -1, nullptr, 0);
        if (n <= 0)
            continue;
        std::wstring wide((size_t)n, L'\0');
        if (MultiByteToWideChar(page, flags, path.c_str(), -1, &wide[0], n) == n) {
            wide.resize((size_t)n - 1);
            return wide;
        }
    }
    return std::wstring();
}
#endif

bool file_exists(const std::string &path)
{
#ifdef _WIN32
    struct _stat64 st;
    std::wstring wide = widen(path);
    return !wide.empty() && _wstat64(wide.c_str(), &st) == 0;
#else
    struct stat st;
    return stat(path.c_str(), &st) == 0;
#endif
}

/* The library's entry, or null with err set. The library stays loaded until the
   process ends. */
zvsched_main_fn load_entry(const std::string &path, std::string &err)
{
    zvsched_main_fn entry = nullptr;
#ifdef _WIN32
    HMODULE lib = LoadLibraryW(widen(path).c_str());
    if (!lib) {
        err = "can't load " + path + " (error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    FARPROC sym = GetProcAddress(lib, ZVSCHED_ENTRY);
    if (sym)
        entry = reinterpret_cast<zvsched_main_fn>(reinterpret_cast<void (*)()>(sym));
#else
    /* a bare name would send dlopen through the system's library path */
    std::string where = path.find('/') == std::string::npos ? "./" + path : path;
    void *lib = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        err = "can't load " + path + " (" + dlerror() + ")";
        return nullptr;
    }
    void *sym = dlsym(lib, ZVSCHED_ENTRY);
    if (sym)
        memcpy(&entry, &sym, sizeof entry); /* object to function pointer, as POSIX allows */
#endif
    if (!entry)
        err = path + " has no entry " ZVSCHED_ENTRY;
    return entry;
}

int run(int argc, char **argv)
{
    zve::Options o;
    std::string err;
    if (!zve::parse_args(argc, argv, o, err)) {
        report("%s", err.c_str());
        print_usage();
        return EXIT_USAGE;
    }
    if (o.schedlib.empty()) {
        report("no scheduler library given (-schedlib)");
        print_usage();
        return EXIT_USAGE;
    }
    std::string lib;
    for (const char *ext : ZVWIRE_SCHED_EXTENSIONS) { /* in the object's order */
        if (file_exists(o.schedlib + ext)) {
            lib = o.schedlib + ext;
            break;
        }
    }
    if (lib.empty()) {
        report("can't find %s%s or %s%s", o.schedlib.c_str(), ZVWIRE_SCHED_EXT, o.schedlib.c_str(),
               ZVWIRE_SCHED_EXT_DLL);
        return EXIT_LOAD;
    }
    zvsched_main_fn entry = load_entry(lib, err);
    if (!entry) {
        report("%s", err.c_str());
        return EXIT_LOAD;
    }
    return entry(argc, argv);
}

} // namespace

int main(int argc, char **argv)
{
    return run(argc, argv);
}
