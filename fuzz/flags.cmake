# The fuzz build's flags (ZV_FUZZ), included by the top level before any target, so that the
# host runtime, the process layer and the module's core are built with them too: clang's
# AddressSanitizer and UndefinedBehaviorSanitizer, every report fatal, debug information,
# and the module's assertions kept (no NDEBUG). Coverage for the fuzzer is added to the
# module's own targets alone, in fuzz/CMakeLists.txt.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "ZV_FUZZ: the fuzz targets need clang (libFuzzer); set CMAKE_CXX_COMPILER=clang++-14")
endif()
# The host interface calls every method through a generic pointer whose first parameter is
# void * while the method takes its own record type, as the real host does;
# -fsanitize=function reports each such call, so it alone is left out.
set(ZV_FUZZ_SANITIZE address,undefined)
add_compile_options(-fsanitize=${ZV_FUZZ_SANITIZE} -fno-sanitize=function
  -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
add_link_options(-fsanitize=${ZV_FUZZ_SANITIZE})
foreach(config RELEASE RELWITHDEBINFO MINSIZEREL)
  string(REPLACE "-DNDEBUG" "" CMAKE_C_FLAGS_${config} "${CMAKE_C_FLAGS_${config}}")
  string(REPLACE "-DNDEBUG" "" CMAKE_CXX_FLAGS_${config} "${CMAKE_CXX_FLAGS_${config}}")
endforeach()
