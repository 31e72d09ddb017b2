/* zvhost's JACK mode: a JACK client whose process callback drives the host runtime's
   audio runs, one host block per server period, with the object's inlets fed from
   --in (or from input ports) and its outlets written to output ports and --out. */
#ifndef ZVHOST_JACKDRIVER_H
#define ZVHOST_JACKDRIVER_H

#include <stdint.h>

#include <string>

#include "audiofile.h"
#include "hostrt.h"
#include "options.h"

struct jackdriver_state; /* the client and what its callbacks share */

struct jackdriver {
    jackdriver_state *st; /* null: no client (never connected, or closed) */
    bool connected;       /* a client was opened: the summary line is due at the end */
    bool gone;            /* no server to play to: never reached, or gone since */
    std::string why;      /* how it went, for the message of the run that finds it gone */
};

/* Whether this zvhost was built with JACK. [any thread] */
bool jackdriver_available(void);

/* Connects the client and activates it. The server's period and rate go into opt
   (an --sr or --vector that disagrees is a usage error: 0 with err set). A server
   that cannot be reached is no usage error: 1, with d.gone and err the message.
   [main thread, before the runtime starts] */
int jackdriver_open(jackdriver &d, zvhost_options &opt, std::string &err);

/* Starts a run of run.blocks periods. Ports named after the object's signal inlets
   ("inlet_1", ...) and outlets ("outlet_1", ...) are made to match it first; the
   inlets get --in when files has one open, else the input ports; outlets go to the
   output ports and then to the run's take_outputs hook. 0 with err when the server
   is gone or the runtime is busy. [main thread] */
int jackdriver_start(jackdriver &d, t_object *x, const hostrt_run &run, audiofile &files,
                     std::string &err);

/* Waits until the run has played its periods; 0 with err when the server went away
   first (the run ends where it was). [main thread] */
int jackdriver_join(jackdriver &d, std::string &err);

/* Closes the client; the summary "jack: periods P xruns X late L max-callback-us M"
   is returned in line (empty when no client was ever opened). [main thread, no run busy] */
void jackdriver_close(jackdriver &d, std::string &line);

#endif
