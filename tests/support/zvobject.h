/* Test helpers for the zv~ object itself: the class registered once, objects
   made and freed through the host runtime, and stand-in engine directories. */
#ifndef ZV_TESTOBJECT_H
#define ZV_TESTOBJECT_H

#include <string>
#include <vector>

#include "testsupport.h"
#include "zv_tilde.h"

namespace zvtest {

/* Registers the zv~ class with the runtime once (calls ext_main). */
inline t_class *zv_class()
{
    static t_class *c = [] {
        ensure_runtime();
        ext_main(nullptr);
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

/* Path of a stand-in engine built from tests/engines/NAME.cpp. */
inline std::string test_engine(const std::string &name)
{
    return std::string(ZV_TESTENGINE_DIR) + "/" + name + ZV_EXE_SUFFIX;
}

} // namespace zvtest

#endif
