# The compiler and linker flags Debian builds its packages with, taken from
# dpkg-buildflags with every hardening feature on: fortify, stack protector,
# relro, bindnow and PIE.  The package preset turns this on; other builds keep
# their own flags (sanitizers, benchmarks).
option(MTALLY_DEB_BUILDFLAGS "Build with the flags of dpkg-buildflags (hardening=+all)" OFF)
if(NOT MTALLY_DEB_BUILDFLAGS)
  return()
endif()
find_program(MTALLY_DPKG_BUILDFLAGS dpkg-buildflags)
mark_as_advanced(MTALLY_DPKG_BUILDFLAGS)
if(NOT MTALLY_DPKG_BUILDFLAGS)
  message(FATAL_ERROR "MTALLY_DEB_BUILDFLAGS is on, but dpkg-buildflags was not found (Debian package dpkg-dev)")
endif()
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
      ${MTALLY_DPKG_BUILDFLAGS} --get ${kind}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed: ${result}")
  endif()
  separate_arguments(deb_${kind} UNIX_COMMAND "${flags}")
endforeach()
# Fortify level 2 checks only calls whose buffer size the compiler knows at
# compile time, and every such call here is proven safe already, so nothing
# would be checked.  Level 3 also checks the buffers sized at run time (the
# read window, the report buffer).
list(TRANSFORM deb_CPPFLAGS REPLACE "^-D_FORTIFY_SOURCE=[0-9]$" "-D_FORTIFY_SOURCE=3")
if(NOT "-D_FORTIFY_SOURCE=3" IN_LIST deb_CPPFLAGS)
  message(FATAL_ERROR "dpkg-buildflags gave no -D_FORTIFY_SOURCE: ${deb_CPPFLAGS}")
endif()
# The flags come behind CMAKE_CXX_FLAGS_<CONFIG>, so their -O2 would replace
# the build type's level; fortify needs only some optimisation, which every
# build type but Debug has.
list(FILTER deb_CXXFLAGS EXCLUDE REGEX "^-O[0-9s]?$")
add_compile_options(-U_FORTIFY_SOURCE ${deb_CPPFLAGS} ${deb_CXXFLAGS})
add_link_options(${deb_LDFLAGS})
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  message(WARNING "MTALLY_DEB_BUILDFLAGS in a Debug build: without optimisation _FORTIFY_SOURCE checks nothing")
endif()
# PIE: position-independent code and a position-independent executable.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()
message(STATUS "Debian build flags: ${deb_CPPFLAGS} ${deb_CXXFLAGS} ${deb_LDFLAGS}")
