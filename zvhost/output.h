/* What zvhost prints: event lines on a private duplicate of standard output (the
   console and outlet hooks write there too), and its own messages on standard error. */
#ifndef ZVHOST_OUTPUT_H
#define ZVHOST_OUTPUT_H

#include <string>

#include "hostrt.h"

/* Takes the private duplicate of standard output. Call before anything can point
   descriptor 1 elsewhere (an object starting its engine does, briefly). [main thread] */
void output_open(void);
/* Counterpart of output_open. [main thread, after hostrt_shutdown] */
void output_close(void);

/* Writes text and a line end with one write, whole, never interleaved. [any thread] */
void output_line(const std::string &text);

/* Routes the runtime's console lines and outlet calls to output_line. [main thread] */
void output_install_hooks(void);
/* While into is not null, console posts that begin with prefix are appended to
   *into (a line end after each) instead of being printed; null prints them again.
   [main thread] */
void output_keep_posts(const char *prefix, std::string *into);
/* "outlets: signal signal message": the object's outlets from left to right as a patch
   shows them, one word each ("signal" or "message"). [main thread] */
void output_outlets(t_object *x);
/* "host: ..." lines printed so far. [any thread] */
long output_faults(void);

/* Atoms as the runtime writes them: "%g", "%lld", names, ";" and ",". [any thread] */
std::string output_atoms(long ac, const t_atom *av);

/* "zvhost: LINE: message" on standard error, or "zvhost: message" when line is 0. [any thread] */
void output_error(long line, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

#endif
