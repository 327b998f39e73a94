# The libraries the host-side programs stand on, all Debian packages: CLI11
# for arguments, fmt for formatting, nlohmann-json for JSON (the tool and the
# simulator), and libedit for the shell's line editing (POSIX only). The
# driver library links none of them.
#
# A Windows build uses the three header-only (fmt in its header-only mode)
# from the same packages, through a folder of links to their header folders,
# so that no other header of the build machine comes along.
add_library(torva_host_libraries INTERFACE)
if(CMAKE_CROSSCOMPILING)
  set(TORVA_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-library-headers)
  file(MAKE_DIRECTORY ${TORVA_HOST_HEADERS})
  foreach(folder CLI fmt nlohmann)
    if(NOT EXISTS /usr/include/${folder})
      message(FATAL_ERROR "/usr/include/${folder} is missing: run scripts/install-deps.sh")
    endif()
    if(NOT EXISTS ${TORVA_HOST_HEADERS}/${folder})
      file(CREATE_LINK /usr/include/${folder} ${TORVA_HOST_HEADERS}/${folder} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(torva_host_libraries SYSTEM INTERFACE ${TORVA_HOST_HEADERS})
  target_compile_definitions(torva_host_libraries INTERFACE FMT_HEADER_ONLY)
else()
  find_package(CLI11 CONFIG REQUIRED)
  find_package(fmt CONFIG REQUIRED)
  find_package(nlohmann_json CONFIG REQUIRED)
  target_link_libraries(torva_host_libraries INTERFACE CLI11::CLI11 fmt::fmt nlohmann_json::nlohmann_json)
endif()
