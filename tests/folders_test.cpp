/* Folder names outside ASCII, each with a space ("Łukasz Nowak", "José María", a
   Japanese one): as an engine directory (-zvdir) and as the package folder the
   module file lies in, with the engine beside it. The host hands the module UTF-8
   text; the engine is found, started with its paths and words whole (the reference
   engine finds and loads its scheduler library by them), and "zv~ status" posts
   UTF-8. On Windows that is the wide-character path through the system; elsewhere
   paths are bytes and the same holds unchanged. */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "program.h"
#include "zvobject.h"

using namespace zvtest;
namespace fs = std::filesystem;

namespace {

/* One outside the ANSI code pages' common letters, one inside cp1252 (whose byte
   there is no UTF-8), one in no European code page. */
const char *const folder_names[] = {"Łukasz Nowak", "José María", "音楽 フォルダ"};

#ifdef _WIN32
const char module_file[] = "zv~.mxe64";
#else
const char module_file[] = "zv~.so";
#endif

fs::path from_utf8(const std::string &s)
{
    return fs::path(std::u8string(s.begin(), s.end()));
}

/* Copies the dist tree's file rel to root/to (UTF-8 paths). */
void copy_dist(const std::string &rel, const std::string &root, const std::string &to)
{
    fs::path dest = from_utf8(root + "/" + to);
    fs::create_directories(dest.parent_path());
    fs::copy_file(fs::path(ZV_DIST_DIR) / rel, dest, fs::copy_options::overwrite_existing);
}

/* Whether text is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF). */
bool is_utf8(const std::string &text)
{
    const unsigned char *p = (const unsigned char *)text.data();
    const unsigned char *end = p + text.size();
    while (p < end) {
        unsigned c = *p++;
        int more = c < 0x80           ? 0
                   : (c >> 5) == 0x6  ? 1
                   : (c >> 4) == 0xe  ? 2
                   : (c >> 3) == 0x1e ? 3
                                      : -1;
        if (more < 0 || end - p < more)
            return false;
        unsigned cp = more == 0 ? c : c & (0x3f >> more);
        for (int i = 0; i < more; i++, p++) {
            if ((*p & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (*p & 0x3f);
        }
        static const unsigned least[] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[more] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
    }
    return true;
}

TEST(FoldersIsUtf8, Table)
{
    struct {
        const char *text;
        bool ok;
    } cases[] = {
        {"", true},
        {"plain", true},
        {"Łukasz", true},
        {"音楽", true},
        {"\xf0\x9f\x8e\xb5", true}, /* U+1F3B5 */
        {"Jos\xe9", false},
        /* cp1252's é */ {"\xc3", false}, /* cut short */
        {"\xc0\xaf", false},
        /* overlong '/' */ {"\xed\xa0\x80", false}, /* a surrogate */
        {"\xf4\x90\x80\x80", false},
        /* past U+10FFFF */ {"\x80", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(is_utf8(c.text), c.ok) << c.text;
}

/* The module file copied to dir/externals, loaded as the host loads it (by its
   UTF-8 path, wide on Windows); its class, which the registry holds from then on. */
t_class *load_module_copy(const std::string &dir)
{
    copy_dist(std::string("externals/") + module_file, dir,
              std::string("externals/") + module_file);
    const std::string path = dir + "/externals/" + module_file;
#ifdef _WIN32
    HMODULE lib = LoadLibraryW(from_utf8(path).c_str());
    if (!lib) {
        ADD_FAILURE() << "can't load " << path << ": error " << GetLastError();
        return nullptr;
    }
    auto entry = reinterpret_cast<void (*)(void *)>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(lib, "ext_main")));
    if (!entry) {
        ADD_FAILURE() << path << " has no ext_main";
        return nullptr;
    }
    entry(nullptr);
#else
    char why[512];
    if (!hostrt_load_module(path.c_str(), why, sizeof why)) {
        ADD_FAILURE() << why;
        return nullptr;
    }
#endif
    return hostrt_class_find("zv~");
}

/* The one console post that begins with prefix, or "" (with a failure). */
std::string post_starting(const Capture &cap, const std::string &prefix)
{
    for (const std::string &line : cap.lines())
        if (line.rfind(prefix, 0) == 0)
            return line;
    ADD_FAILURE() << "no post beginning with " << prefix;
    return "";
}

/* Backslashes as slashes: a Windows path as the tests compose theirs. */
std::string slashed(std::string path)
{
    for (char &c : path)
        c = c == '\\' ? '/' : c;
    return path;
}

/* A temporary directory holding one folder per name; objects freed after each test. */
class Folders : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ensure_runtime();
        base = make_temp_dir();
        ASSERT_FALSE(base.empty());
    }
    void TearDown() override
    {
        if (x)
            hostrt_object_free((t_object *)x);
        x = nullptr;
        hostrt_clocks_wait_idle();
        remove_tree(base);
    }

    /* Starts x's engine, pings it and asks for its status; the status post. */
    std::string start_ping_status(Capture &cap, const std::string &words = "")
    {
        send(x, "zv~", "start " + words);
        EXPECT_NE(x->from_engine.load(), nullptr) << "the engine did not start";
        send(x, "ping", "whole");
        run_a_block();
        EXPECT_TRUE(cap.wait_for("out: anything pong whole"));
        send(x, "zv~", "status");
        return post_starting(cap, "post: zv~ status:");
    }
    void run_a_block()
    {
        ASSERT_EQ(hostrt_dsp((t_object *)x, 64), 1);
        hostrt_run r{};
        r.blocks = 1;
        r.vector = 64;
        r.host_ins = r.host_outs = -1;
        ASSERT_EQ(hostrt_audio_start(&r), 1);
        hostrt_audio_join();
        hostrt_clocks_wait_idle();
    }
    void free_x()
    {
        hostrt_object_free((t_object *)x);
        x = nullptr;
        hostrt_clocks_wait_idle();
    }

    std::string base;
    zv_tilde *x = nullptr;
};

} // namespace

/* The directory in each of the forms a patch gives it: "-zvdir", "@zvdir", "zv~ zvdir". */
TEST_F(Folders, EngineDirectoryRunsTheReferenceEngine)
{
    for (const char *name : folder_names) {
        const std::string root = base + "/" + name;
        copy_dist("bin/zv.exe", root, "bin/zv.exe");
        copy_dist("extra/zv~/zvsched.m_amd64", root, "extra/zv~/zvsched.m_amd64");
        for (const char *form : {"-zvdir", "@zvdir", "zvdir"}) {
            SCOPED_TRACE(std::string(name) + ", " + form);
            Capture cap;
            std::vector<t_atom> args = {sym("-fifo"), lng(0)};
            bool message = form[0] == 'z';
            if (!message)
                args.insert(args.end(), {sym(form), sym(root.c_str())});
            x = (zv_tilde *)hostrt_object_new(zv_class(), (long)args.size(), args.data());
            ASSERT_NE(x, nullptr);
            if (message) {
                t_atom set[2] = {sym("zvdir"), sym(root.c_str())};
                hostrt_object_send((t_object *)x, gensym("zv~"), 2, set);
            }
            std::string status = start_ping_status(cap);
            EXPECT_TRUE(is_utf8(status)) << status;
            EXPECT_NE(status.find(", " + root + "/bin/zv.exe\n"), std::string::npos) << status;
            EXPECT_EQ(cap.count("post: zv~ startup failed"), 0u);
            free_x();
        }
    }
}

/* The stand-in that reports its command line: the scheduler path and the words of
   "start" arrive in UTF-8, a word with a space as one. */
TEST_F(Folders, EngineDirectoryGivesTheEngineItsPathsAndWordsWhole)
{
    for (const char *name : folder_names) {
        SCOPED_TRACE(name);
        const std::string root = base + "/" + name;
        fs::create_directories(from_utf8(root + "/bin"));
        fs::copy_file(test_engine("whoami"), from_utf8(root + "/bin/zv.exe"));
        fs::create_directories(from_utf8(root + "/extra/zv~"));
        std::ofstream(from_utf8(root + "/extra/zv~/zvsched.m_amd64")) << ""; /* only looked for */
        Capture cap;
        std::vector<t_atom> args = {sym("-fifo"), lng(0), sym("-zvdir"), sym(root.c_str())};
        x = (zv_tilde *)hostrt_object_new(zv_class(), (long)args.size(), args.data());
        ASSERT_NE(x, nullptr);
        std::vector<t_atom> words = {sym("start"), sym(name), sym("日本語"), sym("Ærø")};
        hostrt_object_send((t_object *)x, gensym("zv~"), (long)words.size(), words.data());
        hostrt_clocks_wait_idle();
        ASSERT_NE(x->from_engine.load(), nullptr) << "the engine did not start";
        EXPECT_TRUE(cap.wait_for("out: anything schedlib " + root + "/extra/zv~/zvsched"));
        EXPECT_TRUE(cap.wait_for("out: anything words 3 " + std::string(name) + " 日本語 Ærø"));
        free_x();
    }
}

/* The package unzipped into a folder of such a name: the module finds its own folder
   and the engine beside it, with no -zvdir. */
TEST_F(Folders, PackageFolderFindsTheEngineBesideTheModule)
{
    for (const char *name : folder_names) {
        SCOPED_TRACE(name);
        const std::string package = base + "/" + name + "/zv~";
        copy_dist("bin/zv.exe", package, "bin/zv.exe");
        copy_dist("extra/zv~/zvsched.m_amd64", package, "extra/zv~/zvsched.m_amd64");
        t_class *c = load_module_copy(package);
        ASSERT_NE(c, nullptr);
        Capture cap;
        std::vector<t_atom> args = {sym("-fifo"), lng(0)};
        x = (zv_tilde *)hostrt_object_new(c, (long)args.size(), args.data());
        ASSERT_NE(x, nullptr);
        std::string status = start_ping_status(cap);
        EXPECT_TRUE(is_utf8(status)) << status;
        EXPECT_NE(slashed(status).find(", " + slashed(package) + "/bin/zv.exe\n"),
                  std::string::npos)
            << status;
        EXPECT_EQ(cap.count("post: zv~ startup failed"), 0u);
        free_x();
    }
}

/* zvhost --module PATH with the package in such a folder: the host takes the path as
   the UTF-8 word it was given (on Windows from the wide command line, loaded by the
   wide call), and the module finds the engine beside it. Run from an empty folder, so
   that nothing is found in the working folder first. */
TEST_F(Folders, ZvhostLoadsTheModuleFromThePackageFolder)
{
    const std::string zvhost = std::string(ZV_DIST_DIR) + "/bin/zvhost" ZV_EXE_SUFFIX;
    const std::string run_dir = base + "/run";
    fs::create_directories(run_dir);
    for (const char *name : folder_names) {
        SCOPED_TRACE(name);
        const std::string package = base + "/" + name + "/zv~";
        const std::string module = std::string("externals/") + module_file;
        copy_dist("bin/zv.exe", package, "bin/zv.exe");
        copy_dist("extra/zv~/zvsched.m_amd64", package, "extra/zv~/zvsched.m_amd64");
        copy_dist(module, package, module);
        ProgramRun r = run_program(zvhost, {"--module", package + "/" + module, "-"},
                                   "new -fifo 0\nsend zv~ start\nsend ping whole\nrun 1\n"
                                   "send zv~ status\nsend zv~ stop\n",
                                   run_dir, 120000, run_dir);
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_TRUE(is_utf8(r.out)) << r;
        EXPECT_NE(r.out.find("out: anything pong whole\n"), std::string::npos) << r;
        EXPECT_NE(slashed(r.out).find(", " + slashed(package) + "/bin/zv.exe\n"), std::string::npos)
            << r;
    }
}
