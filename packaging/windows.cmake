# The Windows download: one zip with both programs, the README, the licence
# and the manual as plain text, every text file with CR LF line ends, and
# the example logs.
#
#   cmake --workflow --preset windows-zip      (build/windows/mtally-<version>-win64.zip)
#
# .ci/run unpacks it and runs the programs on the examples under Wine.  The
# README's examples (readme.examples) are shell commands and are not run
# for a Windows build.

install(TARGETS mtallyp mtallyd RUNTIME DESTINATION .)

set(text_dir ${CMAKE_CURRENT_BINARY_DIR}/text)
file(MAKE_DIRECTORY ${text_dir})

# Writes the text TEXT to FILE with CR LF line ends.
function(mtally_write_crlf file text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${file} "${text}")
endfunction()

foreach(doc README.md LICENSE)
  set(source ${PROJECT_SOURCE_DIR}/${doc})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  if(doc STREQUAL LICENSE)
    set(doc LICENSE.txt)
  endif()
  mtally_write_crlf(${text_dir}/${doc} "${text}")
  install(FILES ${text_dir}/${doc} DESTINATION .)
endforeach()

# The example logs the README works through, as they are (the logs are
# read in binary: their line ends are part of what they show).
file(GLOB example_files ${PROJECT_SOURCE_DIR}/examples/*)
install(FILES ${example_files} DESTINATION examples)

# The manual, rendered by groff as plain UTF-8 text: no escape sequences, no
# overstriking, with this version in its footer.
set(man_source ${PROJECT_SOURCE_DIR}/man/mtally.1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${man_source})
find_program(MTALLY_GROFF groff)
mark_as_advanced(MTALLY_GROFF)
if(MTALLY_GROFF)
  file(READ ${man_source} man_text)
  string(REGEX REPLACE "\n\\.ds mV [^\n]*\n" "\n.ds mV ${PROJECT_VERSION}\n" man_text "${man_text}")
  file(WRITE ${text_dir}/mtally.1 "${man_text}")
  execute_process(COMMAND ${MTALLY_GROFF} -man -Tutf8 -P-cbou -ww
    INPUT_FILE ${text_dir}/mtally.1 OUTPUT_VARIABLE manual RESULT_VARIABLE result ERROR_VARIABLE groff_errors)
  if(NOT result EQUAL 0 OR groff_errors)
    message(FATAL_ERROR "groff could not render man/mtally.1: ${result} ${groff_errors}")
  endif()
  mtally_write_crlf(${text_dir}/mtally.txt "${manual}")
  install(FILES ${text_dir}/mtally.txt DESTINATION .)
else()
  message(WARNING "groff not found (Debian package groff-base): the Windows zip will lack the manual")
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME mtally)
set(CPACK_PACKAGE_VENDOR "mtally maintainers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME mtally-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
