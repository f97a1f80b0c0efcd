# The Windows download: one zip with both programs, a short README for
# Windows, the manual as ASCII text, the NEWS and the licence, every text
# file with CR LF line ends, and the example logs.
#
#   cmake --workflow --preset windows-zip      (build/windows-zip/mtally-<version>-win64.zip)
#
# The zip is the target windows_zip (packaging/windows_zip.sh packs it).  It
# is the same bytes from any checkout at any time: every member has the time
# SOURCE_DATE_EPOCH, or where that is not set the time of the last commit,
# the members stand in a fixed order without extra fields, and the programs'
# headers carry that time too.  packaging/check_windows_zip.sh unpacks it and
# runs the programs and the README's commands under Wine.

set(text_dir ${CMAKE_CURRENT_BINARY_DIR}/text)
file(MAKE_DIRECTORY ${text_dir})

# Writes the text TEXT to FILE with CR LF line ends.
function(mtally_write_crlf file text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${file} "${text}")
endfunction()

set(zip_texts "")
foreach(doc packaging/README-windows.txt:README.txt LICENSE:LICENSE.txt NEWS:NEWS.txt)
  string(REPLACE ":" ";" doc "${doc}")
  list(GET doc 0 source)
  list(GET doc 1 name)
  set(source ${PROJECT_SOURCE_DIR}/${source})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  string(REPLACE "@VERSION@" "${PROJECT_VERSION}" text "${text}")
  mtally_write_crlf(${text_dir}/${name} "${text}")
  list(APPEND zip_texts ${name}=${text_dir}/${name})
  list(APPEND zip_text_files ${text_dir}/${name})
endforeach()

# The manual, rendered by groff as plain ASCII text (a console's code page
# shows no other bytes the same): no escape sequences, no overstriking, with
# this version in its footer and the Windows text where the page has one
# (register mW).
find_program(MTALLY_GROFF groff REQUIRED)
mark_as_advanced(MTALLY_GROFF)
mtally_man_text(man_text)
string(REGEX REPLACE "\n\\.nr mW 0\n" "\n.nr mW 1\n" man_text "${man_text}")
if(NOT man_text MATCHES "\n\\.nr mW 1\n")
  message(FATAL_ERROR "man/mtally.1 lacks its platform line '.nr mW 0'")
endif()
file(WRITE ${text_dir}/mtally.1 "${man_text}")
execute_process(COMMAND ${MTALLY_GROFF} -man -Tascii -P-cbou -ww
  INPUT_FILE ${text_dir}/mtally.1 OUTPUT_VARIABLE manual RESULT_VARIABLE result ERROR_VARIABLE groff_errors)
if(NOT result EQUAL 0 OR groff_errors)
  message(FATAL_ERROR "groff could not render man/mtally.1: ${result} ${groff_errors}")
endif()
mtally_write_crlf(${text_dir}/mtally.txt "${manual}")
list(APPEND zip_texts mtally.txt=${text_dir}/mtally.txt)
list(APPEND zip_text_files ${text_dir}/mtally.txt)

# The example logs the README works through, as they are (the logs are
# read in binary: their line ends are part of what they show).
file(GLOB example_files RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/examples/*)
list(TRANSFORM example_files REPLACE "^(.+)$" "\\1=${PROJECT_SOURCE_DIR}/\\1")

# The members' time.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(zip_epoch $ENV{SOURCE_DATE_EPOCH})
else()
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
    OUTPUT_VARIABLE zip_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT zip_epoch MATCHES "^[0-9]+$")
    string(TIMESTAMP zip_epoch "%s" UTC)
  endif()
endif()

set(zip_name mtally-${PROJECT_VERSION}-win64)
set(zip_file ${CMAKE_BINARY_DIR}/${zip_name}.zip)
add_custom_command(OUTPUT ${zip_file}
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows_zip.sh ${zip_file} ${zip_epoch} ${CMAKE_STRIP}
    mtallyp.exe=$<TARGET_FILE:mtallyp> mtallyd.exe=$<TARGET_FILE:mtallyd>
    ${zip_texts} ${example_files}
  DEPENDS mtallyp mtallyd ${CMAKE_CURRENT_SOURCE_DIR}/windows_zip.sh ${PROJECT_SOURCE_DIR}/examples
    ${zip_text_files}
  VERBATIM)
add_custom_target(windows_zip DEPENDS ${zip_file})
