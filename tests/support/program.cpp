/* Programs run by the tests: CreateProcess with inherited file handles on Windows,
   posix_spawn with file actions elsewhere; a bounded wait, then a kill. */
#include "program.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
extern char **environ; // NOLINT(readability-redundant-declaration): POSIX leaves it to the program
#endif

namespace zvtest {

static std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

static void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

static void put_lines(std::ostream &os, const char *name, const std::string &text)
{
    os << "\n" << name << (text.empty() ? ": (nothing)" : ":");
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        os << "\n  " << line;
}

std::ostream &operator<<(std::ostream &os, const ProgramRun &r)
{
    if (r.ended.empty())
        os << "exit status " << r.status;
    else
        os << r.ended;
    put_lines(os, "stdout", r.out);
    put_lines(os, "stderr", r.err);
    return os;
}

#ifdef _WIN32

/* One argument as the C runtime's command-line splitter reads it back: quoted when
   it holds blanks or quotes, backslashes doubled only before a quote. */
static std::string quote_argument(const std::string &a)
{
    if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string::npos)
        return a;
    std::string q = "\"";
    for (size_t i = 0;; i++) {
        size_t backslashes = 0;
        while (i < a.size() && a[i] == '\\') {
            backslashes++;
            i++;
        }
        if (i == a.size()) {
            q.append(backslashes * 2, '\\'); /* before the closing quote */
            break;
        }
        if (a[i] == '"')
            q.append(backslashes * 2 + 1, '\\');
        else
            q.append(backslashes, '\\');
        q += a[i];
    }
    return q + "\"";
}

std::wstring wide_of(const std::string &utf8)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring w(n > 0 ? (size_t)n : 1, L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &w[0], n);
    w.resize(w.size() - 1);
    return w;
}

static HANDLE open_inherited(const std::string &path, bool write)
{
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    return CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

/* Starts the program with the three handles as its standard streams and only
   those inherited; fills *process, or returns the system's error text. */
static std::string start(const std::string &program, const std::vector<std::string> &args,
                         const std::string &cwd, HANDLE streams[3], HANDLE *process)
{
    /* UTF-8 texts, given to the system in wide characters: arguments and folders
       outside the ANSI code page reach the program whole */
    wchar_t full[MAX_PATH], folder[MAX_PATH];
    DWORD n = GetFullPathNameW(wide_of(program).c_str(), MAX_PATH, full, nullptr);
    if (n == 0 || n >= MAX_PATH)
        return "no full path for " + program;
    n = cwd.empty() ? 0 : GetFullPathNameW(wide_of(cwd).c_str(), MAX_PATH, folder, nullptr);
    if (!cwd.empty() && (n == 0 || n >= MAX_PATH))
        return "no full path for " + cwd;
    std::wstring line = L"\"" + std::wstring(full) + L"\""; /* a program name has no escapes */
    for (const std::string &a : args)
        line += L" " + wide_of(quote_argument(a));

    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> list_bytes(size);
    auto list = (LPPROC_THREAD_ATTRIBUTE_LIST)list_bytes.data();
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size))
        return "InitializeProcThreadAttributeList failed";
    std::string why;
    /* only these three reach the child, whatever else the test holds inheritable */
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, streams,
                                   3 * sizeof(HANDLE), nullptr, nullptr)) {
        why = "UpdateProcThreadAttribute failed";
    } else {
        STARTUPINFOEXW si = {};
        si.StartupInfo.cb = sizeof si;
        si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        si.StartupInfo.hStdInput = streams[0];
        si.StartupInfo.hStdOutput = streams[1];
        si.StartupInfo.hStdError = streams[2];
        si.lpAttributeList = list;
        PROCESS_INFORMATION pi = {};
        DWORD err = ERROR_SUCCESS;
        /* as zvproc_spawnv does: Wine now and then loses a new process before it ran */
        for (int tries = 0; tries < 3; tries++) {
            /* the test's own console, if any: a console of its own would be one
               more process (the console host) started for every run */
            if (CreateProcessW(full, &line[0], nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT,
                               nullptr, cwd.empty() ? nullptr : folder, &si.StartupInfo, &pi)) {
                err = ERROR_SUCCESS;
                break;
            }
            err = GetLastError();
            if (err != ERROR_INTERNAL_ERROR)
                break;
        }
        if (err == ERROR_SUCCESS) {
            CloseHandle(pi.hThread);
            *process = pi.hProcess;
        } else {
            why = "CreateProcess failed with error " + std::to_string(err);
        }
    }
    DeleteProcThreadAttributeList(list);
    return why;
}

/* Fills r.status, or r.ended when the program could not be started or was killed. */
static void run(const std::string &program, const std::vector<std::string> &args,
                const std::string &cwd, const std::string (&paths)[3], int timeout_ms,
                ProgramRun &r)
{
    HANDLE streams[3];
    for (int i = 0; i < 3; i++)
        streams[i] = open_inherited(paths[i], i > 0);
    HANDLE process = nullptr;
    if (streams[0] == INVALID_HANDLE_VALUE || streams[1] == INVALID_HANDLE_VALUE ||
        streams[2] == INVALID_HANDLE_VALUE)
        r.ended = "could not open the files for its standard streams";
    else
        r.ended = start(program, args, cwd, streams, &process);
    for (HANDLE h : streams)
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h); /* the child holds its own */
    if (!process)
        return;
    if (WaitForSingleObject(process, (DWORD)timeout_ms) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(process, &code);
        r.status = (int)code;
    } else {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, 10000);
        r.ended = "still running after " + std::to_string(timeout_ms) + " ms: killed";
    }
    CloseHandle(process);
}

#else

static void run(const std::string &program, const std::vector<std::string> &args,
                const std::string &cwd, const std::string (&paths)[3], int timeout_ms,
                ProgramRun &r)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, paths[0].c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, paths[1].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, paths[2].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int err = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (err != 0) {
        r.ended = std::string("could not be started: ") + strerror(err);
        return;
    }
    int wstatus = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (waitpid(pid, &wstatus, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            r.ended = "still running after " + std::to_string(timeout_ms) + " ms: killed";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFEXITED(wstatus))
        r.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        r.ended = "ended by signal " + std::to_string(WTERMSIG(wstatus));
}

#endif

ProgramRun run_program(const std::string &program, const std::vector<std::string> &args,
                       const std::string &stdin_text, const std::string &dir, int timeout_ms,
                       const std::string &cwd)
{
    const std::string paths[3] = {dir + "/stdin.txt", dir + "/stdout.txt", dir + "/stderr.txt"};
    write_file(paths[0], stdin_text);
    for (int i = 1; i < 3; i++)
        std::remove(paths[i].c_str()); /* nothing of an earlier run is read back */
    ProgramRun r;
    run(program, args, cwd, paths, timeout_ms, r);
    r.out = read_file(paths[1]);
    r.err = read_file(paths[2]);
    /* not started, or killed at the bound: a fault of the run, not of the program */
    if (r.status < 0 && r.ended.rfind("ended by signal", 0) != 0)
        ADD_FAILURE() << program << ": " << r;
    return r;
}

} // namespace zvtest
