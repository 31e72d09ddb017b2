# The package's share of the VST3 engine, included by package/CMakeLists.txt: when the
# engine is built (ZV_VST3_ENGINE_DIR set), the commands that lay out its directory in the
# package as engines/vst3 (bin/zv.exe, extra/zv~/zvsched.m_amd64 and the GPLv3 notice
# COPYING), and what they depend on; both empty otherwise.
set(ZV_PACKAGE_VST3_COMMANDS)
set(ZV_PACKAGE_VST3_DEPENDS)
if(ZV_VST3_ENGINE_DIR)
  set(dst ${ZV_PACKAGE}/engines/vst3)
  set(ZV_PACKAGE_VST3_COMMANDS
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dst}/bin ${dst}/extra/zv~
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:zvvst3> ${dst}/bin
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:zvvst3_zvsched> ${dst}/extra/zv~
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/engines/vst3/COPYING ${dst})
  set(ZV_PACKAGE_VST3_DEPENDS zvvst3 zvvst3_zvsched ${CMAKE_SOURCE_DIR}/engines/vst3/COPYING)
endif()
