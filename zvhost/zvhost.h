/* The top level of zvhost: one script run from the options to the exit status. */
#ifndef ZVHOST_H
#define ZVHOST_H

#include "options.h"

/* Exit statuses of zvhost. */
enum {
    ZVHOST_EXIT_OK = 0,
    ZVHOST_EXIT_FAULT = 1,        /* a "host: ..." line was printed, or --out failed */
    ZVHOST_EXIT_USAGE = 2,        /* a command-line or script error */
    ZVHOST_EXIT_ENGINE = 3,       /* an object reported an engine fault or a failed start, and
                                     nothing above happened */
    ZVHOST_EXIT_INTERRUPTED = 130 /* SIGINT: the script stopped after its current command */
};

/* Runs the script of opt and returns the exit status. [main thread] */
int zvhost_main(const zvhost_options &opt);

#endif
