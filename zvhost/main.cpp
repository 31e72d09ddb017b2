/* zvhost: loads the zv~ module into the host runtime and runs a script of commands
   against one object (usage: zvhost --help). */
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#endif

#include "options.h"
#include "zvhost.h"

int main(int argc, char **argv)
{
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY); /* lines end in "\n" alone, as elsewhere */
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    zvhost_options opt;
    switch (options_parse(argc, argv, opt)) {
    case OPTIONS_HELP:
        return ZVHOST_EXIT_OK;
    case OPTIONS_BAD:
        return ZVHOST_EXIT_USAGE;
    default:
        return zvhost_main(opt);
    }
}
