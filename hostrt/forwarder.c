/* The stand-in MaxAPI.dll and MaxAudio.dll hold no code of their own: their
   exports (MaxAPI.def, MaxAudio.def) forward to libzvhostrt.dll, so a module
   imports the host's operations from the host's DLL names and one runtime
   serves it. */
typedef int zv_forwarder_has_no_code;
