/* A stand-in engine that records what it is given: its arguments, one per line,
   in argv.txt beside its executable, and every byte of its standard input in
   input.bin. It writes an empty opening section, answers nothing, and writes
   exited.txt when its input has ended. */
#include <stdio.h>
#include <string.h>

#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

static std::string own_dir()
{
    char path[4096] = {0};
#ifdef _WIN32
    GetModuleFileNameA(NULL, path, sizeof path - 1);
#else
    if (readlink("/proc/self/exe", path, sizeof path - 1) < 0)
        return ".";
#endif
    std::string p(path);
    size_t slash = p.find_last_of("/\\");
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

int main(int argc, char **argv)
{
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    const std::string dir = own_dir();
    bool binary = true;
    if (FILE *f = fopen((dir + "/argv.txt").c_str(), "wb")) {
        for (int i = 0; i < argc; i++) {
            fprintf(f, "%s\n", argv[i]);
            if (i > 0 && !strcmp(argv[i - 1], "-extraflags"))
                binary = strcmp(argv[i], "a") != 0;
        }
        fclose(f);
    }
    fputs(binary ? "\x04" : ";\n", stdout);
    fflush(stdout);
    FILE *rec = fopen((dir + "/input.bin").c_str(), "wb");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, stdin)) > 0)
        if (rec)
            fwrite(buf, 1, n, rec);
    if (rec)
        fclose(rec);
    if (FILE *f = fopen((dir + "/exited.txt").c_str(), "wb"))
        fclose(f);
    return 0;
}
