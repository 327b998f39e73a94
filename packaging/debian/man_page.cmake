# Writes a gzipped man page: FRAME with @VERSION@, @DATE@, @HELP@ (the
# program's --help) and @COMMANDS@ (each command's --help, for a program whose
# help lists commands) filled in.
#   cmake -DPROGRAM=... -DFRAME=....1.in -DVERSION=... -DOUTPUT=....1.gz -P man_page.cmake

# Help text as troff that keeps its lines: escapes, minus signs, no leading dots.
function(troff_preformatted text out_var)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out_var} ".nf\n${text}\n.fi" PARENT_SCOPE)
endfunction()

function(help_of words out_var)
  execute_process(COMMAND ${PROGRAM} ${words} OUTPUT_VARIABLE text RESULT_VARIABLE status
                  ENCODING UTF-8 OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ${words} failed (${status})")
  endif()
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

set(ENV{COLUMNS} 78)
help_of(--help help)
troff_preformatted("${help}" HELP)

# Commands are listed under a "commands:" heading, one a line, indented.
set(COMMANDS "")
string(REGEX MATCH "commands:\n(( +[^\n]*\n?)+)" listing "${help}")
string(REGEX MATCHALL "\n  [a-z][a-z-]+" names "\n${CMAKE_MATCH_1}")
foreach(name IN LISTS names)
  string(STRIP "${name}" name)
  help_of("${name};--help" command_help)
  troff_preformatted("${command_help}" command_page)
  string(APPEND COMMANDS ".SS ${name}\n${command_page}\n")
endforeach()

# The date honours SOURCE_DATE_EPOCH, for reproducible builds.
string(TIMESTAMP DATE "%Y-%m-%d" UTC)
get_filename_component(page_name "${OUTPUT}" NAME_WLE)
configure_file(${FRAME} ${OUTPUT}.tmp/${page_name} @ONLY)
execute_process(COMMAND gzip -9n -c ${OUTPUT}.tmp/${page_name} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip of ${page_name} failed")
endif()
file(REMOVE_RECURSE ${OUTPUT}.tmp)
