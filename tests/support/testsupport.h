/* Shared test support: a capture of console lines and outlet calls in zvhost's
   line formats, atom builders, temporary directories and descriptor counts. */
#ifndef ZV_TESTSUPPORT_H
#define ZV_TESTSUPPORT_H

#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "hostrt.h"

namespace zvtest {

/* While alive, takes over the runtime's console and outlet hooks and records
   one line per event, as zvhost prints them: "post: TEXT", "error: TEXT",
   "host: ..." for allocator faults, "out: anything SEL A1 ...", "out: float V",
   "out: list A1 ...". One Capture at a time; the destructor restores the
   default hooks. [any thread records; the test thread reads] */
class Capture {
  public:
    Capture();
    ~Capture();
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;

    std::vector<std::string> lines() const;
    void clear();
    size_t count(const std::string &line) const;
    /* True once the line (or a line with the prefix) was recorded; false after
       timeout_ms without one. */
    bool wait_for(const std::string &line, int timeout_ms = 10000);
    bool wait_for_prefix(const std::string &prefix, int timeout_ms = 10000);

    void add(const std::string &line); /* [any thread] */

    /* Every console line ("post: TEXT", "error: TEXT") with the object it names. */
    std::vector<std::pair<t_object *, std::string>> posters() const;
    void add_poster(t_object *x, const std::string &line); /* [any thread] */

  private:
    mutable std::mutex mu_;
    std::condition_variable added_;
    std::vector<std::string> lines_;
    std::vector<std::pair<t_object *, std::string>> posters_;
};

/* Atom builders. */
t_atom sym(const char *s);
t_atom flt(double f);
t_atom lng(int64_t n);
/* Space-separated words: integers give longs, other decimal numbers floats,
   everything else symbols. */
std::vector<t_atom> parse_atoms(const std::string &words);
/* The atoms as zvhost prints them (hostrt_atoms_text). */
std::string atoms_text(const t_atom *av, long n);

/* A whole file's bytes ("" when it cannot be read), and a file made of bytes. */
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);

/* A new, empty directory under the system's temporary directory; remove it with remove_tree. */
std::string make_temp_dir();
void remove_tree(const std::string &path);
/* Open file descriptors of this process (Linux); -1 where it can't be told. */
int count_open_fds();

/* Whether the process with this id has ended (a zombie counts: its descriptors are
   closed); any process, not only a child of this one. */
bool process_gone(long pid);

/* Identities of this process's descriptors 0 and 1 (device and inode on POSIX,
   volume and file index on Windows, where only disk files have one: elsewhere
   the handle; -1 for one that is closed), to tell whether they still are the
   files they were. */
struct StdFds {
    long long id[2][2];
    bool operator==(const StdFds &o) const;
};
StdFds std_fds();

/* Points descriptors 0 and 1 at files of their own while it lives, so that
   std_fds can tell them apart on every system; what was written to 1 meanwhile
   goes to the real output when it ends. */
class StdFdsOnFiles {
  public:
    StdFdsOnFiles();
    ~StdFdsOnFiles();
    StdFdsOnFiles(const StdFdsOnFiles &) = delete;
    StdFdsOnFiles &operator=(const StdFdsOnFiles &) = delete;

  private:
    std::string dir_;
    int saved_[2];
};

/* Starts the runtime's threads once per process. */
void ensure_runtime();

} // namespace zvtest

#endif
