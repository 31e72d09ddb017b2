/* zvhost's texts of the system in UTF-8: the wide-character calls on Windows. */
#include "utf8.h"

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#else
#include <limits.h>
#include <unistd.h>
#endif

#ifdef _WIN32
// Asks for the size with a null buffer, then converts into a string of that size.
// MB_ERR_INVALID_CHARS makes malformed UTF-8 fail instead of being replaced, and utf8_fopen takes
// the empty result as its cue to fall back; an empty path gives the same result.
std::wstring utf8_to_wide(const char *path)
{
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::wstring wide((size_t)n, L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, &wide[0], n) <= 0)
        return std::wstring();
    // With length -1 the count includes the terminating null: "abc" gives n = 4, cut to 3 so that
    // size() matches the text.
    wide.resize((size_t)n - 1);
    return wide;
}

static std::string from_wide(const wchar_t *w)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return std::string();
    std::string text((size_t)n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, &text[0], n, nullptr, nullptr);
    // Drops the null counted in n: L"Ł" gives n = 3, two bytes of UTF-8 remain.
    text.resize((size_t)n - 1);
    return text;
}
#endif

std::vector<std::string> utf8_arguments(int argc, char **argv)
{
    std::vector<std::string> args;
#ifdef _WIN32
    int wargc = 0;
    wchar_t **wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
    // A count that differs from argc falls through to the copy of argv below.
    if (wargv && wargc == argc) {
        args.reserve((size_t)wargc);
        for (int i = 0; i < wargc; i++)
            args.push_back(from_wide(wargv[i]));
        // One block holds the pointers and their strings, so it is freed once, after the words are
        // copied.
        LocalFree(wargv);
        return args;
    }
    if (wargv)
        LocalFree(wargv);
#endif
    args.reserve(argc > 0 ? (size_t)argc : 0);
    for (int i = 0; i < argc; i++)
        args.push_back(argv[i] ? argv[i] : "");
    return args;
}

FILE *utf8_fopen(const char *path, const char *mode)
{
#ifdef _WIN32
    std::wstring wpath = utf8_to_wide(path), wmode = utf8_to_wide(mode);
    if (wpath.empty() || wmode.empty())
        return fopen(path, mode); /* no UTF-8: the system's code page */
    return _wfopen(wpath.c_str(), wmode.c_str());
#else
    return fopen(path, mode);
#endif
}

std::string utf8_executable_path()
{
#ifdef _WIN32
    std::wstring buf(32768, L'\0'); /* the longest path the system has */
    DWORD n = GetModuleFileNameW(nullptr, &buf[0], (DWORD)buf.size());
    // A truncated path returns the full buffer size, so n == buf.size() counts as failure.
    if (n > 0 && n < buf.size()) {
        buf.resize(n);
        return from_wide(buf.c_str());
    }
#else
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    // readlink adds no null and cuts a long path silently: the length comes from n, and a full
    // buffer is refused.
    if (n > 0 && (size_t)n < sizeof buf)
        return std::string(buf, (size_t)n);
#endif
    return std::string();
}
