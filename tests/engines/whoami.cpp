/* A stand-in engine that says how it was started, in its opening section:
     window W          1 when it has a console window (Windows), else 0
     plain W           only when its first extra word is "plain": W as above of a copy
                       of itself that it starts with no creation flags, the way a
                       console program is started by default (-1 if that failed)
     schedlib PATH     its -schedlib value, as it read it
     words N W...      how many extra words it got, then the words
   Then it answers every frame with silence and no message until its input ends.
   Every text it sends is its command line read through zvengine (UTF-8). */
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "zvengine.h"

namespace {

/* The word the copy started by "plain" gets, and its exit codes. */
const char kWindowWord[] = "--window";
enum { EXIT_NO_WINDOW = 10, EXIT_WINDOW = 11 };

int has_console_window()
{
#ifdef _WIN32
    return GetConsoleWindow() != nullptr;
#else
    return 0;
#endif
}

/* Starts a copy of this program with the system's defaults (no creation flags, no
   handles inherited) and waits for it: whether it got a console window. A process
   that has no console, as this one has when the host starts it, gives its console
   child a console of its own. */
int plain_child_window()
{
#ifdef _WIN32
    wchar_t self[4096];
    DWORD n = GetModuleFileNameW(nullptr, self, 4096);
    if (n == 0 || n >= 4096)
        return -1;
    std::wstring line = L"\"" + std::wstring(self) + L"\" --window";
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(self, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return -1;
    DWORD code = 0;
    WaitForSingleObject(pi.hProcess, 60000);
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code == EXIT_WINDOW ? 1 : code == EXIT_NO_WINDOW ? 0 : -1;
#else
    return 0;
#endif
}

zve::Message message(const char *selector, std::vector<zve::Atom> args)
{
    zve::Message m{zve::Atom::symbol(selector)};
    m.insert(m.end(), args.begin(), args.end());
    return m;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], kWindowWord) == 0)
        return has_console_window() ? EXIT_WINDOW : EXIT_NO_WINDOW;
    zve::set_binary_stdio();
    zve::Options o;
    std::string err;
    if (!zve::parse_args(argc, argv, o, err)) {
        fprintf(stderr, "whoami: %s\n", err.c_str());
        return 2;
    }
    std::vector<zve::Message> opening;
    opening.push_back(message("window", {zve::Atom::number(has_console_window())}));
    if (!o.extra.empty() && o.extra[0] == "plain")
        opening.push_back(message("plain", {zve::Atom::number(plain_child_window())}));
    opening.push_back(message("schedlib", {zve::Atom::symbol(o.schedlib)}));
    zve::Message words = message("words", {zve::Atom::number(o.extra.size())});
    for (const std::string &w : o.extra)
        words.push_back(zve::Atom::symbol(w));
    opening.push_back(words);

    zve::Stream stream(stdin, stdout, o.encoding, o.in_channels, o.out_channels);
    if (!stream.write_opening(opening))
        return 1;
    std::vector<float> in((size_t)o.in_channels * zve::kBlockSize + 1);
    std::vector<float> out((size_t)o.out_channels * zve::kBlockSize);
    std::vector<zve::Message> messages;
    while (stream.read_block(messages, in.data()))
        if (!stream.write_block(out.data(), {}))
            return 1;
    return 0;
}
