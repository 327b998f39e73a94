# The Windows zip: the product DLL, the tool and the simulator built for the
# same Windows (32-bit from the win32 preset), the stand-in log library the
# tool needs beside it, the install note and the licences of what is built in.
install(TARGETS torva bramel torva_tool torva-sim RUNTIME DESTINATION .)

set(install_note ${CMAKE_BINARY_DIR}/packaging/INSTALL.txt)
configure_file(${CMAKE_CURRENT_LIST_DIR}/INSTALL.txt.in ${install_note} @ONLY NEWLINE_STYLE WIN32)
install(FILES ${install_note} DESTINATION .)

# CLI11, fmt and nlohmann-json compiled in from their headers; the C and C++
# runtime of mingw-w64 (libgcc, libstdc++, winpthreads) linked in statically.
set(licence_packages libcli11-dev libfmt-dev nlohmann-json3-dev gcc-mingw-w64-base mingw-w64-i686-dev)
torva_licence_files(licences ${licence_packages})
foreach(package licence IN ZIP_LISTS licence_packages licences)
  install(FILES ${licence} DESTINATION licences RENAME ${package}.txt)
endforeach()

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(bits win32)
else()
  set(bits win64)
endif()
set(CPACK_GENERATOR ZIP)
# Not stripped: the DLL shipped is the one the product checks read, with its symbols.
set(CPACK_PACKAGE_FILE_NAME torva-${PROJECT_VERSION}-${bits})
