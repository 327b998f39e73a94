# How torva is installed and packaged with CPack: on Linux a Debian package of
# the tool, the simulator, the driver library and the gateway's service
# (scripts/package.sh); from the 32-bit Windows build a zip with the product
# DLL and the tool and simulator of the same bitness.
set(CPACK_PACKAGE_NAME torva)
set(CPACK_PACKAGE_VENDOR "torva developers")
# A placeholder address (example.org is reserved): set the contact of the
# team that ships the package.
set(TORVA_PACKAGE_CONTACT "torva developers <torva@example.org>" CACHE STRING "Maintainer of the packages")
set(CPACK_PACKAGE_CONTACT "${TORVA_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "driver for CNC machine controllers on an RS485 line, with tool and MQTT gateway")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)

# The third-party licences, as the Debian packages of the libraries state them.
function(torva_licence_files out_var)
  set(files)
  foreach(package IN LISTS ARGN)
    set(source /usr/share/doc/${package}/copyright)
    if(NOT EXISTS ${source})
      message(FATAL_ERROR "${source} is missing: run scripts/install-deps.sh")
    endif()
    list(APPEND files ${source})
  endforeach()
  set(${out_var} ${files} PARENT_SCOPE)
endfunction()

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows/windows.cmake)
else()
  include(${CMAKE_CURRENT_LIST_DIR}/debian/debian.cmake)
endif()
include(CPack)
