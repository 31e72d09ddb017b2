/* The process layer on Windows: the pipe, descriptor and wait calls handed to the C
   runtime, which has them itself; the spawn made here with CreateProcessW, so that a
   console program started from a host without a console opens no window and paths
   outside the ANSI code page reach it whole; and the layer's own additions. */
#include "zvproc.h"

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <string.h>
#include <windows.h>

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

enum { KILLED_EXIT_CODE = 137 }; /* what zvproc_cwait reports for a killed engine, as on POSIX */

int zvproc_pipe(int *fds, unsigned int size, int textmode)
{
    return _pipe(fds, size, textmode);
}

int zvproc_dup(int fd)
{
    return _dup(fd);
}

int zvproc_dup2(int fd1, int fd2)
{
    return _dup2(fd1, fd2);
}

int zvproc_close(int fd)
{
    return _close(fd);
}

/* Text as the system's wide calls take it: UTF-8, which the host hands every path
   in; text that is no UTF-8 is read in the ANSI code page, as the narrow calls
   read it. false when neither reads it. */
static bool widen(const char *text, std::wstring &out)
{
    for (UINT page : {(UINT)CP_UTF8, (UINT)CP_ACP}) {
        DWORD flags = page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
        int n = MultiByteToWideChar(page, flags, text, -1, nullptr, 0);
        if (n <= 0)
            continue;
        out.assign((size_t)n, L'\0');
        if (MultiByteToWideChar(page, flags, text, -1, &out[0], n) != n)
            continue;
        out.resize((size_t)n - 1); /* the terminating NUL */
        return true;
    }
    return false;
}

int zvproc_stat(const char *path)
{
    std::wstring wide;
    if (!path || !widen(path, wide)) {
        errno = ENOENT;
        return -1;
    }
    struct _stat64 info;
    return _wstat64(wide.c_str(), &info);
}

/* The errno the C runtime gives a failed CreateProcess. */
static int spawn_errno(DWORD err)
{
    switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
        return EACCES;
    case ERROR_BAD_FORMAT:
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
        return ENOEXEC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_BAD_ENVIRONMENT:
        return E2BIG;
    default:
        return EINVAL;
    }
}

/* The C runtime's record of the descriptors a program begins with, which its
   startup reads from STARTUPINFO's lpReserved2: the count, one flag byte per
   descriptor, then one handle per descriptor, packed. */
enum {
    STD_FDS = 3,      /* 0, 1 and 2 */
    CRT_FOPEN = 0x01, /* the descriptor is open */
    CRT_FPIPE = 0x08, /* on a pipe */
    CRT_FDEV = 0x40,  /* on a character device (a console, NUL) */
    CRT_FTEXT = 0x80, /* translated: \n written as \r\n, \r\n read as \n */
    CRT_FDS_BYTES = sizeof(int) + STD_FDS * (1 + sizeof(HANDLE))
};

/* What a spawn hands the child: its standard streams, inheritable copies of the
   caller's descriptors 0, 1 and 2 (null where one is not open), with the runtime's
   record of them. */
typedef struct std_handles {
    HANDLE h[STD_FDS];
    unsigned char crt[CRT_FDS_BYTES];
} std_handles;

/* Whether fd is translated; asked by setting it untranslated and back. Only for the
   descriptors the caller lends the child, which nothing else writes meanwhile. */
static bool is_text(int fd)
{
    int was = _setmode(fd, _O_BINARY);
    if (was == -1 || was == _O_BINARY)
        return false;
    _setmode(fd, was);
    return true;
}

/* 0 and 1 keep their mode, as the runtime's own spawn hands them over (the engine's
   pipes are untranslated); 2 is translated, as a console program's error stream
   begins. Each handle is a copy of its own, so that the child gets exactly these. */
static void take_std_handles(std_handles *s)
{
    int count = STD_FDS;
    unsigned char *flags = s->crt + sizeof(int);
    memcpy(s->crt, &count, sizeof count);
    for (int fd = 0; fd < STD_FDS; fd++) {
        s->h[fd] = nullptr;
        flags[fd] = 0;
        HANDLE own = (HANDLE)_get_osfhandle(fd); /* -1 closed, -2 no console stream */
        if (own == INVALID_HANDLE_VALUE || own == (HANDLE)-2 || !own ||
            !DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &s->h[fd], 0, TRUE,
                             DUPLICATE_SAME_ACCESS))
            s->h[fd] = nullptr;
        if (s->h[fd]) {
            DWORD type = GetFileType(s->h[fd]);
            flags[fd] = (unsigned char)(CRT_FOPEN | (type == FILE_TYPE_PIPE ? CRT_FPIPE : 0) |
                                        (type == FILE_TYPE_CHAR ? CRT_FDEV : 0) |
                                        ((fd == 2 || is_text(fd)) ? CRT_FTEXT : 0));
        }
        HANDLE none = INVALID_HANDLE_VALUE;
        memcpy(s->crt + sizeof(int) + STD_FDS + fd * sizeof(HANDLE), s->h[fd] ? &s->h[fd] : &none,
               sizeof(HANDLE));
    }
}

static void drop_std_handles(std_handles *s)
{
    for (HANDLE h : s->h)
        if (h)
            CloseHandle(h);
}

/* The command line the runtime's _spawnv makes: the entries joined by single spaces,
   nothing quoted or escaped (the caller quotes what must be). */
static std::string join_args(const char *const *argv)
{
    std::string line;
    for (const char *const *a = argv; *a; a++) {
        if (a != argv)
            line += ' ';
        line += *a;
    }
    return line;
}

/* CreateProcessW with the standard handles as the child's only inherited ones;
   0 or the system's error code. */
static DWORD create_process(const std::wstring &program, std::wstring &line, std_handles *s,
                            PROCESS_INFORMATION *pi)
{
    HANDLE list[STD_FDS];
    DWORD listed = 0;
    for (HANDLE h : s->h)
        if (h)
            list[listed++] = h;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> bytes(size);
    auto attrs = (LPPROC_THREAD_ATTRIBUTE_LIST)bytes.data();
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size))
        return GetLastError();
    DWORD err = ERROR_SUCCESS;
    /* only these: no other inheritable handle of the host's reaches the engine */
    if (listed && !UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list,
                                             listed * sizeof(HANDLE), nullptr, nullptr))
        err = GetLastError();
    if (err == ERROR_SUCCESS) {
        STARTUPINFOEXW si = {};
        si.StartupInfo.cb = listed ? sizeof si : sizeof si.StartupInfo;
        si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        si.StartupInfo.hStdInput = s->h[0] ? s->h[0] : INVALID_HANDLE_VALUE;
        si.StartupInfo.hStdOutput = s->h[1] ? s->h[1] : INVALID_HANDLE_VALUE;
        si.StartupInfo.hStdError = s->h[2] ? s->h[2] : INVALID_HANDLE_VALUE;
        si.StartupInfo.cbReserved2 = (WORD)sizeof s->crt;
        si.StartupInfo.lpReserved2 = s->crt;
        si.lpAttributeList = listed ? attrs : nullptr;
        /* A console program started by a process without a console, as a host is,
           gets a console of its own, and with it a window, at every start. Detached,
           it gets none: its streams are the pipes. (CREATE_NO_WINDOW gives it a
           console without a window, but the console's own process, which Wine starts
           for it, inherits the pipe ends, and an engine that closes its output is
           then not seen to do so until it exits.) */
        DWORD flags = DETACHED_PROCESS | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0);
        if (!CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, listed ? TRUE : FALSE,
                            flags, nullptr, nullptr, &si.StartupInfo, pi))
            err = GetLastError();
    }
    DeleteProcThreadAttributeList(attrs);
    return err;
}

intptr_t zvproc_spawnv_once(int mode, const char *program, const char *const *argv)
{
    std::wstring wide_program, wide_line;
    if (mode != ZVPROC_P_NOWAIT || !program || !argv || !argv[0] || !widen(program, wide_program) ||
        !widen(join_args(argv).c_str(), wide_line)) {
        errno = EINVAL;
        return -1;
    }
    std_handles s;
    take_std_handles(&s);
    PROCESS_INFORMATION pi = {};
    DWORD err = create_process(wide_program, wide_line, &s, &pi);
    drop_std_handles(&s); /* the child has its own */
    if (err != ERROR_SUCCESS) {
        errno = spawn_errno(err);
        SetLastError(err); /* for zvproc_spawnv, which tries a lost process again */
        return -1;
    }
    CloseHandle(pi.hThread);
    return (intptr_t)pi.hProcess; /* what _cwait takes, as from _spawnv */
}

intptr_t zvproc_cwait(int *status, intptr_t handle, int action)
{
    return _cwait(status, handle, action);
}

FILE *zvproc_fdopen(int fd, const char *mode)
{
    return _fdopen(fd, mode);
}

/* An anonymous pipe's buffer is only a hint to the system there: report unknown. */
int zvproc_pipe_size(int fd)
{
    (void)fd;
    return -1;
}

intptr_t zvproc_spawnv(int mode, const char *program, const char *const *argv)
{
    intptr_t handle = -1;
    for (int tries = 0; tries < ZVPROC_SPAWN_TRIES; tries++) {
        SetLastError(ERROR_SUCCESS);
        handle = zvproc_spawnv_once(mode, program, argv);
        /* the new process ended before its startup was done: nothing of it ran; or
           the system failed in a way no errno names (seen under Wine at high load):
           a file that is missing, refused or no program is never tried again */
        DWORD err = GetLastError();
        if (handle >= 0 ||
            (err != ERROR_INTERNAL_ERROR && (err == ERROR_SUCCESS || errno != EINVAL)))
            break;
    }
    return handle;
}

/* Each adopted child's job object, by the process handle the spawn returned. */
static std::mutex jobs_lock;
static std::unordered_map<intptr_t, HANDLE> jobs;

static HANDLE job_of(intptr_t handle)
{
    std::lock_guard<std::mutex> hold(jobs_lock);
    auto it = jobs.find(handle);
    return it == jobs.end() ? nullptr : it->second;
}

/* A job that ends its processes when its last handle closes: should the host end
   without closing the engine, the system closes the handle and the tree goes too. */
int zvproc_adopt(intptr_t handle)
{
    if (handle <= 0) {
        errno = EINVAL;
        return -1;
    }
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    if (!job) {
        errno = ENOMEM;
        return -1;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
        !AssignProcessToJobObject(job, (HANDLE)handle)) {
        CloseHandle(job);
        errno = EACCES;
        return -1;
    }
    std::lock_guard<std::mutex> hold(jobs_lock);
    jobs[handle] = job;
    return 0;
}

long zvproc_pid(intptr_t handle)
{
    DWORD pid = handle > 0 ? GetProcessId((HANDLE)handle) : 0;
    return pid ? (long)pid : -1;
}

/* The handle the spawn returned is the process handle itself. */
int zvproc_kill(intptr_t handle)
{
    if (handle <= 0) {
        errno = EINVAL;
        return -1;
    }
    HANDLE job = job_of(handle);
    if (job && TerminateJobObject(job, KILLED_EXIT_CODE))
        return 0;
    if (!TerminateProcess((HANDLE)handle, KILLED_EXIT_CODE)) {
        errno = EACCES;
        return -1;
    }
    return 0;
}

void zvproc_release(intptr_t handle)
{
    HANDLE job = nullptr;
    {
        std::lock_guard<std::mutex> hold(jobs_lock);
        auto it = jobs.find(handle);
        if (it == jobs.end())
            return;
        job = it->second;
        jobs.erase(it);
    }
    CloseHandle(job); /* ends what is left in it */
}

int zvproc_open_null(void)
{
    return _open("NUL", _O_RDWR | _O_BINARY | _O_NOINHERIT);
}

int zvproc_exit_how(intptr_t handle, int *code, int *sig)
{
    DWORD exit_code;
    if (handle <= 0 || !GetExitCodeProcess((HANDLE)handle, &exit_code) ||
        exit_code == STILL_ACTIVE) {
        errno = ECHILD;
        return -1;
    }
    *code = (int)exit_code;
    *sig = 0;
    return 0;
}

int zvproc_wait_exit(intptr_t handle)
{
    if (handle <= 0) {
        errno = EINVAL;
        return -1;
    }
    if (WaitForSingleObject((HANDLE)handle, INFINITE) != WAIT_OBJECT_0) {
        errno = ECHILD;
        return -1;
    }
    return 0;
}
