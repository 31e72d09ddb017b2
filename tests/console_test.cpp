/* Console windows on Windows: a host without a console of its own (zvhost started
   detached from every console, as a GUI host is) starts an engine, and the engine
   has no console window; the same engine, itself without a console, starts a copy
   of itself the default way, and that copy does get one. Wine opens console
   windows only with a display, so the test needs one (scripts/test-windows.sh runs
   it under Xvfb) and skips without. */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "program.h"
#include "testsupport.h"
#include "zvobject.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

#ifdef _WIN32

const std::string zvhost_path = std::string(ZV_DIST_DIR) + "/bin/zvhost" ZV_EXE_SUFFIX;
const DWORD run_timeout_ms = 120000; /* only a bound that fails a hung run */

std::wstring full_path(const std::string &path)
{
    wchar_t full[4096];
    DWORD n = GetFullPathNameW(zvtest::wide_of(path).c_str(), 4096, full, nullptr);
    return n > 0 && n < 4096 ? std::wstring(full, n) : zvtest::wide_of(path);
}

HANDLE inheritable_file(const std::string &path, bool write)
{
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    return CreateFileW(zvtest::wide_of(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

/* Runs zvhost SCRIPT as a GUI host runs: detached from every console, on a desktop
   of its own (whose windows Wine puts on the display; the prefix's own desktop may
   have started without one), its standard output on dir/stdout.txt. What it
   printed, or "" with a failure added. */
std::string run_without_console(const std::string &script, const std::string &dir)
{
    HANDLE in = inheritable_file(dir + "/stdin.txt", false);
    HANDLE out = inheritable_file(dir + "/stdout.txt", true);
    HANDLE err = inheritable_file(dir + "/stderr.txt", true);
    std::wstring program = full_path(zvhost_path);
    std::wstring line = L"\"" + program + L"\" \"" + full_path(script) + L"\"";
    std::wstring desktop = L"zvconsole" + std::to_wstring(GetCurrentProcessId());
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.lpDesktop = &desktop[0];
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi = {};
    BOOL started = in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE &&
                   err != INVALID_HANDLE_VALUE &&
                   CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, TRUE,
                                  DETACHED_PROCESS, nullptr, nullptr, &si, &pi);
    DWORD why = GetLastError();
    for (HANDLE h : {in, out, err})
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    if (!started) {
        ADD_FAILURE() << "zvhost could not be started: error " << why;
        return "";
    }
    if (WaitForSingleObject(pi.hProcess, run_timeout_ms) != WAIT_OBJECT_0) {
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, 10000);
        ADD_FAILURE() << "zvhost still running after " << run_timeout_ms << " ms: killed";
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return zvtest::read_file(dir + "/stdout.txt") + zvtest::read_file(dir + "/stderr.txt");
}

bool has_line(const std::string &text, const std::string &line)
{
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        if (text.compare(at, end - at, line) == 0)
            return true;
    return false;
}

TEST(ConsoleWindow, AnEngineStartOpensNoneWhereADefaultStartDoes)
{
    const char *display = getenv("DISPLAY");
    if (!display || !*display)
        GTEST_SKIP() << "SKIPPED: no display, and Wine opens console windows only on one; "
                        "scripts/test-windows.sh runs this suite under Xvfb";
    zvtest::EngineTree tree;
    tree.standard("whoami");
    std::string root = tree.root(); /* in the script's words, where a backslash escapes */
    for (char &c : root)
        c = c == '\\' ? '/' : c;
    std::string script = tree.path("console.zvh");
    zvtest::write_file(tree.path("stdin.txt"), "");
    zvtest::write_file(script, "new -fifo 0 -starttimeout 0 -zvdir \"" + root +
                                   "\"\nsend zv~ start plain\nsend zv~ stop\nfree\n");
    std::string out = run_without_console(script, tree.root());
    EXPECT_TRUE(has_line(out, "out: anything window 0"))
        << "the engine the object started has a console window:\n"
        << out;
    EXPECT_TRUE(has_line(out, "out: anything plain 1"))
        << "a default start from a process without a console gave no window: does "
        << "DISPLAY=" << display << " work?\n"
        << out;
    EXPECT_FALSE(has_line(out, "post: zv~ startup failed")) << out;
}

#else

TEST(ConsoleWindow, AnEngineStartOpensNoneWhereADefaultStartDoes)
{
    GTEST_SKIP() << "console windows are Windows' own";
}

#endif

} // namespace
