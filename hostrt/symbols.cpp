/* The symbol table: gensym interns every text for the life of the process. */
#include <mutex>
#include <string>
#include <unordered_map>

#include "hostrt_internal.h"

/* Nodes of an unordered_map never move, so s_name may point into the key. */
struct symbol_table {
    std::mutex mu;
    std::unordered_map<std::string, t_symbol> syms;
};

/* Never destroyed: symbols stay valid while other statics go away at exit. */
static symbol_table &table()
{
    static auto *t = new symbol_table;
    return *t;
}

/* [any thread] */
t_symbol *gensym(const char *s)
{
    symbol_table &t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.syms.try_emplace(std::string(s ? s : ""), t_symbol{nullptr, nullptr}).first;
    t_symbol *sym = &it->second;
    if (!sym->s_name)
        sym->s_name = it->first.c_str();
    return sym;
}
