# The Debian package: the programs and their libraries in /usr/lib/torva (the
# tool loads libtorva.so from beside itself and finds libbramel.so through its
# $ORIGIN run path), links in /usr/bin, man pages made from the programs' help
# at build time, the documents, an example job and the gateway's service.
set(private_dir lib/torva)
install(TARGETS torva_tool torva-sim torva-gateway RUNTIME DESTINATION ${private_dir})
install(TARGETS torva bramel LIBRARY DESTINATION ${private_dir})

set(links_dir ${CMAKE_BINARY_DIR}/packaging/bin)
file(MAKE_DIRECTORY ${links_dir})
foreach(program torva torva-sim torva-gateway)
  file(CREATE_LINK ../${private_dir}/${program} ${links_dir}/${program} SYMBOLIC)
  install(FILES ${links_dir}/${program} DESTINATION bin)
endforeach()

# Man pages: the help texts of the built programs, framed by a page of ours.
set(man_dir ${CMAKE_BINARY_DIR}/packaging/man)
set(man_pages)
foreach(program torva torva-sim torva-gateway)
  if(program STREQUAL "torva")
    set(target torva_tool)
  else()
    set(target ${program})
  endif()
  set(page ${man_dir}/${program}.1.gz)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DFRAME=${CMAKE_CURRENT_LIST_DIR}/${program}.1.in
            -DVERSION=${PROJECT_VERSION} -DOUTPUT=${page} -P ${CMAKE_CURRENT_LIST_DIR}/man_page.cmake
    DEPENDS ${target} ${CMAKE_CURRENT_LIST_DIR}/${program}.1.in ${CMAKE_CURRENT_LIST_DIR}/man_page.cmake
    COMMENT "Man page ${program}(1)"
    VERBATIM)
  list(APPEND man_pages ${page})
endforeach()
install(FILES ${man_pages} DESTINATION share/man/man1)

# The Debian changelog and the copyright with the licences of the libraries
# compiled in from headers (CLI11, nlohmann-json, toml++, cpp-httplib, fmt's headers).
set(doc_dir ${CMAKE_BINARY_DIR}/packaging/doc)
torva_licence_files(licences libcli11-dev nlohmann-json3-dev libtomlplusplus-dev libcpp-httplib-dev libfmt-dev)
add_custom_command(OUTPUT ${doc_dir}/copyright ${doc_dir}/changelog.Debian.gz
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_CURRENT_LIST_DIR} -DOUTPUT_DIR=${doc_dir} -DVERSION=${PROJECT_VERSION}
          "-DMAINTAINER=${CPACK_PACKAGE_CONTACT}"
          "-DLICENCES=${licences}" -P ${CMAKE_CURRENT_LIST_DIR}/doc_files.cmake
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/doc_files.cmake ${CMAKE_CURRENT_LIST_DIR}/copyright.in
          ${CMAKE_CURRENT_LIST_DIR}/changelog.in
  COMMENT "The package's copyright and changelog"
  VERBATIM)
add_custom_target(torva_package_files DEPENDS ${man_pages} ${doc_dir}/copyright ${doc_dir}/changelog.Debian.gz)

set(doc_destination share/doc/torva)
install(FILES ${doc_dir}/copyright ${doc_dir}/changelog.Debian.gz DESTINATION ${doc_destination})
# gateway.md with the pictures it shows.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/install.md ${PROJECT_SOURCE_DIR}/docs/tool.md
              ${PROJECT_SOURCE_DIR}/docs/gateway.md ${PROJECT_SOURCE_DIR}/docs/simulator.md ${PROJECT_SOURCE_DIR}/docs/web-view.png
              ${PROJECT_SOURCE_DIR}/docs/web-view-write.png ${PROJECT_SOURCE_DIR}/docs/web-view-disabled.png
        DESTINATION ${doc_destination})
install(FILES ${PROJECT_SOURCE_DIR}/docs/images/web-view-history.png DESTINATION ${doc_destination}/images)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/example.toml DESTINATION ${doc_destination}/examples)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/torva-gateway@.service DESTINATION /lib/systemd/system)

set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The body of the description: CPack puts the summary before it and indents it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "torva is a communication driver for host applications that exchange 16-bit
register values with CNC machine controllers over one RS485 serial line.

This package holds the driver library for Linux hosts, the command-line host
tool torva (read, write, poll, scan, demo), its MQTT gateway of one line with
a live web view, run as the service torva-gateway@LINE, and the simulator of
a line of machines, torva-sim.")
# Debian's libraries the programs link, found by dpkg-shlibdeps; adduser for
# the service's user (deb-systemd-invoke, which stops its instances, is essential).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS usr/${private_dir})
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/postinst ${CMAKE_CURRENT_LIST_DIR}/prerm ${CMAKE_CURRENT_LIST_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
