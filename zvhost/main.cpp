/* zvhost: loads the zv~ module into the host runtime and runs a script of commands
   against one object (usage: zvhost --help). */
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#endif

#include <vector>

#include "options.h"
#include "utf8.h"
#include "zvhost.h"

int main(int argc, char **argv)
{
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY); /* lines end in "\n" alone, as elsewhere */
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    /* UTF-8 words from here on: a --module, --in or script path outside the ANSI code
       page reaches the system whole, through its wide calls */
    std::vector<std::string> words = utf8_arguments(argc, argv);
    std::vector<char *> args;
    args.reserve(words.size() + 1);
    for (std::string &w : words)
        args.push_back(&w[0]);
    args.push_back(nullptr);
    zvhost_options opt;
    switch (options_parse(argc, args.data(), opt)) {
    case OPTIONS_HELP:
        return ZVHOST_EXIT_OK;
    case OPTIONS_BAD:
        return ZVHOST_EXIT_USAGE;
    default:
        return zvhost_main(opt);
    }
}
