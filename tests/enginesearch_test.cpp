/* Where a start with no engine directory set finds its engine, from outside: zvhost
   run in a working folder of the test's making, its module in the dist tree, whose
   own engine lies beside it. The working folder is searched first (bin/zv.exe,
   ../../../bin/zv.exe, zv.exe), then the module's folder and its parent; the first
   engine found is the one started, with the scheduler library of the tree it was
   found in, the working folder's ./extra/zv~ included. */
#include <algorithm>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "program.h"
#include "testsupport.h"
#include "zvobject.h"

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

const std::string zvhost_path = std::string(ZV_DIST_DIR) + "/bin/zvhost" ZV_EXE_SUFFIX;
const int exit_timeout_ms = 120000; /* only a bound that fails a hung zvhost */

Lines split_lines(const std::string &text)
{
    Lines lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

struct SearchCase {
    const char *what;
    std::vector<const char *> engines; /* stand-in engines placed in the working folder */
    std::vector<const char *> files;   /* empty files placed there */
    const char *options;               /* more creation arguments */
    Lines want;                        /* lines zvhost prints after "new: ..." */
};

const SearchCase search_cases[] = {
    {"a tree in the working folder: its engine and its own scheduler library",
     {"bin/zv.exe"},
     {"extra/zv~/zvsched.m_amd64"},
     "",
     {"out: anything zv~ latency 0", "out: anything window 0",
      "out: anything schedlib ./extra/zv~/zvsched", "out: anything words 0",
      "status ./bin/zv.exe"}},
    {"the engine directly in the working folder: the library still in its extra/zv~",
     {"zv.exe"},
     {"extra/zv~/zvsched.dll", "zvsched.m_amd64"},
     "",
     {"out: anything zv~ latency 0", "out: anything window 0",
      "out: anything schedlib ./extra/zv~/zvsched", "out: anything words 0", "status ./zv.exe"}},
    {"bin/ is taken before the folder itself",
     {"bin/zv.exe", "zv.exe"},
     {"extra/zv~/zvsched.m_amd64"},
     "",
     {"out: anything zv~ latency 0", "out: anything window 0",
      "out: anything schedlib ./extra/zv~/zvsched", "out: anything words 0",
      "status ./bin/zv.exe"}},
    {"a scheduler directory given is used as it is",
     {"bin/zv.exe"},
     {"lib/zvsched.m_amd64"},
     "-scheddir lib",
     {"out: anything zv~ latency 0", "out: anything window 0", "out: anything schedlib lib/zvsched",
      "out: anything words 0", "status ./bin/zv.exe"}},
    {"an engine in the working folder without its library fails there: the package's "
     "engine is not taken instead",
     {"bin/zv.exe"},
     {"zvsched.m_amd64"},
     "",
     {"error: zv~: can't stat ./extra/zv~/zvsched.dll",
      "post: zv~: looked for the scheduler library at ./extra/zv~/zvsched.m_amd64, "
      "./extra/zv~/zvsched.dll",
      "post: zv~ startup failed", "post: zv~ status: no engine running (none started yet)"}},
    {"nothing in the working folder: the engine beside the module",
     {},
     {},
     "",
     {"out: anything zv~ latency 0", "out: anything ready 2 2 48000", "status DIST/bin/zv.exe"}},
};

/* The engine's path in a status report: the dist tree's, which the module composes
   from its own folder in the system's form, as DIST. */
std::string engine_in_status(std::string path)
{
    for (char &c : path)
        c = c == '\\' ? '/' : c;
    const std::string dist_engine = "/dist/bin/zv.exe";
    if (path[0] != '.' && path.size() > dist_engine.size() &&
        path.compare(path.size() - dist_engine.size(), dist_engine.size(), dist_engine) == 0)
        return "DIST/bin/zv.exe";
    return path;
}

/* zvhost's lines after its "new: ..." line, the status report's first line as
   "status ENGINE" and its others left out. */
Lines after_new(const std::string &out)
{
    Lines got;
    bool seen_new = false;
    const std::string running = "post: zv~ status: engine running, pid ";
    for (const std::string &line : split_lines(out)) {
        if (!seen_new) {
            seen_new = line.rfind("new: ", 0) == 0;
            continue;
        }
        if (line.rfind("  ", 0) == 0)
            continue; /* the status report's further lines */
        if (line.rfind(running, 0) == 0) {
            size_t comma = line.find(", ", running.size());
            got.push_back("status " + (comma == std::string::npos
                                           ? line
                                           : engine_in_status(line.substr(comma + 2))));
        } else {
            got.push_back(line);
        }
    }
    return got;
}

} // namespace

TEST(EngineSearch, WorkingFolderFirstWithTheLibraryOfTheTreeFound)
{
    for (const SearchCase &c : search_cases) {
        SCOPED_TRACE(c.what);
        zvtest::EngineTree folder;
        for (const char *rel : c.engines)
            folder.engine(rel, "whoami");
        for (const char *rel : c.files)
            folder.file(rel);
        fs::create_directories(folder.path("run"));
        std::string script = std::string("new -fifo 0 ") + c.options +
                             "\nsend zv~ start\nsend zv~ status\nsend zv~ stop\nfree\n";
        zvtest::ProgramRun r = zvtest::run_program(zvhost_path, {"-"}, script, folder.path("run"),
                                                   exit_timeout_ms, folder.root());
        Lines got = after_new(r.out);
        /* zvhost's status 3 says a start failed */
        bool failed = std::find(got.begin(), got.end(), "post: zv~ startup failed") != got.end();
        EXPECT_EQ(r.status, failed ? 3 : 0) << r;
        EXPECT_EQ(got, c.want) << r;
    }
}
