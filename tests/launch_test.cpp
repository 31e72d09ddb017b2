/* Starting and stopping engines: where the object looks for them, the command
   line they receive, the priming bytes, the failure reports, and the reaping. */
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "bounded.h"
#include "engine.h"
#include "zvobject.h"
#include "zvproc.h"

using namespace zvtest;
namespace fs = std::filesystem;

namespace {

// A file that can't be opened gives an empty vector, not a failure, so a test that indexes the
// result should check its size first. A final newline adds no empty entry.
std::vector<std::string> read_lines(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream f(path);
    for (std::string line; std::getline(f, line);)
        lines.push_back(line);
    return lines;
}

// The tests work on the object x: make() creates it, start() sends it the start message. A test
// that makes several objects in a loop frees x and sets it to null at the end of each turn.
class LaunchTest : public ObjectTest {
  protected:
    zv_tilde *make(const std::string &args)
    {
        std::vector<t_atom> av = parse_atoms(args);
        return make(av);
    }
    // Overwrites x without freeing what it held, so an earlier object has to be freed before the
    // next call.
    zv_tilde *make(std::vector<t_atom> av)
    {
        x = (zv_tilde *)hostrt_object_new(zv_class(), (long)av.size(), av.data());
        return x;
    }
    // Builds the message "zv~ start ...": the word start goes in front and the extra atoms follow
    // it, to become further arguments of the engine's command line.
    void start(std::vector<t_atom> extra = {})
    {
        extra.insert(extra.begin(), sym("start"));
        hostrt_object_send((t_object *)x, gensym("zv~"), (long)extra.size(), extra.data());
    }
};

// The directory goes in as a ready-made symbol and only the remaining options are parsed from
// text, so a path with a space in it stays one atom.
std::vector<t_atom> with_dir(const std::string &dir, const std::string &more = "")
{
    std::vector<t_atom> av = parse_atoms(more);
    av.insert(av.begin(), {sym("-zvdir"), sym(dir.c_str())});
    return av;
}

} // namespace

TEST_F(LaunchTest, ArgumentVectorReachesTheEngine)
{
    EngineTree tree;
    tree.standard();
    make(with_dir(tree.root(), "-ninsig 3 -noutsig 1 -sr 44100"));
    // One leading colon is dropped from a symbol, so ":-foo" arrives as "-foo" and "::x" as ":x".
    // The whole numbers lie outside 32 bits on purpose: 4294967297 is 2^32 + 1 and would shrink to
    // 1, 1099511627776 is 2^40 and would shrink to 0, and -2147483649 is one below the smallest
    // 32-bit value.
    start({sym(":-foo"), sym("two words"), lng(7), flt(1.5), lng(4294967297LL), flt(0.1),
           sym("::x"), lng(1099511627776LL), lng(-2147483649LL), lng(INT64_MIN)});
    ASSERT_NE(x->from_engine.load(), nullptr);
    // Thirteen entries, indexes 0 to 12, come before the extra arguments, which start at index 13.
    // Other tests rely on these positions: 2 is the scheduler library without its extension, 4 the
    // encoding flag. An option added in front of them shifts every such index.
    std::vector<std::string> want = {tree.path("bin/zv.exe"),
                                     "-schedlib",
                                     tree.path("extra/zv~/zvsched"),
                                     "-extraflags",
                                     "b",
                                     "-path",
                                     ".",
                                     "-inchannels",
                                     "3",
                                     "-outchannels",
                                     "1",
                                     "-r",
                                     "44100.000000",
                                     "-foo",
                                     "two words",
                                     "7",
                                     "1.500000",
                                     "4294967297", /* a long whole, not its low 32 bits */
                                     "0.100000",
                                     ":x",
                                     "1099511627776",
                                     "-2147483649",
                                     "-9223372036854775808"};
    EXPECT_EQ(read_lines(tree.path("bin/argv.txt")), want);
}

// Each case puts the engine in a different place relative to the directory given and checks the
// path the engine sees as its own name. That path is the candidate text as it was joined: for
// a/b/c it still contains the three "..", not the shortened form.
TEST_F(LaunchTest, EngineLocationsAndQuoting)
{
    struct Case {
        const char *what;
        const char *engine_at; /* relative to the tree */
        const char *zvdir;     /* relative to the tree */
        const char *argv0;     /* what the engine gets, relative to the tree */
    } cases[] = {
        {"bin subdirectory", "bin/zv.exe", "", "bin/zv.exe"},
        {"three levels up", "bin/zv.exe", "a/b/c", "a/b/c/../../../bin/zv.exe"},
        {"directly in the directory", "zv.exe", "", "zv.exe"},
        {"directory with a space", "my engines/bin/zv.exe", "my engines", "my engines/bin/zv.exe"},
    };
    for (const Case &c : cases) {
        // A fresh tree for each case, so an argv.txt written by an earlier engine can't be taken
        // for this one's.
        EngineTree tree;
        tree.engine(c.engine_at);
        fs::create_directories(tree.path(c.zvdir));
        std::string dir = tree.path(c.zvdir);
        // An empty zvdir can leave a slash at the end of the path. It is removed so that the paths
        // joined below, and those expected from the engine, have a single slash.
        if (dir.back() == '/')
            dir.pop_back();
        // The scheduler library has to exist under the directory given, not under the tree's root,
        // or the start fails before any engine runs. The helper is given a path relative to the
        // tree, hence the conversion.
        tree.file(fs::relative(fs::path(dir + "/extra/zv~/zvsched.m_amd64"), tree.root()).string());
        make(with_dir(dir));
        start();
        ASSERT_NE(x->from_engine.load(), nullptr) << c.what;
        // The test engine writes argv.txt beside itself, so the file is looked for in the engine's
        // own folder.
        std::string engine_dir = fs::path(tree.path(c.engine_at)).parent_path().string();
        std::vector<std::string> argv = read_lines(engine_dir + "/argv.txt");
        ASSERT_GE(argv.size(), 3u) << c.what;
        std::string argv0 = tree.root() + "/" + c.argv0;
        if (std::string(c.zvdir).empty())
            argv0 = tree.root() + "/" + c.argv0;
        EXPECT_EQ(argv[0], argv0) << c.what << ": one argument, without the quotes";
        // Index 2 is the value of -schedlib. In the case with a space it also shows that the
        // scheduler path arrives as one argument.
        EXPECT_EQ(argv[2], dir + "/extra/zv~/zvsched") << c.what;
        free_object(x);
        x = nullptr;
    }
}

// Both places hold an engine, and each would write argv.txt in its own folder, so the file that
// appears tells which of the two was run.
TEST_F(LaunchTest, BinIsPreferredOverTheDirectoryItself)
{
    EngineTree tree;
    tree.standard();
    tree.engine("zv.exe");
    make(with_dir(tree.root()));
    start();
    EXPECT_TRUE(fs::exists(tree.path("bin/argv.txt")));
    EXPECT_FALSE(fs::exists(tree.path("argv.txt")));
}

// The scheduler library is found as .m_amd64 or as .dll, but the path handed to the engine has no
// extension in either case. In the first case the directory is bin itself, so the engine is found
// as bin/zv.exe directly in it, and the scheduler folder is reached through "bin/..".
TEST_F(LaunchTest, SchedulerDirectoriesAndExtensions)
{
    struct Case {
        const char *what;
        const char *zvdir_rel;
        const char *sched_file; /* relative to the tree; empty: none */
        const char *scheddir;   /* "-scheddir" relative to the tree, or null */
        const char *want_sched; /* -schedlib, relative to the tree */
    } cases[] = {
        {"derived beside bin", "bin", "extra/zv~/zvsched.m_amd64", nullptr,
         "bin/../extra/zv~/zvsched"},
        {"only .dll", "", "extra/zv~/zvsched.dll", nullptr, "extra/zv~/zvsched"},
        {"given at creation", "", "elsewhere/zvsched.m_amd64", "elsewhere", "elsewhere/zvsched"},
    };
    for (const Case &c : cases) {
        EngineTree tree;
        tree.engine("bin/zv.exe");
        tree.file(c.sched_file);
        // The slash is added only when there is a relative part, so an empty one gives the root
        // without a trailing slash.
        std::string dir = tree.root() + (*c.zvdir_rel ? std::string("/") + c.zvdir_rel : "");
        std::vector<t_atom> args = with_dir(dir);
        std::string sched = c.scheddir ? tree.path(c.scheddir) : "";
        if (c.scheddir) {
            args.push_back(sym("-scheddir"));
            args.push_back(sym(sched.c_str()));
        }
        make(args);
        start();
        ASSERT_NE(x->from_engine.load(), nullptr) << c.what;
        std::vector<std::string> argv = read_lines(tree.path("bin/argv.txt"));
        ASSERT_GE(argv.size(), 3u);
        EXPECT_EQ(argv[2], tree.path(c.want_sched)) << c.what;
        free_object(x);
        x = nullptr;
    }
}

/* The scheduler directory derived from an engine directory, when none was given:
   beside a folder named bin, else inside the engine directory. */
TEST(ZvTildeDerivedScheddir, OnlyAFolderNamedBinCountsAsOne)
{
    // Slashes at the end are ignored when the last name is compared with "bin", but they stay in
    // the result: "C:/zv/bin/" counts as bin and gives "C:/zv/bin//../extra/zv~". A path that
    // merely ends in the letters, such as /srv/cabin, gets "/extra/zv~" instead.
    struct Case {
        const char *zv_dir, *want;
    } cases[] = {
        {"C:/zv/bin", "C:/zv/bin/../extra/zv~"},
        {"C:/zv/bin/", "C:/zv/bin//../extra/zv~"}, /* the text is used whole */
        {"/opt/zv/bin//", "/opt/zv/bin///../extra/zv~"},
        {"/bin", "/bin/../extra/zv~"},
        {"bin", "bin/../extra/zv~"}, /* a relative bin is one too */
        {"bin/", "bin//../extra/zv~"},
        {"C:/zv", "C:/zv/extra/zv~"},
        {"/home/robin", "/home/robin/extra/zv~"}, /* only the whole last name counts */
        {"/srv/cabin", "/srv/cabin/extra/zv~"},
        {"C:/cabin/", "C:/cabin//extra/zv~"},
        {"/opt/sbin", "/opt/sbin/extra/zv~"},
        {"/opt/bin/zv", "/opt/bin/zv/extra/zv~"},
        {"C:/zv/BIN", "C:/zv/BIN/extra/zv~"}, /* names are compared with case */
        {"/", "//extra/zv~"},
        {"", "/extra/zv~"},
#ifdef _WIN32
        {"C:\\zv\\bin", "C:\\zv\\bin/../extra/zv~"},
        {"C:\\zv\\bin\\", "C:\\zv\\bin\\/../extra/zv~"},
        {"C:\\zv/bin\\", "C:\\zv/bin\\/../extra/zv~"},
        {"C:\\robin", "C:\\robin/extra/zv~"},
#else
        {"C:\\zv\\bin", "C:\\zv\\bin/extra/zv~"}, /* a backslash is no separator here */
        {"zv\\bin", "zv\\bin/extra/zv~"},
#endif
    };
    // One buffer serves all cases, so each result is compared before the next call.
    char text[ZV_TEXT_MAX];
    for (const Case &c : cases)
        EXPECT_STREQ(zv_tilde_derived_scheddir(c.zv_dir, text), c.want) << c.zv_dir;
}

// The same object is started three times while the files are added one by one: first nothing, then
// the engine, then the scheduler library. A failed start must therefore leave nothing behind that
// blocks a later one.
TEST_F(LaunchTest, MissingFilesAreReportedByTheirLastCandidate)
{
    EngineTree tree;
    const std::string &d = tree.root();
    {
        Capture cap;
        make(with_dir(tree.root()));
        start();
        // The error names only the last path tried; the post after it lists all of them in the
        // order of the search: the bin folder, three levels up, the directory itself.
        EXPECT_EQ(cap.lines(), (std::vector<std::string>{
                                   "error: zv~: can't stat " + d + "/zv.exe",
                                   "post: zv~: looked for the engine at " + d + "/bin/zv.exe, " +
                                       d + "/../../../bin/zv.exe, " + d + "/zv.exe",
                                   "post: zv~ startup failed"}));
        // After a failed start the object looks as if it had never been started: no stream and -1
        // for the child.
        EXPECT_EQ(x->from_engine.load(), nullptr);
        EXPECT_EQ(x->child, -1);
    }
    tree.engine("bin/zv.exe");
    {
        Capture cap;
        start();
        EXPECT_EQ(cap.lines(),
                  (std::vector<std::string>{
                      "error: zv~: can't stat " + d + "/extra/zv~/zvsched.dll",
                      "post: zv~: looked for the scheduler library at " + d +
                          "/extra/zv~/zvsched.m_amd64, " + d + "/extra/zv~/zvsched.dll",
                      "post: zv~ startup failed"}));
    }
    tree.file("extra/zv~/zvsched.m_amd64");
    {
        Capture cap;
        start();
        hostrt_clocks_wait_idle(); /* what the start sends is out */
        // The latency of 320 is the default five priming frames times 64 samples. With "-fifo 0",
        // as used in tests further down, it is 0.
        EXPECT_EQ(cap.lines(), std::vector<std::string>{"out: anything zv~ latency 320"})
            << "a later start tries again, and nothing is reported";
        EXPECT_NE(x->from_engine.load(), nullptr);
    }
}

TEST_F(LaunchTest, ExtraArgumentsAreTruncatedAt100)
{
    EngineTree tree;
    tree.standard();
    make(with_dir(tree.root()));
    std::vector<t_atom> extra;
    for (int i = 0; i < 105; i++)
        extra.push_back(lng(i));
    Capture cap;
    start(extra);
    EXPECT_EQ(cap.count("post: zv~: args truncated to 100 items"), 1u);
    std::vector<std::string> argv = read_lines(tree.path("bin/argv.txt"));
    // 113 is the 13 fixed entries plus the 100 arguments kept. The first of them, 0, stands at
    // index 13 and the last, 99, at index 112; the values 100 to 104 are dropped.
    ASSERT_EQ(argv.size(), 113u);
    EXPECT_EQ(argv[13], "0");
    EXPECT_EQ(argv[112], "99");
}

TEST_F(LaunchTest, PrimingBytesInBothEncodings)
{
    // The length is given because the bytes include zeros; without it the string would end at the
    // first one.
    const std::string frame("\x04\x01\0\0\0\0\x04", 7);
    // The number after -fifo is the number of frames written before any audio runs: 2 gives two
    // frames and 0 gives none. A negative number falls back to five.
    struct Case {
        const char *args;
        const char *flag;
        std::string bytes;
    } cases[] = {
        {"", "b", frame + frame + frame + frame + frame},
        {"-fifo 2", "b", frame + frame},
        {"-fifo 0", "b", ""},
        {"-ascii -fifo 3", "a", ";\n0;\n;\n0;\n;\n0;\n"},
        {"-ascii -fifo -2", "a", ";\n0;\n;\n0;\n;\n0;\n;\n0;\n;\n0;\n"}, /* the default */
    };
    for (const Case &c : cases) {
        EngineTree tree;
        tree.standard();
        make(with_dir(tree.root(), c.args));
        start();
        ASSERT_NE(x->from_engine.load(), nullptr) << c.args;
        // The engine is stopped before its input is read back. Once it has ended, input.bin holds
        // everything it received; read earlier, the file could still be short.
        send(x, "zv~", "stop");
        EXPECT_TRUE(fs::exists(tree.path("bin/exited.txt"))) << "stop waits for the engine's end";
        EXPECT_EQ(read_file(tree.path("bin/input.bin")), c.bytes) << c.args;
        // Index 4 is the value after -extraflags: b for the binary encoding, a for -ascii.
        EXPECT_EQ(read_lines(tree.path("bin/argv.txt"))[4], c.flag) << c.args;
        free_object(x);
        x = nullptr;
    }
}

TEST_F(LaunchTest, StartWhileRunningEndsTheOldEngineFirst)
{
    EngineTree a, b;
    a.standard();
    b.standard();
    make(with_dir(a.root()));
    start();
    // Kept now because the second start replaces x->child.
    int32_t first = x->child;
    ASSERT_GT(first, 0);
    // The new directory takes effect at the next start, so tree a's engine goes on running until
    // then.
    send(x, "zv~", "zvdir " + b.root());
    EXPECT_FALSE(fs::exists(a.path("bin/exited.txt"))) << "zvdir leaves the running engine alone";
    start();
    EXPECT_TRUE(fs::exists(a.path("bin/exited.txt")));
    EXPECT_TRUE(fs::exists(b.path("bin/argv.txt")));
    EXPECT_NE(x->child, first);
#ifndef _WIN32
    // With WNOHANG a child still running would give 0 and one that had ended but was not collected
    // would give its pid. Only a child already waited for gives -1 with ECHILD.
    EXPECT_EQ(waitpid(first, nullptr, WNOHANG), -1) << "the old engine was reaped";
    EXPECT_EQ(errno, ECHILD);
#endif
}

TEST_F(LaunchTest, StopTwiceAndCloseWhenNeverStarted)
{
    make("");
    // Closing an object that has no engine must do nothing and leave child at -1.
    zv_tilde_close(x);
    EXPECT_EQ(x->child, -1);
    EngineTree tree;
    tree.standard();
    send(x, "zv~", "zvdir " + tree.root());
    start();
    // The pid has to be saved before the stop, which sets child back to -1.
    int32_t pid = x->child;
    hostrt_clocks_wait_idle(); /* the start's own "zv~ latency" is out */
    Capture cap;
    send(x, "zv~", "stop");
    // The second stop finds no engine. It must print nothing and must not wait for a child that is
    // already gone.
    send(x, "zv~", "stop");
    EXPECT_TRUE(cap.lines().empty());
    EXPECT_EQ(x->child, -1);
    EXPECT_EQ(x->to_engine.load(), nullptr);
#ifndef _WIN32
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << "no zombie left";
#else
    (void)pid; /* a process handle leaves no zombie to look for */
#endif
}

#ifndef _WIN32
TEST_F(LaunchTest, PipeAndSpawnFailuresLeaveNothingOpen)
{
    EngineTree tree;
    tree.standard();
    const std::string program = tree.path("bin/zv.exe");
    // The field which names the call that is to fail, err is the errno it reports, and after is
    // how many such calls succeed first: "second pipe" has after = 1, so one pipe is already open
    // and must be closed again.
    struct Case {
        const char *what;
        int which, err, after;
        std::vector<std::string> lines;
    } cases[] = {
        {"first pipe",
         ZVPROC_PIPE,
         EMFILE,
         0,
         {"error: zv~: can't create pipe", "post: zv~ startup failed"}},
        {"second pipe",
         ZVPROC_PIPE,
         EMFILE,
         1,
         {"error: zv~: can't create pipe", "post: zv~ startup failed"}},
        {"spawn",
         ZVPROC_SPAWN,
         ENOENT,
         0,
         {"post: " + program + ": couldn't start subprocess (" + strerror(ENOENT) + ")",
          "post: zv~ startup failed"}},
        /* a full descriptor table: the host's own 0 or 1 cannot be saved */
        {"saving 0",
         ZVPROC_DUP,
         EMFILE,
         0,
         {"error: zv~: can't keep the host's standard input and output: " +
              std::string(strerror(EMFILE)),
          "post: zv~ startup failed"}},
        {"saving 1",
         ZVPROC_DUP,
         EMFILE,
         1,
         {"error: zv~: can't keep the host's standard input and output: " +
              std::string(strerror(EMFILE)),
          "post: zv~ startup failed"}},
    };
    // One object goes through all the cases, so each start also has to cope with what the previous
    // failure left.
    make(with_dir(tree.root()));
    for (const Case &c : cases) {
        // The number of open descriptors and the identity of 0 and 1 are noted before the failure
        // is armed, to be compared after the start.
        int fds = count_open_fds();
        StdFds before = std_fds();
        Capture cap;
        zvproc_fail_next(c.which, c.err, c.after);
        start();
        // An error of 0 disarms the failure, so that one which never fired can't hit a later call.
        zvproc_fail_next(c.which, 0, 0);
        EXPECT_EQ(cap.lines(), c.lines) << c.what;
        EXPECT_EQ(x->from_engine.load(), nullptr) << c.what;
        EXPECT_EQ(x->child, -1) << c.what;
        EXPECT_EQ(count_open_fds(), fds) << c.what;
        EXPECT_TRUE(std_fds() == before) << c.what << ": descriptors 0 and 1 restored";
    }
}

TEST_F(LaunchTest, ScriptEngineWithAMissingInterpreterNamesIt)
{
    EngineTree tree;
    // The scheduler library is present so that the search succeeds and the start gets as far as
    // running the script.
    tree.file("extra/zv~/zvsched.m_amd64");
    const std::string program = tree.path("bin/zv.exe");
    std::filesystem::create_directories(tree.path("bin"));
    // The blank after "#!" and the option after the interpreter's name are there to be skipped:
    // the report must name the path alone. The temporary stream closes at the end of this
    // statement, so the script is complete before it is run.
    std::ofstream(program) << "#! /nonexistent/zv-interpreter -x\n";
    // Without execute permission the start would fail for that reason, and the interpreter would
    // never be looked for.
    chmod(program.c_str(), 0755);
    make(with_dir(tree.root()));
    Capture cap;
    start();
    // The system reports ENOENT here although the script itself exists. The first line alone would
    // suggest a missing engine, so the second one names the interpreter.
    EXPECT_EQ(cap.lines(),
              (std::vector<std::string>{
                  "post: " + program + ": couldn't start subprocess (" + strerror(ENOENT) + ")",
                  "error: zv~: the interpreter /nonexistent/zv-interpreter named by " + program +
                      " is missing",
                  "post: zv~ startup failed"}));
}

TEST_F(LaunchTest, HostKeepsOnlyItsTwoStreamEnds)
{
    EngineTree tree;
    tree.standard();
    make(with_dir(tree.root()));
    int fds = count_open_fds();
    start();
    // Two pipes have four ends. The engine's two must be closed in the host after the spawn, which
    // leaves one to write and one to read. An engine end left open in the host would also keep the
    // pipe from reaching its end of file.
    EXPECT_EQ(count_open_fds(), fds + 2) << "the host keeps its two stream ends only";
    send(x, "zv~", "stop");
    EXPECT_EQ(count_open_fds(), fds);
}
#endif

TEST_F(LaunchTest, ReferenceEngineAnswersPingInBothEncodings)
{
    for (const char *enc : {"", "-ascii"}) {
        Capture cap;
        make(with_dir(ZV_DIST_DIR, enc));
        start();
        ASSERT_NE(x->from_engine.load(), nullptr) << enc;
        // The ping is sent before any audio runs; its answer is looked for only after the ten
        // blocks.
        send(x, "ping", "1 2 abc");
        ASSERT_EQ(hostrt_dsp((t_object *)x, 64), 1);
        hostrt_run run{};
        run.blocks = 10;
        run.vector = 64;
        run.host_ins = run.host_outs = -1;
        ASSERT_EQ(hostrt_audio_start(&run), 1);
        hostrt_audio_join();
        hostrt_clocks_wait_idle();
        // Two channels each way and 48000 are what an object made without channel or rate options
        // reports. Lines are counted one by one, so other output, such as the latency, doesn't
        // matter here.
        EXPECT_EQ(cap.count("out: anything ready 2 2 48000"), 1u) << enc;
        EXPECT_EQ(cap.count("out: anything pong 1 2 abc"), 1u) << enc;
        int32_t pid = x->child;
        send(x, "zv~", "stop");
#ifndef _WIN32
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
#endif
        (void)pid;
        free_object(x);
        x = nullptr;
    }
}

/* Runs blocks on the audio thread for every compiled object. */
static void run_blocks(int64_t blocks)
{
    hostrt_run run{};
    run.blocks = blocks;
    run.vector = 64;
    run.host_ins = run.host_outs = -1;
    // A failed ASSERT leaves only this helper, not the test that called it, so the caller goes on.
    ASSERT_EQ(hostrt_audio_start(&run), 1);
    // The audio thread is joined first and the clocks are drained after it, so that output set off
    // by the last block is out before the caller looks.
    hostrt_audio_join();
    hostrt_clocks_wait_idle();
}

TEST_F(LaunchTest, StartWithTheHostsStandardDescriptorClosed)
{
    /* a host without a console may have no descriptor 0, 1 or 2 at all: the engine
       still gets its pipes (and no standard error), and afterwards the descriptor is
       closed again */
    for (int fd : {0, 1, 2}) {
        SCOPED_TRACE(fd);
        Capture cap;
        make(with_dir(ZV_DIST_DIR, "-fifo 0"));
        ASSERT_EQ(hostrt_dsp((t_object *)x, 64), 1);
        // Buffered text is written out while the descriptors are still open; flushed later, it
        // would meet a closed one.
        fflush(stdout);
        fflush(stderr);
        // The copy is made while fd is open, so it gets another number and can't stand in for the
        // descriptor about to be closed.
        int keep = zvproc_dup(fd);
        ASSERT_GE(keep, 0);
        // From here on the number is free, and on POSIX systems a new descriptor takes the lowest
        // free number. A pipe end made by the start may therefore land on 0, 1 or 2 itself, which
        // is the situation being tested.
        zvproc_close(fd);
        /* nothing may print while fd is closed: results are looked at afterwards */
        start();
        bool started = x->from_engine.load() != nullptr;
        send(x, "ping", "closed");
        run_blocks(2);
        send(x, "zv~", "stop");
        // A closed descriptor can't be duplicated, so a failing dup shows that fd is still closed.
        // If it succeeds, the copy must be closed again.
        int probe = zvproc_dup(fd);
        bool still_closed = probe < 0;
        if (probe >= 0)
            zvproc_close(probe);
        // The host's descriptor comes back before the first check, because a failing check prints.
        zvproc_dup2(keep, fd);
        zvproc_close(keep);
        EXPECT_TRUE(started);
        EXPECT_TRUE(still_closed) << "the host's descriptor is as it was: closed";
        EXPECT_EQ(cap.lines(), (std::vector<std::string>{"out: anything zv~ latency 0",
                                                         "out: anything ready 2 2 48000",
                                                         "out: anything pong closed"}));
        free_object(x);
        x = nullptr;
    }
}

namespace {
/* The engine messages each object's outlet gave, by object. */
struct PerObject {
    // Guards lines, since outlet messages may arrive from more than one thread.
    std::mutex mu;
    std::map<t_object *, std::vector<std::string>> lines;
    // Stores the selector and the atoms as one text, for example "ready 1 1 48000", under the
    // object that sent it. The hook is a plain function, so the collector comes in through ctx.
    static void take(void *ctx, t_object *owner, int, int, t_symbol *sel, long ac, const t_atom *av)
    {
        auto *p = static_cast<PerObject *>(ctx);
        std::lock_guard<std::mutex> hold(p->mu);
        p->lines[owner].push_back(std::string(sel ? sel->s_name : "") + " " + atoms_text(av, ac));
    }
};
} // namespace

TEST_F(LaunchTest, ConcurrentStartsKeepEveryEngineOnItsOwnObject)
{
    /* the reference engine says its channel counts first: an engine spawned on the
       other object's pipes would be heard there */
#ifdef _WIN32
    const int rounds = 10;
#else
    // The mix-up looked for depends on how the threads happen to interleave, so one round proves
    // little.
    const int rounds = 40;
#endif
    StdFdsOnFiles own_files; /* so that a swapped descriptor shows on every system */
    // The two objects differ in their channel counts, 1 and 3, so a "ready" line heard on the
    // wrong object shows by its numbers.
    zv_tilde *a =
        new_object(std::string("-zvdir ") + ZV_DIST_DIR + " -ninsig 1 -noutsig 1 -fifo 0");
    zv_tilde *b =
        new_object(std::string("-zvdir ") + ZV_DIST_DIR + " -ninsig 3 -noutsig 3 -fifo 0");
    ASSERT_EQ(hostrt_dsp((t_object *)a, 64), 1);
    ASSERT_EQ(hostrt_dsp((t_object *)b, 64), 1);
    for (int round = 0; round < rounds; round++) {
        SCOPED_TRACE(round);
        Capture cap;
        PerObject heard;
        hostrt_set_outlet_hook(PerObject::take, &heard);
        StdFds before = std_fds();
        /* the same object started twice at once, too: the later start is refused
           or, if the first is done by then, restarts it; either way one engine */
        bounded("three starts at once", [&] {
            // The promise is a starting gate: all three threads wait on copies of the shared
            // future, and set_value releases them together, so that the starts overlap as much as
            // possible.
            std::promise<void> go;
            std::shared_future<void> at = go.get_future().share();
            auto starter = [at](zv_tilde *o) {
                return std::thread([at, o] {
                    at.wait();
                    t_atom w = sym("start");
                    hostrt_object_send((t_object *)o, gensym("zv~"), 1, &w);
                });
            };
            std::thread ta = starter(a), tb = starter(b), tb2 = starter(b);
            go.set_value();
            ta.join();
            tb.join();
            tb2.join();
        });
        hostrt_clocks_wait_idle();
        EXPECT_TRUE(std_fds() == before) << "the host's 0 and 1 are its own again";
        ASSERT_NE(a->from_engine.load(), nullptr);
        ASSERT_NE(b->from_engine.load(), nullptr);
        send(a, "ping", "a");
        send(b, "ping", "b");
        run_blocks(2);
        // Object a is started once in each round, so its messages are known exactly.
        std::vector<std::string> want_a = {"zv~ latency 0", "ready 1 1 48000", "pong a"};
        std::vector<std::string> got_b = heard.lines[(t_object *)b];
        EXPECT_EQ(heard.lines[(t_object *)a], want_a);
        // Object b gives three lines if one of its starts ran and five if both did: latency,
        // ready, latency, ready, pong. Hence even indexes before the last hold the latency and odd
        // ones the ready line.
        ASSERT_GE(got_b.size(), 3u);
        EXPECT_EQ(got_b.back(), "pong b");
        /* each start of b that ran said its latency, then its engine said ready */
        for (size_t i = 0; i + 1 < got_b.size(); i++)
            EXPECT_EQ(got_b[i], i % 2 ? "ready 3 3 48000" : "zv~ latency 0") << i;
        // The refusal of an overlapping start is the one line allowed; any failure report fails
        // the test.
        for (const std::string &l : cap.lines())
            EXPECT_TRUE(l == "error: zv~: start ignored: the engine is still starting") << l;
        // Both engines are stopped at the end of the round, so the next round's starts begin with
        // none running.
        send(a, "zv~", "stop");
        send(b, "zv~", "stop");
    }
    free_object(a);
    free_object(b);
}

// One frame comes to 40960 bytes and five to 204800, about three times the 65536 that a 64 KiB
// pipe holds. If the host wrote all of it before reading, and the engine did the same with its
// answers, both would wait for ever.
TEST_F(LaunchTest, WideObjectStartsWithoutDeadlock)
{
    /* 128 x 64 x 5 bytes per frame in each direction, five priming frames: more
       than a 64 KiB pipe holds while neither side reads */
    make(with_dir(ZV_DIST_DIR, "-ninsig 128 -noutsig 128 -fifo 5"));
    // The start runs on another thread so that this one can put a time limit on it.
    auto started = std::async(std::launch::async, [this] { start(); });
    ASSERT_EQ(started.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "start hangs";
    EXPECT_NE(x->from_engine.load(), nullptr);
}
