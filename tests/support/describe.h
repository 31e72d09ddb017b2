/* Engine-library messages as text for test failures, types and values both visible:
   f:1 s"foo", messages joined by " | ". */
#ifndef ZV_DESCRIBE_H
#define ZV_DESCRIBE_H

#include <stdio.h>

#include <string>
#include <vector>

#include "zvengine.h"

namespace zvtest {

inline std::string describe(const std::vector<zve::Message> &msgs)
{
    std::string out;
    for (const zve::Message &m : msgs) {
        if (!out.empty())
            out += " | ";
        for (size_t i = 0; i < m.size(); i++) {
            char num[40];
            if (m[i].is_float())
                snprintf(num, sizeof num, "f:%.9g", m[i].f);
            out += (i ? " " : "") + (m[i].is_float() ? std::string(num) : "s\"" + m[i].s + "\"");
        }
    }
    return out;
}

} // namespace zvtest

#endif
