/* Shared test support: the console and outlet capture, atom builders,
   temporary directories and descriptor counts. */
#include "testsupport.h"

#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <system_error>
#include <fcntl.h>
#include <fstream>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zvtest {

/* ---- capture ---------------------------------------------------------------- */

static void console_line(void *ctx, int kind, const char *text)
{
    // A null text counts as empty, and one trailing newline is dropped, so that tests can compare
    // whole lines for equality.
    std::string t = text ? text : "";
    if (!t.empty() && t.back() == '\n')
        t.pop_back();
    // Kinds other than these two get no prefix: their text is recorded as it came.
    const char *prefix = kind == HOSTRT_POST ? "post: " : kind == HOSTRT_ERROR ? "error: " : "";
    static_cast<Capture *>(ctx)->add(prefix + t);
}

// Goes to the posters list, not to the lines, so it neither shows up in lines() nor wakes a
// waiter. Any kind but HOSTRT_POST is recorded as an error.
static void console_object(void *ctx, t_object *x, int kind, const char *text)
{
    std::string t = text ? text : "";
    if (!t.empty() && t.back() == '\n')
        t.pop_back();
    static_cast<Capture *>(ctx)->add_poster(x, (kind == HOSTRT_POST ? "post: " : "error: ") + t);
}

// Turns one outlet call into one line. The selector is written only for the "anything" form, where
// a null one leaves the name empty; without arguments no blank trails, so a bare selector "done"
// gives "out: anything done".
static void outlet_line(void *ctx, t_object *owner, int outlet_index, int kind, t_symbol *sel,
                        long ac, const t_atom *av)
{
    (void)owner, (void)outlet_index;
    std::string args = atoms_text(av, ac);
    std::string line;
    if (kind == HOSTRT_OUT_FLOAT)
        line = "out: float " + args;
    else if (kind == HOSTRT_OUT_LIST)
        line = "out: list " + args;
    else
        line = std::string("out: anything ") + (sel ? sel->s_name : "") +
               (args.empty() ? "" : " " + args);
    static_cast<Capture *>(ctx)->add(line);
}

Capture::Capture()
{
    // The hooks keep this pointer as their context, so the object must stay at its address until
    // the destructor unhooks it.
    hostrt_set_console(console_line, this);
    hostrt_set_console_object_hook(console_object, this);
    hostrt_set_outlet_hook(outlet_line, this);
}

Capture::~Capture()
{
    hostrt_set_console(nullptr, nullptr);
    hostrt_set_console_object_hook(nullptr, nullptr);
    hostrt_set_outlet_hook(nullptr, nullptr);
}

void Capture::add(const std::string &line)
{
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back(line);
    // Wakes all waiters, since each may be waiting for a different line.
    added_.notify_all();
}

std::vector<std::string> Capture::lines() const
{
    // The copy is made under the lock, so the caller can walk it while other threads go on
    // recording.
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
}

void Capture::clear()
{
    // Both lists are emptied under one lock. Later waits and counts see only what is recorded from
    // here on.
    std::lock_guard<std::mutex> lock(mu_);
    lines_.clear();
    posters_.clear();
}

void Capture::add_poster(t_object *x, const std::string &line)
{
    std::lock_guard<std::mutex> lock(mu_);
    posters_.emplace_back(x, line);
}

std::vector<std::pair<t_object *, std::string>> Capture::posters() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return posters_;
}

size_t Capture::count(const std::string &line) const
{
    std::lock_guard<std::mutex> lock(mu_);
    size_t n = 0;
    for (const std::string &l : lines_)
        n += l == line;
    return n;
}

bool Capture::wait_for(const std::string &line, int timeout_ms)
{
    std::unique_lock<std::mutex> lock(mu_);
    // The condition is tested before the first sleep, so a line recorded before the call is found
    // at once. It runs with mu_ held and therefore reads lines_ directly: count() or lines() would
    // lock the same mutex again.
    return added_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        for (const std::string &l : lines_)
            if (l == line)
                return true;
        return false;
    });
}

bool Capture::wait_for_prefix(const std::string &prefix, int timeout_ms)
{
    std::unique_lock<std::mutex> lock(mu_);
    return added_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        for (const std::string &l : lines_)
            if (l.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    });
}

/* ---- atoms -------------------------------------------------------------------- */

t_atom sym(const char *s)
{
    t_atom a{};
    a.a_type = A_SYM;
    a.a_w.w_sym = gensym(s);
    return a;
}

t_atom flt(double f)
{
    t_atom a{};
    a.a_type = A_FLOAT;
    a.a_w.w_float = f;
    return a;
}

t_atom lng(int64_t n)
{
    t_atom a{};
    a.a_type = A_LONG;
    a.a_w.w_long = n;
    return a;
}

static bool is_integer(const std::string &w)
{
    // Only a minus sign is accepted here: "-12" is an integer, "-" alone is not, and "+5" falls
    // through to is_decimal and becomes a float.
    size_t i = w[0] == '-' ? 1 : 0;
    if (i == w.size())
        return false;
    for (; i < w.size(); i++)
        if (w[i] < '0' || w[i] > '9')
            return false;
    return true;
}

/* A decimal number strtod reads whole; words like "inf", "nan" or "0x10" stay symbols. */
static bool is_decimal(const std::string &w, double *out)
{
    if (w.find_first_not_of("0123456789+-.eE") != std::string::npos)
        return false;
    char *end = nullptr;
    *out = strtod(w.c_str(), &end);
    // The whole word must have been consumed, and at least one character of it: "1-2" stops at the
    // second sign and "e" converts nothing, so both stay symbols.
    return end && *end == '\0' && end != w.c_str();
}

// Splits at spaces only, runs of them counting as one; a tab stays part of its word. "set 3 -2.5"
// gives the symbol set, the long 3 and the float -2.5.
std::vector<t_atom> parse_atoms(const std::string &words)
{
    std::vector<t_atom> out;
    size_t i = 0;
    while (i < words.size()) {
        if (words[i] == ' ') {
            i++;
            continue;
        }
        size_t end = words.find(' ', i);
        if (end == std::string::npos)
            end = words.size();
        std::string w = words.substr(i, end - i);
        double f;
        // Integers are tried first, because is_decimal would accept "3" as well and make it a
        // float. strtoll clamps a number beyond its range to the nearest limit.
        if (is_integer(w))
            out.push_back(lng(strtoll(w.c_str(), nullptr, 10)));
        else if (is_decimal(w, &f))
            out.push_back(flt(f));
        else
            out.push_back(sym(w.c_str()));
        i = end;
    }
    return out;
}

std::string atoms_text(const t_atom *av, long n)
{
    // The first call, without a buffer, only measures; the second writes into room for the text
    // and its terminator, which the last resize cuts off again.
    size_t len = hostrt_atoms_text(n, av, nullptr, 0);
    std::string text(len + 1, '\0');
    hostrt_atoms_text(n, av, &text[0], text.size());
    text.resize(len);
    return text;
}

/* ---- files ---------------------------------------------------------------------- */

std::string make_temp_dir()
{
    namespace fs = std::filesystem;
    std::random_device rd;
    std::mt19937_64 gen(((uint64_t)rd() << 32) ^ rd() ^
                        (uint64_t)std::chrono::steady_clock::now().time_since_epoch().count());
    for (;;) {
        fs::path p = fs::temp_directory_path() / ("zvtest-" + std::to_string(gen() % 1000000000));
        std::error_code ec;
        // True only for the call that really made the directory, so two test processes cannot
        // share one. An existing directory gives false without an error, and the loop draws
        // another number.
        if (fs::create_directory(p, ec))
            return p.string();
        if (ec)
            return std::string(); /* no temporary directory to be had */
    }
}

void remove_tree(const std::string &path)
{
    std::error_code ec;
    // An empty path is what make_temp_dir returns on failure. Errors land in ec and are dropped:
    // leftovers do not fail a test.
    if (!path.empty())
        std::filesystem::remove_all(path, ec);
}

int count_open_fds()
{
#ifdef _WIN32
    return -1;
#else
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return -1;
    int n = 0;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            n++;
    closedir(d);
    return n - 1; /* the descriptor of the listing itself */
#endif
}

bool process_gone(long pid)
{
#ifdef _WIN32
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, (DWORD)pid);
    if (!h)
        return true;
    // A process object outlives its process while handles to it are open, so opening it proves
    // nothing. The zero timeout asks for the state without waiting.
    bool ended = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    CloseHandle(h);
    return ended;
#else
    // kill takes zero and negative ids as process groups, so they must not reach it.
    if (pid <= 0)
        return true;
    // Signal 0 only checks that the process exists. Failures other than ESRCH, such as a missing
    // permission, mean that it does.
    if (kill((pid_t)pid, 0) < 0 && errno == ESRCH)
        return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Searched from the end because the name may itself hold a parenthesis: in "42 (a) b) Z 1" the
    // last one is followed by a blank and then the state Z. An unreadable file leaves the text
    // empty and the answer false.
    size_t paren = text.rfind(')'); /* the state follows the command name */
    return paren != std::string::npos && paren + 2 < text.size() &&
           (text[paren + 2] == 'Z' || text[paren + 2] == 'X');
#endif
}

bool StdFds::operator==(const StdFds &o) const
{
    // Comparing raw bytes works because the struct is nothing but long long values, without
    // padding, and std_fds fills each of them.
    return memcmp(id, o.id, sizeof id) == 0;
}

StdFds std_fds()
{
    StdFds s{};
    for (int fd = 0; fd < 2; fd++) {
#ifdef _WIN32
        HANDLE h = (HANDLE)_get_osfhandle(fd);
        BY_HANDLE_FILE_INFORMATION info;
        if (h == INVALID_HANDLE_VALUE) {
            s.id[fd][0] = s.id[fd][1] = -1;
        } else if (GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info)) {
            s.id[fd][0] = (long long)info.dwVolumeSerialNumber;
            // Joins the two 32-bit halves of the file index: high 1 and low 2 give 0x100000002.
            s.id[fd][1] =
                (long long)(((unsigned long long)info.nFileIndexHigh << 32) | info.nFileIndexLow);
        } else {
            s.id[fd][0] = (long long)(intptr_t)h;
            s.id[fd][1] = 0;
        }
#else
        struct stat st;
        if (fstat(fd, &st) < 0) {
            s.id[fd][0] = s.id[fd][1] = -1;
        } else {
            s.id[fd][0] = (long long)st.st_dev;
            s.id[fd][1] = (long long)st.st_ino;
        }
#endif
    }
    return s;
}

#ifndef _WIN32
// Gives the POSIX calls the names that Windows' io.h uses, so that StdFdsOnFiles is written once
// for both.
#define _open open
#define _dup dup
#define _dup2 dup2
#define _close close
#define _O_RDONLY O_RDONLY
#define _O_WRONLY O_WRONLY
#endif

StdFdsOnFiles::StdFdsOnFiles() : dir_(make_temp_dir())
{
    // Text still buffered belongs to the real output and has to leave before descriptor 1 is
    // switched.
    fflush(stdout);
    const char *names[2] = {"/in", "/out"};
    for (int fd = 0; fd < 2; fd++) {
        std::string path = dir_ + names[fd];
        // The files must exist first, as the open below does not create them. The one for
        // descriptor 0 stays empty, so a read from it meets the end of file at once.
        std::ofstream(path) << "";
        int file = _open(path.c_str(), fd == 0 ? _O_RDONLY : _O_WRONLY);
        // Keeps the original open under another number for the destructor; a negative value means
        // there is nothing to put back.
        saved_[fd] = _dup(fd);
        if (file >= 0) {
            _dup2(file, fd);
            _close(file);
        }
    }
}

StdFdsOnFiles::~StdFdsOnFiles()
{
    // Pushes buffered text into the temporary file while descriptor 1 still points there; after
    // the switch it would overtake the text copied below.
    fflush(stdout);
    for (int fd = 0; fd < 2; fd++) {
        if (saved_[fd] >= 0) {
            _dup2(saved_[fd], fd);
            _close(saved_[fd]);
        }
    }
    // Read only after the real output is back, and before the directory goes: the captured text is
    // then written to the real output.
    std::ifstream written(dir_ + "/out", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    fwrite(text.data(), 1, text.size(), stdout);
    fflush(stdout);
    remove_tree(dir_);
}

std::string read_file(const std::string &path)
{
    /* a read that fails midway (a /proc file of a process that just ended) is an empty text */
    try {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    } catch (const std::exception &) {
        return std::string();
    }
}

void write_file(const std::string &path, const std::string &bytes)
{
    // Replaces an existing file. The temporary stream closes at the end of the statement, so the
    // bytes are handed over before the function returns.
    std::ofstream(path, std::ios::binary) << bytes;
}

void ensure_runtime()
{
    static std::once_flag once;
    // Callers arriving during the first call wait until hostrt_init has returned, so none goes on
    // with a half-started runtime.
    std::call_once(once, [] { hostrt_init(); });
}

} // namespace zvtest
