/* The loadable module: the static core linked whole behind its one export, ext_main
   (the build asks the linker for ext_main, which brings in the object's sources). */
#include "zv_tilde.h"

#ifdef _WIN32
#include <windows.h>

/* The module's own entry point. Without it the linker would take the one the
   host's audio library exports and import it, so that loading this module ran
   the host library's entry point with the module's handle. Nothing to set up:
   the object's state lives in its records and in ext_main's class. */
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    (void)module;
    (void)reason;
    (void)reserved;
    return TRUE;
}
#endif
