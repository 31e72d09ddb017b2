# The SDK's sample plug-ins that need no VSTGUI, built from the SDK's folder into
# ZV_VST3_PLUGINS in the bundle layout a host expects: the tests and the benchmark run
# the engine against plug-ins written elsewhere. Only the samples' own sources are
# compiled; the SDK's unit tests that some samples carry are left out.
set(samples ${ZV_VST3_SDK}/public.sdk/samples/vst)
foreach(sample "again-sample-accurate|again_sampleaccurate" "adelay|adelay"
               "sync-delay|syncdelay" "mda-vst3|mda-vst3")
  string(REPLACE "|" ";" sample "${sample}")
  list(GET sample 0 name)
  list(GET sample 1 folder)
  file(GLOB sources ${samples}/${folder}/source/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/exampletest\\.cpp$")
  zv_vst3_add_plugin(${name} ${ZV_VST3_PLUGINS} ${sources})
  list(APPEND ZV_VST3_PLUGIN_TARGETS ${name})
endforeach()
# the samples' own CMake builds the mda plug-ins as stand-ins for their VST2 versions
target_compile_definitions(mda-vst3 PRIVATE SMTG_MDA_VST2_COMPATIBILITY)
