/* The command line of zvhost: the options record, its parser and the usage text. */
#ifndef ZVHOST_OPTIONS_H
#define ZVHOST_OPTIONS_H

#include <string>

constexpr long OPTIONS_VECTOR_MAX = 4096; /* sample frames per host block */

struct zvhost_options {
    std::string module;               /* the module to load */
    double sr = 48000;                /* Hz, the rate sys_getsr reports; > 0 */
    long vector = 64;                 /* sample frames per host block, 1 to OPTIONS_VECTOR_MAX */
    std::string in_path;              /* audio file feeding the signal inlets; empty: silence */
    std::string out_path;             /* file for the signal outlets; empty: none */
    bool realtime = false;            /* pace the audio thread at the sample rate */
    bool check = false;               /* list the script as it is read and run nothing */
    bool describe = false;            /* list what the module's class takes; no script */
    std::string script;               /* "-": standard input */
    bool jack = false;                /* the audio runs in a JACK client's process callback */
    std::string jack_name = "zvhost"; /* the client's name */
    std::string jack_server;          /* empty: JACK's default server */
    bool sr_given = false;            /* --sr was on the command line (JACK must agree) */
    bool vector_given = false;        /* as was --vector */
};

/* Results of options_parse. */
enum {
    OPTIONS_RUN = 0,  /* opt is complete: run the script */
    OPTIONS_HELP = 1, /* the usage was asked for and printed */
    OPTIONS_BAD = 2   /* an error was printed, with the usage */
};
/* Reads the command line into opt; the usage and any error go to the standard
   streams. [main thread] */
int options_parse(int argc, char **argv, zvhost_options &opt);

/* ../externals/zv~.so (zv~.mxe64 on Windows) beside the running executable.
   [main thread] */
std::string options_default_module(const char *argv0);

#endif
