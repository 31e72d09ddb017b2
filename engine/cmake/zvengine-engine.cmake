# zvengine_add_engine: one call from engine sources to an engine directory the zv~ object
# runs with -zvdir DIR (or DIR/bin). Included by engine/CMakeLists.txt and, once
# installed, by zvengineConfig.cmake; it expects the target zvengine::zvengine.
#
#   zvengine_add_engine(NAME [DIRECTORY DIR] SOURCE...)
#
# builds the program target NAME from the sources, linked with zvengine::zvengine, as
# DIR/bin/zv.exe, and the target NAME_zvsched as DIR/extra/zv~/zvsched.m_amd64, the
# scheduler library file the object checks for before it starts the engine (the object
# derives DIR/extra/zv~ from DIR and from DIR/bin). The program is complete on its own
# and never loads that library; the library's one entry only says so. DIR defaults to
# the current build directory's NAME; add libraries with target_link_libraries(NAME ...).
function(zvengine_add_engine name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DIRECTORY" "")
  set(sources ${arg_UNPARSED_ARGUMENTS})
  if(NOT sources)
    message(FATAL_ERROR "zvengine_add_engine(${name}): no sources given")
  endif()
  set(dir ${arg_DIRECTORY})
  if(NOT dir)
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name})
  endif()

  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE zvengine::zvengine)
  set_target_properties(${name} PROPERTIES
    OUTPUT_NAME "zv" SUFFIX ".exe"
    RUNTIME_OUTPUT_DIRECTORY ${dir}/bin)

  # same file name on every platform: the object looks for exactly this one
  # the stub's source lies beside this file, in the source tree and once installed
  add_library(${name}_zvsched MODULE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/zvsched_stub.cpp)
  set_target_properties(${name}_zvsched PROPERTIES
    OUTPUT_NAME "zvsched" PREFIX "" SUFFIX ".m_amd64"
    LIBRARY_OUTPUT_DIRECTORY ${dir}/extra/zv~
    RUNTIME_OUTPUT_DIRECTORY ${dir}/extra/zv~)
  add_dependencies(${name} ${name}_zvsched) # one target builds the whole directory
  if(MINGW)
    # carry the C++ runtime inside, so the directory runs wherever it is copied
    target_link_options(${name} PRIVATE -static)
    target_link_options(${name}_zvsched PRIVATE -static)
  endif()
endfunction()
