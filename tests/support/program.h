/* Programs run by the tests: started directly (no command interpreter), their
   standard streams on files, waited for within a bound, killed past it. */
#ifndef ZV_PROGRAM_H
#define ZV_PROGRAM_H

#include <ostream>
#include <string>
#include <vector>

namespace zvtest {

/* What a run of a program left: its exit status and everything it wrote. */
struct ProgramRun {
    int status = -1;   /* exit status; -1 when it did not exit by itself */
    std::string ended; /* why there is no exit status: empty when it exited */
    std::string out;   /* standard output */
    std::string err;   /* standard error */
};

/* The run for a failure message: status, then each captured line. */
std::ostream &operator<<(std::ostream &os, const ProgramRun &r);

/* Runs program with args (argv[1] on) in the folder cwd (empty: the test's own),
   standard input read from stdin_text, standard output and error captured; the three
   are the files "stdin.txt", "stdout.txt" and "stderr.txt" of dir. A program still
   running after timeout_ms is killed and the test fails, naming the program and
   showing what it wrote. [test thread] */
ProgramRun run_program(const std::string &program, const std::vector<std::string> &args,
                       const std::string &stdin_text, const std::string &dir, int timeout_ms,
                       const std::string &cwd = "");

#ifdef _WIN32
/* A UTF-8 text in wide characters, for the system's wide calls. */
std::wstring wide_of(const std::string &utf8);
#endif

} // namespace zvtest

#endif
