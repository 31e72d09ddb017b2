/* A write stream for tests whose bytes can be read back after the code under
   test has closed it itself (a failed exchange closes its streams). */
#ifndef ZV_COLLECTOR_H
#define ZV_COLLECTOR_H

#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace zvtest {

class Collector {
  public:
    FILE *f = nullptr; /* closed by whoever finishes with it, before bytes() */

#ifndef _WIN32
    Collector()
    {
        f = open_memstream(&buf_, &len_);
    }
    ~Collector()
    {
        free(buf_);
    }
    std::string bytes() const
    {
        return std::string(buf_ ? buf_ : "", len_);
    }

  private:
    char *buf_ = nullptr;
    size_t len_ = 0;
#else
    /* Windows has no memory streams: a temporary file, read back by its name */
    Collector()
    {
        char dir[MAX_PATH], path[MAX_PATH];
        if (GetTempPathA(sizeof dir, dir) && GetTempFileNameA(dir, "zvc", 0, path)) {
            path_ = path;
            f = fopen(path, "wb");
        }
    }
    ~Collector()
    {
        remove(path_.c_str());
    }
    std::string bytes() const
    {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

  private:
    std::string path_;
#endif
    Collector(const Collector &) = delete;
    Collector &operator=(const Collector &) = delete;
};

} // namespace zvtest

#endif
