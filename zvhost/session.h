/* One script's session with the host runtime: the object it holds, the audio runs and
   the files they feed, and the execution of each command. */
#ifndef ZVHOST_SESSION_H
#define ZVHOST_SESSION_H

#include <string>

#include "audiofile.h"
#include "hostrt.h"
#include "jackdriver.h"
#include "options.h"
#include "script.h"

struct session {
    const zvhost_options *opt;
    t_class *cls;          /* the zv~ class of the loaded module */
    t_object *x;           /* the script's one object, or null */
    long line;             /* script line of the command running, for notes; 0 at the end */
    double sr;             /* the rate the host reports now: --sr, then each sr command */
    int64_t run_blocks;    /* blocks of the last run started, for the progress of join */
    bool out_mismatch;     /* the channel note of --out has been printed */
    bool out_given_up;     /* --out could not be written: no further attempt */
    bool failed;           /* a file could not be written: exit status 1 */
    int64_t engine_faults; /* failed starts and runs ended by a fault of the objects freed */
    bool stopped;          /* nothing more can play (the JACK server is gone): the script ends */
    bool recompile;        /* inchans changed a cord: the next run compiles the chain again */
    jackdriver *jack;      /* the runs' JACK client (--jack), or null: runs go offline */
    audiofile files;
};

/* Counterpart of session_end. opt must outlive the session. [main thread] */
void session_init(session &s, const zvhost_options &opt, t_class *cls);
/* Opens the --in file; 1, or 0 with err set. [main thread] */
int session_open_input(session &s, std::string &err);
/* Runs one command, then waits for the clocks it caused unless a runbg run is busy.
   1, or 0 with err: a script error. [main thread] */
int session_do(session &s, const script_command &cmd, long line, std::string &err);
/* Joins a running run, frees the object, closes the files. [main thread] */
void session_end(session &s);

#endif
