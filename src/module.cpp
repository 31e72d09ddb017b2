/* The loadable module: the static core linked whole behind its one export, ext_main
   (the build asks the linker for ext_main, which brings in the object's sources). */
#include "zv_tilde.h"
