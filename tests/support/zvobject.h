/* Test helpers for the zv~ object itself: the class registered once, objects
   made and freed through the host runtime, and stand-in engine directories. */
#ifndef ZV_TESTOBJECT_H
#define ZV_TESTOBJECT_H

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport.h"
#include "zv_tilde.h"

namespace zvtest {

/* True when the suite drives the module file the build ships (ZV_TEST_MODULE, the
   *_module suites) instead of the core linked into the test: the module's internals,
   such as its watchdog's bounds, are then out of the test's reach. */
inline bool testing_module_file()
{
#ifdef ZV_TEST_MODULE
    return true;
#else
    return false;
#endif
}

/* Registers the zv~ class with the runtime once: the module file's ext_main, or
   the linked core's. */
inline t_class *zv_class()
{
    static t_class *c = [] {
        ensure_runtime();
#ifdef ZV_TEST_MODULE
        char why[512];
        if (!hostrt_load_module(ZV_TEST_MODULE, why, sizeof why)) {
            ADD_FAILURE() << why;
            return (t_class *)nullptr;
        }
#else
        ext_main(nullptr);
#endif
        return hostrt_class_find("zv~");
    }();
    return c;
}

/* An object made from creation arguments in zvhost's word syntax; freed with free_object. */
inline zv_tilde *new_object(const std::string &args)
{
    std::vector<t_atom> av = parse_atoms(args);
    return (zv_tilde *)hostrt_object_new(zv_class(), (long)av.size(), av.data());
}

inline void free_object(zv_tilde *x)
{
    hostrt_object_free((t_object *)x);
}

inline void send(zv_tilde *x, const char *sel, const std::string &args = "")
{
    std::vector<t_atom> av = parse_atoms(args);
    hostrt_object_send((t_object *)x, gensym(sel), (long)av.size(), av.data());
    hostrt_clocks_wait_idle(); /* as zvhost does after every command */
}

/* A fixture owning at most one object at a time, x, freed after each test. */
class ObjectTest : public ::testing::Test {
  protected:
    void SetUp() override { zv_class(); }
    void TearDown() override
    {
        if (x)
            free_object(x);
        x = nullptr;
        hostrt_clocks_wait_idle();
    }
    zv_tilde *x = nullptr;
};

/* Path of a stand-in engine built from tests/engines/NAME.cpp. */
inline std::string test_engine(const std::string &name)
{
    return std::string(ZV_TESTENGINE_DIR) + "/" + name + ZV_EXE_SUFFIX;
}

/* A temporary install tree: an engine binary and a scheduler library placed
   where a test wants them; removed with the tree. */
class EngineTree {
  public:
    EngineTree() : root_(make_temp_dir()) {}
    ~EngineTree() { remove_tree(root_); }
    const std::string &root() const { return root_; }
    std::string path(const std::string &rel) const { return root_ + "/" + rel; }
    /* Copies a stand-in engine to rel (e.g. "bin/zv.exe"). */
    void engine(const std::string &rel, const std::string &which = "recorder") const
    {
        std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
        std::filesystem::copy_file(test_engine(which), path(rel),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    void file(const std::string &rel) const
    {
        std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
        std::ofstream(path(rel)) << "";
    }
    /* The usual layout: bin/zv.exe and extra/zv~/zvsched.m_amd64. */
    void standard(const std::string &which = "recorder") const
    {
        engine("bin/zv.exe", which);
        file("extra/zv~/zvsched.m_amd64");
    }

  private:
    std::string root_;
};

} // namespace zvtest

#endif
