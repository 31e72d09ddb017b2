/* Host interface from the host's own SDK: the module built against the real
   host includes this header as <host.h> in place of include/host.h, with the
   SDK's max-includes and msp-includes on the include path. It declares nothing
   the SDK declares; what the module needs beyond the SDK is the export marker. */
#ifndef HOST_H
#define HOST_H

#include "ext.h"
#include "ext_obex.h"
#include "z_dsp.h"
#include "ext_critical.h"

#define HOST_EXPORT C74_EXPORT

#endif
