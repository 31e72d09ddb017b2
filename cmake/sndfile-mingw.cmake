# libsndfile for the Windows build of zvhost. Debian ships no mingw build of it, so the
# library is built here from Debian's source package (cmake/libsndfile-source.sh fetches
# it through apt), static, with the external codecs (FLAC, Vorbis, Opus, MPEG) off: WAV
# and the other built-in formats are all zvhost needs. Defines the target zv_sndfile.
# ZV_SNDFILE_SOURCE names an unpacked source tree to build instead (no apt step then).
include(ExternalProject)

set(ZV_SNDFILE_SOURCE "" CACHE PATH
  "an unpacked libsndfile source tree for the Windows build (empty: Debian's source package)")
set(zv_sndfile_prefix ${CMAKE_BINARY_DIR}/third_party/libsndfile)
set(zv_sndfile_install ${zv_sndfile_prefix}/install)
get_filename_component(zv_toolchain "${CMAKE_TOOLCHAIN_FILE}" ABSOLUTE BASE_DIR ${CMAKE_BINARY_DIR})

if(ZV_SNDFILE_SOURCE)
  set(zv_sndfile_src ${ZV_SNDFILE_SOURCE})
  set(zv_sndfile_download DOWNLOAD_COMMAND "")
else()
  set(zv_sndfile_src ${zv_sndfile_prefix}/source)
  set(zv_sndfile_download DOWNLOAD_COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/libsndfile-source.sh
    ${zv_sndfile_src})
endif()

ExternalProject_Add(zv_sndfile_build
  PREFIX ${zv_sndfile_prefix}
  SOURCE_DIR ${zv_sndfile_src}
  ${zv_sndfile_download}
  INSTALL_DIR ${zv_sndfile_install}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${zv_toolchain}
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
    -DCMAKE_INSTALL_LIBDIR=lib
    -DBUILD_SHARED_LIBS=OFF
    -DENABLE_EXTERNAL_LIBS=OFF
    -DENABLE_MPEG=OFF
    -DBUILD_PROGRAMS=OFF
    -DBUILD_EXAMPLES=OFF
    -DBUILD_TESTING=OFF
    -DBUILD_REGTEST=OFF
    -DENABLE_CPACK=OFF
    -DENABLE_PACKAGE_CONFIG=OFF
    -DINSTALL_PKGCONFIG_MODULE=OFF
    -DINSTALL_MANPAGES=OFF
  BUILD_BYPRODUCTS ${zv_sndfile_install}/lib/libsndfile.a
  LOG_DOWNLOAD ON LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)

# the include directory must exist when the imported target is defined
file(MAKE_DIRECTORY ${zv_sndfile_install}/include)
add_library(zv_sndfile STATIC IMPORTED GLOBAL)
set_target_properties(zv_sndfile PROPERTIES
  IMPORTED_LOCATION ${zv_sndfile_install}/lib/libsndfile.a
  INTERFACE_INCLUDE_DIRECTORIES ${zv_sndfile_install}/include)
add_dependencies(zv_sndfile zv_sndfile_build)
