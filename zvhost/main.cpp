/* zvhost: loads the zv~ module into the host runtime and runs a script of commands
   against one object (usage: zvhost --help). */
#include "options.h"
#include "zvhost.h"

int main(int argc, char **argv)
{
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
