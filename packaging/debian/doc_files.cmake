# Writes the package's copyright (ours, then each licence file of LICENCES)
# and its gzipped Debian changelog, signed by MAINTAINER, into OUTPUT_DIR.
#   cmake -DSOURCE_DIR=... -DOUTPUT_DIR=... -DVERSION=... -DMAINTAINER=... -DLICENCES=a;b -P doc_files.cmake
file(READ ${SOURCE_DIR}/copyright.in copyright)
string(CONFIGURE "${copyright}" copyright @ONLY)
foreach(licence IN LISTS LICENCES)
  get_filename_component(package_dir ${licence} DIRECTORY)
  get_filename_component(package ${package_dir} NAME)
  file(READ ${licence} text)
  string(APPEND copyright "\n\n=== ${package} ===\n\n${text}")
endforeach()
file(WRITE ${OUTPUT_DIR}/copyright "${copyright}")

# The date honours SOURCE_DATE_EPOCH, for reproducible builds.
string(TIMESTAMP DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${SOURCE_DIR}/changelog.in ${OUTPUT_DIR}/changelog.Debian @ONLY)
execute_process(COMMAND gzip -9nf ${OUTPUT_DIR}/changelog.Debian RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip of the changelog failed")
endif()
