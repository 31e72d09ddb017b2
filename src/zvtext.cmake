# The ASCII stream's number text (zvtext.cpp), compiled once into an object library whose
# code goes into both ends of the stream: the module's core (src/) and the engine library
# zvengine (engine/, which includes this file too when it builds on its own or inside
# another project). The objects become part of each static library, so an installed
# zvengine needs nothing besides libzvengine.

# where zvtext.h is, for the targets that take the objects (set in every including scope)
set(ZVTEXT_INCLUDE_DIR ${CMAKE_CURRENT_LIST_DIR})
include_guard(GLOBAL)
add_library(zvtext OBJECT ${CMAKE_CURRENT_LIST_DIR}/zvtext.cpp)
target_compile_features(zvtext PRIVATE cxx_std_17)
set_target_properties(zvtext PROPERTIES
  POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
if(NOT MSVC)
  target_compile_options(zvtext PRIVATE -Wconversion)
endif()
