/* The scheduler library's entry point, the one symbol it exports: zv.exe loads the
   library and hands it the engine's whole command line. */
#ifndef ZVSCHED_H
#define ZVSCHED_H

/* Name of the entry in the library's export table. */
#define ZVSCHED_ENTRY "zvsched_main"

extern "C" {
/* Runs the engine on standard input and output until the input ends; the result is the
   process's exit code (0 when the input ended, nonzero on a bad command line or stream). */
typedef int (*zvsched_main_fn)(int argc, char **argv);
}

#endif
