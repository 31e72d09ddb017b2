# The wire between the object and its engine (what both ends must agree on), compiled once
# into an object library whose code goes into both ends: the module's core (src/) and the
# engine library zvengine (engine/, which includes this file too when it builds on its own
# or inside another project). The objects become part of each static library, so an
# installed zvengine needs nothing besides libzvengine and the wire headers its public
# header includes (ZVWIRE_PUBLIC_HEADERS).

# where the wire's headers are, for the targets that take the objects
set(ZVWIRE_INCLUDE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(ZVWIRE_PUBLIC_HEADERS ${CMAKE_CURRENT_LIST_DIR}/zvwire.h)
include_guard(GLOBAL)
add_library(zvwire OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/zvtext.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zvwire_binary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zvwire_ascii.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zvwire_await.cpp)
target_include_directories(zvwire PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_LIST_DIR}>)
target_compile_features(zvwire PRIVATE cxx_std_17)
set_target_properties(zvwire PROPERTIES
  POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
if(NOT MSVC)
  target_compile_options(zvwire PRIVATE -Wconversion)
endif()
