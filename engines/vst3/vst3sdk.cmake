# The parts of Steinberg's VST3 SDK (ZV_VST3_SDK, used where it lies, never copied or
# changed) that the VST3 engine and its test plug-ins need, as static libraries of
# this build: the same targets natively and with mingw-w64, whose platform the SDK's
# own CMake does not detect. The SDK's code is compiled as C++17 without our warnings
# (it is not ours to fix), once per build tree.
#
#   zv_vst3_base, zv_vst3_pluginterfaces, zv_vst3_common   both sides
#   zv_vst3_hosting                                        the host's helpers (module,
#                                                          provider, process data, ...)
#   zv_vst3_plugin                                         a plug-in's side (effect,
#                                                          controller, factory)
#   zv_vst3_add_plugin(NAME DIR SOURCE...)                 a plug-in bundle DIR/NAME.vst3

set(sdk ${ZV_VST3_SDK})
file(STRINGS ${sdk}/CMakeLists.txt zv_vst3_project REGEX "^ *VERSION [0-9.]+")
string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" ZV_VST3_SDK_VERSION "${zv_vst3_project}")
if(NOT ZV_VST3_SDK_VERSION)
  message(FATAL_ERROR "ZV_VST3_SDK=${sdk}: no SDK version found in its CMakeLists.txt")
endif()

# The samples' version.h reads projectversion.h, which the SDK's CMake makes from its
# template with the project's version: the samples carry the SDK's own (3.7.14.0).
set(PROJECT_VERSION_MAJOR ${ZV_VST3_SDK_VERSION})
string(REPLACE "." ";" zv_vst3_parts ${ZV_VST3_SDK_VERSION})
list(GET zv_vst3_parts 0 PROJECT_VERSION_MAJOR)
list(GET zv_vst3_parts 1 PROJECT_VERSION_MINOR)
list(GET zv_vst3_parts 2 PROJECT_VERSION_PATCH)
set(PROJECT_VERSION_TWEAK 0)
set(PROJECT_VERSION ${ZV_VST3_SDK_VERSION}.0)
set(SMTG_PROJECT_VERSION ${ZV_VST3_SDK_VERSION})
set(ZV_VST3_GENERATED ${CMAKE_CURRENT_BINARY_DIR}/sdkgen)
configure_file(${sdk}/cmake/templates/projectversion.h.in ${ZV_VST3_GENERATED}/projectversion.h)

# Options every SDK translation unit gets, ours included where they include its headers.
add_library(zv_vst3_options INTERFACE)
target_include_directories(zv_vst3_options SYSTEM INTERFACE ${sdk})
target_compile_definitions(zv_vst3_options INTERFACE RELEASE=1)
if(WIN32)
  # the SDK's Windows code calls the wide-character API through the generic names
  target_compile_definitions(zv_vst3_options INTERFACE UNICODE _UNICODE)
endif()

function(zv_vst3_sdk_target target)
  target_link_libraries(${target} PUBLIC zv_vst3_options)
  set_target_properties(${target} PROPERTIES CXX_STANDARD 17 POSITION_INDEPENDENT_CODE ON)
  target_compile_options(${target} PRIVATE -w)
endfunction()

add_library(zv_vst3_pluginterfaces STATIC
  ${sdk}/pluginterfaces/base/conststringtable.cpp
  ${sdk}/pluginterfaces/base/coreiids.cpp
  ${sdk}/pluginterfaces/base/funknown.cpp
  ${sdk}/pluginterfaces/base/ustring.cpp)
zv_vst3_sdk_target(zv_vst3_pluginterfaces)

add_library(zv_vst3_base STATIC
  ${sdk}/base/source/baseiids.cpp
  ${sdk}/base/source/fbuffer.cpp
  ${sdk}/base/source/fdebug.cpp
  ${sdk}/base/source/fdynlib.cpp
  ${sdk}/base/source/fobject.cpp
  ${sdk}/base/source/fstreamer.cpp
  ${sdk}/base/source/fstring.cpp
  ${sdk}/base/source/timer.cpp
  ${sdk}/base/source/updatehandler.cpp
  ${sdk}/base/thread/source/fcondition.cpp
  ${sdk}/base/thread/source/flock.cpp)
zv_vst3_sdk_target(zv_vst3_base)
target_link_libraries(zv_vst3_base PUBLIC zv_vst3_pluginterfaces)
find_package(Threads REQUIRED)
target_link_libraries(zv_vst3_base PUBLIC Threads::Threads ${CMAKE_DL_LIBS})

set(zv_vst3_common_sources
  ${sdk}/public.sdk/source/common/commoniids.cpp
  ${sdk}/public.sdk/source/common/commonstringconvert.cpp
  ${sdk}/public.sdk/source/common/memorystream.cpp
  ${sdk}/public.sdk/source/common/openurl.cpp
  ${sdk}/public.sdk/source/common/readfile.cpp
  ${sdk}/public.sdk/source/vst/vstpresetfile.cpp)
if(WIN32)
  list(APPEND zv_vst3_common_sources
    ${sdk}/public.sdk/source/common/systemclipboard_win32.cpp
    ${sdk}/public.sdk/source/common/threadchecker_win32.cpp)
else()
  list(APPEND zv_vst3_common_sources
    ${sdk}/public.sdk/source/common/systemclipboard_linux.cpp
    ${sdk}/public.sdk/source/common/threadchecker_linux.cpp)
endif()
add_library(zv_vst3_common STATIC ${zv_vst3_common_sources})
zv_vst3_sdk_target(zv_vst3_common)
target_link_libraries(zv_vst3_common PUBLIC zv_vst3_base)
if(WIN32)
  target_link_libraries(zv_vst3_common PUBLIC shell32 ole32 user32)
endif()

if(WIN32)
  set(zv_vst3_module ${sdk}/public.sdk/source/vst/hosting/module_win32.cpp)
else()
  set(zv_vst3_module ${sdk}/public.sdk/source/vst/hosting/module_linux.cpp)
endif()
add_library(zv_vst3_hosting STATIC
  ${sdk}/public.sdk/source/vst/hosting/connectionproxy.cpp
  ${sdk}/public.sdk/source/vst/hosting/eventlist.cpp
  ${sdk}/public.sdk/source/vst/hosting/hostclasses.cpp
  ${sdk}/public.sdk/source/vst/hosting/module.cpp
  ${zv_vst3_module}
  ${sdk}/public.sdk/source/vst/hosting/parameterchanges.cpp
  ${sdk}/public.sdk/source/vst/hosting/pluginterfacesupport.cpp
  ${sdk}/public.sdk/source/vst/hosting/plugprovider.cpp
  ${sdk}/public.sdk/source/vst/hosting/processdata.cpp
  ${sdk}/public.sdk/source/vst/utility/stringconvert.cpp
  ${sdk}/public.sdk/source/vst/vstinitiids.cpp)
zv_vst3_sdk_target(zv_vst3_hosting)
target_link_libraries(zv_vst3_hosting PUBLIC zv_vst3_common)

# A plug-in's side. The data-exchange helpers are left out: none of the plug-ins built
# here use them (and they need std::aligned_alloc, which mingw's runtime lacks).
add_library(zv_vst3_plugin STATIC
  ${sdk}/public.sdk/source/common/pluginview.cpp
  ${sdk}/public.sdk/source/main/pluginfactory.cpp
  ${sdk}/public.sdk/source/main/moduleinit.cpp
  ${sdk}/public.sdk/source/vst/utility/stringconvert.cpp
  ${sdk}/public.sdk/source/vst/utility/systemtime.cpp
  ${sdk}/public.sdk/source/vst/utility/testing.cpp
  ${sdk}/public.sdk/source/vst/utility/vst2persistence.cpp
  ${sdk}/public.sdk/source/vst/vstaudioeffect.cpp
  ${sdk}/public.sdk/source/vst/vstbus.cpp
  ${sdk}/public.sdk/source/vst/vstcomponent.cpp
  ${sdk}/public.sdk/source/vst/vstcomponentbase.cpp
  ${sdk}/public.sdk/source/vst/vsteditcontroller.cpp
  ${sdk}/public.sdk/source/vst/vstinitiids.cpp
  ${sdk}/public.sdk/source/vst/vstnoteexpressiontypes.cpp
  ${sdk}/public.sdk/source/vst/vstparameters.cpp
  ${sdk}/public.sdk/source/vst/vstrepresentation.cpp)
zv_vst3_sdk_target(zv_vst3_plugin)
target_link_libraries(zv_vst3_plugin PUBLIC zv_vst3_common)

if(WIN32)
  set(ZV_VST3_ARCH x86_64-win)
else()
  set(ZV_VST3_ARCH ${CMAKE_SYSTEM_PROCESSOR}-linux)
endif()

# zv_vst3_add_plugin(NAME DIR SOURCE...): the plug-in NAME in the bundle layout a host
# looks for, DIR/NAME.vst3/Contents/x86_64-linux/NAME.so (x86_64-win/NAME.vst3 on
# Windows), with the SDK's module entry for the platform.
function(zv_vst3_add_plugin name dir)
  if(WIN32)
    set(main ${ZV_VST3_SDK}/public.sdk/source/main/dllmain.cpp)
    set(suffix .vst3)
  else()
    set(main ${ZV_VST3_SDK}/public.sdk/source/main/linuxmain.cpp)
    set(suffix .so)
  endif()
  add_library(${name} MODULE ${ARGN} ${main})
  zv_vst3_sdk_target(${name})
  target_link_libraries(${name} PRIVATE zv_vst3_plugin)
  target_include_directories(${name} PRIVATE ${ZV_VST3_GENERATED})
  set_target_properties(${name} PROPERTIES
    OUTPUT_NAME ${name} PREFIX "" SUFFIX ${suffix}
    LIBRARY_OUTPUT_DIRECTORY ${dir}/${name}.vst3/Contents/${ZV_VST3_ARCH}
    RUNTIME_OUTPUT_DIRECTORY ${dir}/${name}.vst3/Contents/${ZV_VST3_ARCH})
  if(NOT WIN32)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()
