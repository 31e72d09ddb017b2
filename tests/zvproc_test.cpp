/* Tests of the process layer: the command-line splitter, pipes and their capacity,
   descriptor duplication, spawning with redirected 0 and 1, waiting, and the hook
   that makes pipe or spawn fail. On Windows the calls are the C runtime's own: there
   the spawn sequence (arguments, input, nothing left open) and the no-inherit flag are
   checked, while what only the POSIX layer decides (descriptor flags, signals, its
   error codes, the fail hook) is not. */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zvproc.h"

namespace {

using Args = std::vector<std::string>;

const std::string argv_echo = std::string(ZV_TESTENGINE_DIR) + "/argv_echo" ZV_EXE_SUFFIX;
const int read_timeout_ms = 60000; /* only a bound that fails a hung child */

/* ---- the splitter ---- */

struct SplitCase {
    const char *line;
    Args args;
};

const SplitCase split_cases[] = {
    {"", {}},
    {"zv.exe", {"zv.exe"}},
    {"zv.exe a b c", {"zv.exe", "a", "b", "c"}},
    {"zv.exe  a   b", {"zv.exe", "a", "b"}},
    {"zv.exe a b   ", {"zv.exe", "a", "b"}},
    {"zv.exe\ta\t\tb\t", {"zv.exe", "a", "b"}},
    {"zv.exe \t a", {"zv.exe", "a"}},
    /* a quoted path with a space arrives whole, without its quotes */
    {"\"/tmp/a b/zv.exe\" -schedlib \"/tmp/a b/zvsched\"",
     {"/tmp/a b/zv.exe", "-schedlib", "/tmp/a b/zvsched"}},
    {"zv.exe \"a b\" \"c\td\"", {"zv.exe", "a b", "c\td"}},
    {"zv.exe a\"b c\"d", {"zv.exe", "ab cd"}},
    {"zv.exe \"a b", {"zv.exe", "a b"}},
    /* empty quoted arguments */
    {"zv.exe \"\"", {"zv.exe", ""}},
    {"zv.exe \"\" \"\" x", {"zv.exe", "", "", "x"}},
    {"zv.exe a\"\"b", {"zv.exe", "ab"}},
    /* quotes inside quotes: "" gives one quote and the run goes on */
    {"zv.exe \"\"\"\"", {"zv.exe", "\""}},
    {"zv.exe \"a b c\"\"", {"zv.exe", "a b c\""}},
    {"zv.exe \"\"\"Call Me\"\"\"  b", {"zv.exe", "\"Call Me\"", "b"}},
    {"zv.exe \"a\"\"b c\" d", {"zv.exe", "a\"b c", "d"}},
    /* backslashes before a quote */
    {"zv.exe a\\\"b", {"zv.exe", "a\"b"}},
    {"zv.exe a\\\\\"b c\"", {"zv.exe", "a\\b c"}},
    {"zv.exe a\\\\\\\"b c", {"zv.exe", "a\\\"b", "c"}},
    {"zv.exe a\\\\\\\\\"b c\" d", {"zv.exe", "a\\\\b c", "d"}},
    {"zv.exe \"a\\\" b\"", {"zv.exe", "a\" b"}},
    {"zv.exe \"c:\\dir\\\\\" x", {"zv.exe", "c:\\dir\\", "x"}},
    {"zv.exe \"a\\\\\"\"b\"", {"zv.exe", "a\\\"b"}},
    /* backslashes not before a quote are literal */
    {"zv.exe a\\b a\\\\b", {"zv.exe", "a\\b", "a\\\\b"}},
    {"zv.exe \\\\server\\share\\ x\\", {"zv.exe", "\\\\server\\share\\", "x\\"}},
    {"zv.exe \"a\\b c\"", {"zv.exe", "a\\b c"}},
    /* the program name: quotes group and go, backslashes stay, "" is nothing */
    {"c:\\\"my dir\"\\zv.exe x", {"c:\\my dir\\zv.exe", "x"}},
    {"a\\\"b c\" d", {"a\\b c", "d"}},
    {"\"a\"\"b\" c", {"ab", "c"}},
    {"\"\"\"a b\" c", {"a b", "c"}},
    {"zv\\ x", {"zv\\", "x"}},
    /* a whole command line as the module composes it */
    {"\"/tmp/a b/bin/zv.exe\" -schedlib \"/tmp/a b/zvsched\" -extraflags b -path . "
     "-inchannels 2 -outchannels 2 -r 44100.000000 -foo \"x y\" 7 1.500000",
     {"/tmp/a b/bin/zv.exe", "-schedlib", "/tmp/a b/zvsched", "-extraflags", "b", "-path", ".",
      "-inchannels", "2", "-outchannels", "2", "-r", "44100.000000", "-foo", "x y", "7",
      "1.500000"}},
};

TEST(ZvprocSplitCmdline, Table)
{
    for (const SplitCase &c : split_cases)
        EXPECT_EQ(zvproc_split_cmdline(c.line), c.args) << "line: [" << c.line << "]";
}

/* ---- helpers ---- */

#ifdef _WIN32
int write_fd(int fd, const char *p, unsigned n)
{
    return _write(fd, p, n);
}

int read_fd(int fd, char *p, unsigned n)
{
    return _read(fd, p, n);
}

enum { FD_SCAN = 256 }; /* descriptors looked at; a test process uses a handful */

std::set<int> open_fds()
{
    std::set<int> fds;
    for (int fd = 0; fd < FD_SCAN; fd++)
        if (_get_osfhandle(fd) != -1)
            fds.insert(fd);
    return fds;
}

bool inheritable(int fd)
{
    DWORD flags = 0;
    intptr_t h = _get_osfhandle(fd);
    return h != -1 && GetHandleInformation((HANDLE)h, &flags) && (flags & HANDLE_FLAG_INHERIT);
}

/* Everything the child writes until its end of the pipe closes; false on time-out. */
bool read_all(int fd, std::string &out)
{
    HANDLE h = (HANDLE)_get_osfhandle(fd);
    char buf[4096];
    for (int waited_ms = 0; waited_ms < read_timeout_ms;) {
        DWORD avail = 0;
        if (!PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr))
            return GetLastError() == ERROR_BROKEN_PIPE; /* the child's end closed */
        if (avail == 0) {
            Sleep(5);
            waited_ms += 5;
            continue;
        }
        int n = _read(fd, buf, sizeof buf);
        if (n <= 0)
            return n == 0;
        out.append(buf, (size_t)n);
    }
    return false;
}
#else
int write_fd(int fd, const char *p, unsigned n)
{
    return (int)write(fd, p, n);
}

int read_fd(int fd, char *p, unsigned n)
{
    return (int)read(fd, p, n);
}

std::set<int> open_fds()
{
    std::set<int> fds;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return fds;
    int own = dirfd(dir);
    while (struct dirent *e = readdir(dir)) {
        if (e->d_name[0] != '.' && atoi(e->d_name) != own)
            fds.insert(atoi(e->d_name));
    }
    closedir(dir);
    return fds;
}

/* The descriptors a spawned program would inherit from this process. */
std::set<int> inheritable_fds()
{
    std::set<int> fds;
    for (int fd : open_fds()) {
        int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            fds.insert(fd);
    }
    return fds;
}

bool close_on_exec(int fd)
{
    int flags = fcntl(fd, F_GETFD);
    return flags >= 0 && (flags & FD_CLOEXEC);
}

bool inheritable(int fd)
{
    return !close_on_exec(fd);
}

bool same_file(int a, int b)
{
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

long pipe_max()
{
    std::ifstream f("/proc/sys/fs/pipe-max-size");
    long most = -1;
    f >> most;
    return f ? most : -1;
}

/* Everything the child writes until its end of the pipe closes; false on time-out. */
bool read_all(int fd, std::string &out)
{
    char buf[4096];
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        int r = poll(&p, 1, read_timeout_ms);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        out.append(buf, (size_t)n);
    }
}
#endif

/* What argv_echo reported about itself. */
struct Report {
    Args argv;  /* as its main got them */
    Args words; /* as the engine library reads them: UTF-8 */
    std::set<int> fds;
    std::map<std::string, std::string> values; /* argc, sigblk, sigign, stdin, mode0, mode1 */
};

Report parse_report(const std::string &text)
{
    Report r;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t sp = line.find(' ');
        std::string key = line.substr(0, sp);
        std::string value = sp == std::string::npos ? "" : line.substr(sp + 1);
        if (key == "argv")
            r.argv.push_back(value);
        else if (key == "word")
            r.words.push_back(value);
        else if (key == "fd")
            r.fds.insert(atoi(value.c_str()));
        else
            r.values[key] = value;
    }
    return r;
}

/* A path from UTF-8 text, whatever the system's own narrow encoding. */
std::filesystem::path utf8_path(const std::string &text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

/* A new directory of this process's own under the temporary one, "" when none. */
std::string zvtest_temp_dir()
{
    static int serial = 0;
#ifdef _WIN32
    long pid = (long)GetCurrentProcessId();
#else
    long pid = (long)getpid();
#endif
    std::filesystem::path p = std::filesystem::temp_directory_path() /
                              ("zvproc-" + std::to_string(pid) + "-" + std::to_string(serial++));
    std::error_code ec;
    std::filesystem::remove_all(p, ec);
    return std::filesystem::create_directories(p, ec) ? p.string() : std::string();
}

std::vector<const char *> vector_of(const Args &args)
{
    std::vector<const char *> vec;
    for (const std::string &a : args)
        vec.push_back(a.c_str());
    vec.push_back(nullptr);
    return vec;
}

/* ---- pipes and descriptors ---- */

TEST(ZvprocPipe, NoInheritFlagKeepsBothEndsFromChildren)
{
    struct {
        int textmode;
        bool inherited;
    } cases[] = {{ZVPROC_O_BINARY | ZVPROC_O_NOINHERIT, false},
                 {ZVPROC_O_NOINHERIT, false},
                 {ZVPROC_O_BINARY, true}};
    for (auto &c : cases) {
        int fds[2];
        ASSERT_EQ(zvproc_pipe(fds, 65536, c.textmode), 0) << strerror(errno);
        EXPECT_EQ(inheritable(fds[0]), c.inherited) << "textmode " << c.textmode;
        EXPECT_EQ(inheritable(fds[1]), c.inherited) << "textmode " << c.textmode;
        ASSERT_EQ(write_fd(fds[1], "a\nb", 3), 3); /* read end first, write end second */
        char buf[8];
        int got = read_fd(fds[0], buf, sizeof buf);
        EXPECT_GT(got, 0);
        if (c.textmode & ZVPROC_O_BINARY) { /* a text-mode pipe may turn \n into \r\n and back */
            EXPECT_EQ(std::string(buf, got > 0 ? (size_t)got : 0), "a\nb")
                << "binary mode passes every byte";
        }
        zvproc_close(fds[0]);
        zvproc_close(fds[1]);
    }
}

#ifndef _WIN32
bool no_child_left()
{
    int st;
    return waitpid(-1, &st, WNOHANG) == -1 && errno == ECHILD;
}

TEST(ZvprocPipe, CapacityHoldsRequestUpToSystemMaximum)
{
    long most = pipe_max();
    const unsigned int sizes[] = {0, 4096, 65535, 65536, 65537, 200000, 1u << 20, 3u << 20};
    for (unsigned int size : sizes) {
        int fds[2];
        ASSERT_EQ(zvproc_pipe(fds, size, ZVPROC_O_BINARY | ZVPROC_O_NOINHERIT), 0)
            << strerror(errno);
        long want = size < 65536 ? 65536 : (long)size;
        if (most > 0 && want > most)
            want = most;
        EXPECT_GE(zvproc_pipe_size(fds[0]), want) << "requested " << size;
        EXPECT_EQ(zvproc_pipe_size(fds[0]), zvproc_pipe_size(fds[1]));
        zvproc_close(fds[0]);
        zvproc_close(fds[1]);
    }
}

TEST(ZvprocPipe, NullArrayIsInvalid)
{
    errno = 0;
    EXPECT_EQ(zvproc_pipe(nullptr, 65536, ZVPROC_O_BINARY), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST(ZvprocDup, CopyIsCloseOnExecAndSameFile)
{
    int fds[2];
    ASSERT_EQ(zvproc_pipe(fds, 65536, ZVPROC_O_BINARY), 0);
    ASSERT_FALSE(close_on_exec(fds[0]));
    int copy = zvproc_dup(fds[0]);
    ASSERT_GE(copy, 0);
    EXPECT_TRUE(close_on_exec(copy));
    EXPECT_TRUE(same_file(copy, fds[0]));
    zvproc_close(copy);
    zvproc_close(fds[0]);
    zvproc_close(fds[1]);
    errno = 0;
    EXPECT_EQ(zvproc_dup(fds[0]), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(ZvprocDup2, TargetIsInheritedAndSameFile)
{
    int a[2], b[2];
    ASSERT_EQ(zvproc_pipe(a, 65536, ZVPROC_O_BINARY | ZVPROC_O_NOINHERIT), 0);
    ASSERT_EQ(zvproc_pipe(b, 65536, ZVPROC_O_BINARY | ZVPROC_O_NOINHERIT), 0);
    EXPECT_EQ(zvproc_dup2(a[0], b[0]), 0); /* 0 on success, not the descriptor */
    EXPECT_TRUE(same_file(a[0], b[0]));
    EXPECT_FALSE(close_on_exec(b[0]));
    EXPECT_TRUE(close_on_exec(a[0]));
    EXPECT_EQ(zvproc_dup2(a[1], a[1]), 0); /* onto itself: still made inheritable */
    EXPECT_FALSE(close_on_exec(a[1]));
    for (int fd : {a[0], a[1], b[0], b[1]})
        EXPECT_EQ(zvproc_close(fd), 0);
    errno = 0;
    EXPECT_EQ(zvproc_dup2(a[0], a[0]), -1);
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_EQ(zvproc_close(a[0]), -1);
    EXPECT_EQ(errno, EBADF);
}

#endif /* !_WIN32 */

/* ---- spawning with 0 and 1 on pipes, as the engine launch does ---- */

/* One spawn through the module's sequence: two pipes, 0 and 1 saved with zvproc_dup,
   the engine's ends put onto 0 and 1 with zvproc_dup2, spawn, 0 and 1 restored, saved
   copies and the engine's ends closed. Checks that nothing leaks and that 0 and 1 are the
   same files afterwards. */
class ZvprocSpawn : public testing::Test {
  protected:
#ifdef _WIN32
    /* Windows: 0 and 1 stay usable and no descriptor is left open or closed. */
    void SetUp() override
    {
        for (int fd : {0, 1}) { /* the sequence assumes both are open, as in a host */
            if (_get_osfhandle(fd) == -1) {
                ASSERT_EQ(_open("NUL", _O_RDWR | _O_BINARY), fd);
            }
        }
        fds_before = open_fds();
    }

    void TearDown() override
    {
        EXPECT_NE(_get_osfhandle(0), -1) << "descriptor 0 closed";
        EXPECT_NE(_get_osfhandle(1), -1) << "descriptor 1 closed";
        EXPECT_EQ(open_fds(), fds_before) << "a descriptor was left open or closed";
    }
#else
    void SetUp() override
    {
        for (int fd : {0, 1}) { /* the sequence assumes both are open, as in a host */
            if (fcntl(fd, F_GETFD) < 0) {
                ASSERT_EQ(open("/dev/null", O_RDWR), fd);
            }
        }
        ASSERT_EQ(fstat(0, &stdin_before), 0);
        ASSERT_EQ(fstat(1, &stdout_before), 0);
        fds_before = open_fds();
        inherited = inheritable_fds();
    }

    void TearDown() override
    {
        struct stat now;
        ASSERT_EQ(fstat(0, &now), 0);
        EXPECT_TRUE(now.st_dev == stdin_before.st_dev && now.st_ino == stdin_before.st_ino)
            << "descriptor 0 changed";
        ASSERT_EQ(fstat(1, &now), 0);
        EXPECT_TRUE(now.st_dev == stdout_before.st_dev && now.st_ino == stdout_before.st_ino)
            << "descriptor 1 changed";
        EXPECT_EQ(open_fds(), fds_before) << "a descriptor was left open or closed";
        EXPECT_TRUE(no_child_left());
    }
#endif

    /* Returns the handle (to_child and from_child set) or -1 with spawn_errno. */
    intptr_t spawn(int mode, const char *program, const char *const *argv)
    {
        int to[2], from[2];
        if (zvproc_pipe(to, 65536, ZVPROC_O_BINARY | ZVPROC_O_NOINHERIT) < 0)
            return -1;
        if (zvproc_pipe(from, 65536, ZVPROC_O_BINARY | ZVPROC_O_NOINHERIT) < 0) {
            zvproc_close(to[0]);
            zvproc_close(to[1]);
            return -1;
        }
        int saved0 = zvproc_dup(0), saved1 = zvproc_dup(1);
        zvproc_dup2(to[0], 0);
        zvproc_dup2(from[1], 1);
        intptr_t handle = zvproc_spawnv(mode, program, argv);
        spawn_errno = errno;
        zvproc_dup2(saved0, 0);
        zvproc_dup2(saved1, 1);
        zvproc_close(saved0);
        zvproc_close(saved1);
        zvproc_close(to[0]);
        zvproc_close(from[1]);
        if (handle < 0) {
            zvproc_close(to[1]);
            zvproc_close(from[0]);
            return -1;
        }
        to_child = to[1];
        from_child = from[0];
        return handle;
    }

    /* Sends input to a spawned argv_echo, collects its report and reaps it. */
    Report run(intptr_t handle, const std::string &input)
    {
        Report r;
        FILE *to = zvproc_fdopen(to_child, "w");
        EXPECT_NE(to, nullptr);
        if (to) {
            fwrite(input.data(), 1, input.size(), to);
            fclose(to); /* the child's input ends here, unless a write end leaked */
        }
        std::string text;
        bool ended = read_all(from_child, text);
        EXPECT_TRUE(ended) << "argv_echo did not finish: its input never ended?";
        if (!ended)
            kill_child(handle);
        zvproc_close(from_child);
        int status = -1;
        EXPECT_EQ(zvproc_cwait(&status, handle, ZVPROC_WAIT_CHILD), handle);
        EXPECT_EQ(status, 0);
        return parse_report(text);
    }

    static void kill_child(intptr_t handle)
    {
#ifdef _WIN32
        TerminateProcess((HANDLE)handle, 1);
#else
        kill((pid_t)handle, SIGKILL);
#endif
    }

#ifndef _WIN32
    struct stat stdin_before, stdout_before;
#endif
    std::set<int> fds_before, inherited;
    int to_child = -1, from_child = -1, spawn_errno = 0;
};

struct SpawnCase {
    const char *what;
    Args vector; /* "@" stands for the program path */
    Args child_argv;
};

const SpawnCase spawn_cases[] = {
    {"plain words",
     {"@", "-schedlib", "/tmp/zvsched", "-r", "44100.000000"},
     {"@", "-schedlib", "/tmp/zvsched", "-r", "44100.000000"}},
    {"quoted entries lose their quotes", {"@", "\"a b\"", "\"c\""}, {"@", "a b", "c"}},
    {"no quoting is added", {"@", "a b", "c\td"}, {"@", "a", "b", "c", "d"}},
    {"empty entries vanish", {"@", "", "x", ""}, {"@", "x"}},
    {"backslashes", {"@", "a\\b", "a\\\"b", "x\\"}, {"@", "a\\b", "a\"b", "x\\"}},
    {"program name only", {"@"}, {"@"}},
};

TEST_F(ZvprocSpawn, ChildSeesItsArgumentsAndOnlyItsDescriptors)
{
#ifndef _WIN32
    ASSERT_TRUE(inherited.count(0) && inherited.count(1));
#endif
    for (const SpawnCase &c : spawn_cases) {
        SCOPED_TRACE(c.what);
        Args vector = c.vector, expect = c.child_argv;
        for (std::string &a : vector)
            if (a == "@")
                a = argv_echo;
        for (std::string &a : expect)
            if (a == "@")
                a = argv_echo;
        std::vector<const char *> vec = vector_of(vector);
        intptr_t handle = spawn(ZVPROC_P_NOWAIT, argv_echo.c_str(), vec.data());
        ASSERT_GT(handle, 0) << strerror(spawn_errno);
        std::string input(1000 + vector.size(), 'x');
        Report r = run(handle, input);
        EXPECT_EQ(r.argv, expect);
        EXPECT_EQ(r.words, expect) << "the engine library splits as the C runtime does";
        EXPECT_EQ(r.values["argc"], std::to_string(expect.size()));
#ifdef _WIN32
        EXPECT_EQ(r.values["mode0"], "binary") << "the pipe's mode reaches the child";
        EXPECT_EQ(r.values["mode1"], "binary") << "the pipe's mode reaches the child";
#endif
#ifndef _WIN32
        EXPECT_EQ(r.fds, inherited) << "pipe ends or saved copies reached the child";
#endif
        EXPECT_EQ(r.values["stdin"], std::to_string(input.size()));
        if (HasFailure())
            break; /* a leaked pipe end would make every case wait out its time-out */
    }
}

/* Every line of the splitter's table after its program name, handed to a child: the
   C runtime's argv and the engine library's words are what the splitter predicts. */
TEST_F(ZvprocSpawn, EveryTableLineSplitsInTheChildAsTheSplitterSays)
{
    const std::string head = "zv.exe";
    for (const SplitCase &c : split_cases) {
        std::string line = c.line;
        if (line.size() <= head.size() || line.compare(0, head.size(), head) != 0 ||
            (line[head.size()] != ' ' && line[head.size()] != '\t'))
            continue; /* the program name's own cases, or no arguments */
        SCOPED_TRACE(line);
        std::string tail = line.substr(head.size() + 1);
        const char *vec[] = {argv_echo.c_str(), tail.c_str(), nullptr};
        Args expect = c.args;
        expect[0] = argv_echo;
        intptr_t handle = spawn(ZVPROC_P_NOWAIT, argv_echo.c_str(), vec);
        ASSERT_GT(handle, 0) << strerror(spawn_errno);
        Report r = run(handle, "");
        EXPECT_EQ(r.argv, expect);
        EXPECT_EQ(r.words, expect);
    }
}

/* An engine directory holding a space: entry 0 is the quoted path, the program the
   unquoted one; the child's argv[0] is the path without quotes. */
TEST_F(ZvprocSpawn, QuotedProgramPathArrivesWhole)
{
#ifdef _WIN32
    std::filesystem::path dir_path = std::filesystem::temp_directory_path() /
                                     ("zvproc test " + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(dir_path);
    std::string dir = dir_path.string();
    std::string program = dir + "/zv.exe";
    std::filesystem::copy_file(argv_echo, program,
                               std::filesystem::copy_options::overwrite_existing);
#else
    char dir[] = "/tmp/zvproc test XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string program = std::string(dir) + "/zv.exe";
    std::filesystem::create_symlink(argv_echo, program);
#endif
    std::string quoted = "\"" + program + "\"";
    std::string sched = "\"" + std::string(dir) + "/zvsched\"";
    const char *vec[] = {quoted.c_str(), "-schedlib", sched.c_str(), nullptr};
    intptr_t handle = spawn(ZVPROC_P_NOWAIT, program.c_str(), vec);
    EXPECT_GT(handle, 0) << strerror(spawn_errno);
    if (handle > 0) {
        Report r = run(handle, "");
        EXPECT_EQ(r.argv, (Args{program, "-schedlib", std::string(dir) + "/zvsched"}));
        EXPECT_EQ(r.values["stdin"], "0");
    }
    std::filesystem::remove_all(dir);
}

/* A program in a folder whose name lies outside ASCII, given UTF-8 words: it is
   started (on Windows by its wide path) and reads every word whole in UTF-8 through
   the engine library (on Windows from its wide command line; main's argv is in the
   ANSI code page there and is not looked at). */
TEST_F(ZvprocSpawn, ProgramAndWordsOutsideAsciiArriveWhole)
{
    std::string base = zvtest_temp_dir();
    ASSERT_FALSE(base.empty());
    for (const char *name : {"Łukasz Nowak", "José María", "音楽 フォルダ"}) {
        SCOPED_TRACE(name);
        std::string dir = base + "/" + name;
        std::string program = dir + "/zv.exe";
        std::filesystem::create_directories(utf8_path(dir));
#ifdef _WIN32
        std::filesystem::copy_file(argv_echo, utf8_path(program));
#else
        std::filesystem::create_symlink(argv_echo, program);
#endif
        std::string quoted = "\"" + program + "\"", word = "\"" + std::string(name) + "\"";
        const char *vec[] = {quoted.c_str(), word.c_str(), "日本語", "Ærø", nullptr};
        intptr_t handle = spawn(ZVPROC_P_NOWAIT, program.c_str(), vec);
        EXPECT_GT(handle, 0) << strerror(spawn_errno);
        if (handle > 0) {
            Report r = run(handle, "");
            EXPECT_EQ(r.words, (Args{program, name, "日本語", "Ærø"}));
        }
    }
    std::filesystem::remove_all(base);
}

/* The file status call finds names outside ASCII (wide on Windows) and tells a
   missing one. */
TEST(ZvprocStat, NamesOutsideAsciiAndMissingOnes)
{
    std::string base = zvtest_temp_dir();
    ASSERT_FALSE(base.empty());
    std::filesystem::create_directories(utf8_path(base + "/音楽 フォルダ"));
    std::ofstream(utf8_path(base + "/音楽 フォルダ/José.txt")) << "x";
    struct {
        std::string path;
        int result;
    } cases[] = {
        {base + "/音楽 フォルダ/José.txt", 0},
        {base + "/音楽 フォルダ", 0},
        {base + "/音楽 フォルダ/Jose.txt", -1},
        {base + "/Łukasz/zv.exe", -1},
    };
    for (const auto &c : cases) {
        errno = 0;
        EXPECT_EQ(zvproc_stat(c.path.c_str()), c.result) << c.path;
        if (c.result < 0) {
            EXPECT_EQ(errno, ENOENT) << c.path;
        }
    }
    std::filesystem::remove_all(base);
}

#ifndef _WIN32
/* The signals of a /proc/self/status mask that a program may use: the C library keeps
   a few real-time ones below SIGRTMIN for itself (its spawn leaves those ignored). */
unsigned long long program_signals(const std::string &hex)
{
    unsigned long long mask = strtoull(hex.c_str(), nullptr, 16), usable = 0;
    for (int sig = 1; sig <= 64; sig++)
        if (sig < 32 || (sig >= SIGRTMIN && sig <= SIGRTMAX))
            usable |= 1ull << (sig - 1);
    return mask & usable;
}

/* A host that blocks or ignores signals does not pass that on to the engine. */
TEST_F(ZvprocSpawn, ChildStartsWithNoSignalBlockedOrIgnored)
{
    sigset_t block, old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    sigaddset(&block, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old_mask), 0);
    struct sigaction ignore = {}, old_pipe;
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old_pipe), 0);

    const char *vec[] = {argv_echo.c_str(), nullptr};
    intptr_t handle = spawn(ZVPROC_P_NOWAIT, argv_echo.c_str(), vec);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGPIPE, &old_pipe, nullptr);
    ASSERT_GT(handle, 0) << strerror(spawn_errno);
    Report r = run(handle, "");
    EXPECT_EQ(program_signals(r.values["sigblk"]), 0u) << r.values["sigblk"];
    EXPECT_EQ(program_signals(r.values["sigign"]), 0u) << r.values["sigign"];
}
#endif

#ifdef _WIN32
/* The C runtime's own failure: a missing program gives ENOENT, and the sequence leaves
   nothing open. (The other failure codes are the POSIX layer's, tested there.) */
TEST_F(ZvprocSpawn, FailureReturnsErrnoAndLeavesNothingOpen)
{
    std::string missing = std::string(ZV_TESTENGINE_DIR) + "/no such dir/zv.exe";
    const char *vec[] = {missing.c_str(), "-x", nullptr};
    EXPECT_EQ(spawn(ZVPROC_P_NOWAIT, missing.c_str(), vec), -1);
    EXPECT_EQ(spawn_errno, ENOENT) << strerror(spawn_errno);
    EXPECT_EQ(open_fds(), fds_before);
}
#else
TEST_F(ZvprocSpawn, FailureReturnsErrnoAndLeavesNothingOpen)
{
    char dir[] = "/tmp/zvproc_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string missing = std::string(dir) + "/zv.exe";
    std::string plain = std::string(dir) + "/plain.exe";     /* no execute permission */
    std::string garbage = std::string(dir) + "/garbage.exe"; /* executable, not a program */
    std::ofstream(plain) << "not a program\n";
    std::ofstream(garbage) << "not a program\n";
    chmod(plain.c_str(), 0644);
    chmod(garbage.c_str(), 0755);

    struct {
        const char *what;
        int mode;
        std::string program;
        bool null_vector;
        int err;
    } cases[] = {
        {"missing program", ZVPROC_P_NOWAIT, missing, false, ENOENT},
        {"path through a file", ZVPROC_P_NOWAIT, plain + "/x", false, ENOTDIR},
        {"not executable", ZVPROC_P_NOWAIT, plain, false, EACCES},
        {"not a program", ZVPROC_P_NOWAIT, garbage, false, ENOEXEC},
        {"a directory", ZVPROC_P_NOWAIT, dir, false, EACCES},
        {"wait mode", 0, argv_echo, false, EINVAL},
        {"no vector", ZVPROC_P_NOWAIT, argv_echo, true, EINVAL},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        const char *vec[] = {c.program.c_str(), "-x", nullptr};
        EXPECT_EQ(spawn(c.mode, c.program.c_str(), c.null_vector ? nullptr : vec), -1);
        EXPECT_EQ(spawn_errno, c.err) << strerror(spawn_errno);
        EXPECT_EQ(open_fds(), fds_before);
        EXPECT_TRUE(no_child_left());
    }
    std::filesystem::remove_all(dir);
}

TEST_F(ZvprocSpawn, FailHookFailsTheChosenCall)
{
    const char *vec[] = {argv_echo.c_str(), nullptr};

    /* the second pipe of a start fails: nothing is created, the next call works */
    zvproc_fail_next(ZVPROC_PIPE, EMFILE, 1);
    int a[2], b[2] = {-7, -7};
    ASSERT_EQ(zvproc_pipe(a, 65536, ZVPROC_O_BINARY | ZVPROC_O_NOINHERIT), 0);
    errno = 0;
    EXPECT_EQ(zvproc_pipe(b, 65536, ZVPROC_O_BINARY | ZVPROC_O_NOINHERIT), -1);
    EXPECT_EQ(errno, EMFILE);
    EXPECT_EQ(b[0], -7);
    EXPECT_EQ(b[1], -7);
    zvproc_close(a[0]);
    zvproc_close(a[1]);
    EXPECT_EQ(open_fds(), fds_before);
    ASSERT_EQ(zvproc_pipe(a, 65536, ZVPROC_O_BINARY), 0);
    zvproc_close(a[0]);
    zvproc_close(a[1]);

    /* a cancelled failure does not fire */
    zvproc_fail_next(ZVPROC_PIPE, EMFILE, 0);
    zvproc_fail_next(ZVPROC_PIPE, 0, 0);
    ASSERT_EQ(zvproc_pipe(a, 65536, ZVPROC_O_BINARY), 0);
    zvproc_close(a[0]);
    zvproc_close(a[1]);

    /* the spawn fails without starting anything, once */
    zvproc_fail_next(ZVPROC_SPAWN, EAGAIN, 0);
    EXPECT_EQ(spawn(ZVPROC_P_NOWAIT, argv_echo.c_str(), vec), -1);
    EXPECT_EQ(spawn_errno, EAGAIN);
    EXPECT_TRUE(no_child_left());
    intptr_t handle = spawn(ZVPROC_P_NOWAIT, argv_echo.c_str(), vec);
    ASSERT_GT(handle, 0) << strerror(spawn_errno);
    run(handle, "");
}

/* ---- waiting ---- */

TEST(ZvprocCwait, StatusIsExitCodeAndOnlyThatChildIsReaped)
{
    struct {
        const char *script;
        int status;
    } cases[] = {{"\"exit 0\"", 0}, {"\"exit 3\"", 3}, {"\"kill -9 $$\"", 128 + SIGKILL}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.script);
        const char *vec[] = {"/bin/sh", "-c", c.script, nullptr};
        intptr_t handle = zvproc_spawnv_once(ZVPROC_P_NOWAIT, "/bin/sh", vec);
        ASSERT_GT(handle, 0) << strerror(errno);
        /* handles that name no child must not reap this one */
        for (intptr_t bad : {(intptr_t)0, (intptr_t)-1}) {
            errno = 0;
            EXPECT_EQ(zvproc_cwait(nullptr, bad, ZVPROC_WAIT_CHILD), -1);
            EXPECT_EQ(errno, ECHILD);
        }
        int status = -1;
        EXPECT_EQ(zvproc_cwait(&status, handle, ZVPROC_WAIT_CHILD), handle);
        EXPECT_EQ(status, c.status);
        errno = 0;
        EXPECT_EQ(zvproc_cwait(&status, handle, ZVPROC_WAIT_CHILD), -1);
        EXPECT_EQ(errno, ECHILD);
    }
}

#endif /* !_WIN32 */

} // namespace
