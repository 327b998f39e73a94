# Gives the Windows DLL and programs a version resource carrying the project's
# version, so that Explorer's properties and installers show which build it is.
enable_language(RC)

function(torva_version_resource target description)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set(TORVA_RC_FILE_TYPE VFT_DLL)
  else()
    set(TORVA_RC_FILE_TYPE VFT_APP)
  endif()
  set(TORVA_RC_DESCRIPTION "${description}")
  set(TORVA_RC_INTERNAL_NAME $<TARGET_FILE_BASE_NAME:${target}>)
  set(TORVA_RC_FILE_NAME $<TARGET_FILE_NAME:${target}>)
  set(configured ${CMAKE_CURRENT_BINARY_DIR}/version-resource/${target}.rc.in)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/version.rc.in ${configured} @ONLY)
  # The file names are generator expressions: evaluated once the targets are known.
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/version-resource/${target}.rc INPUT ${configured})
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/version-resource/${target}.rc)
endfunction()

torva_version_resource(torva "torva communication driver")
torva_version_resource(torva_tool "torva host tool")
torva_version_resource(torva-sim "torva simulator of a line of machines")
