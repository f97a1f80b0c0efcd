# GoogleTest for the tests: the installed one (Debian's libgtest-dev), or,
# when MTALLY_GTEST_SOURCE names a source tree (Debian's googletest package
# puts one in /usr/src/googletest), built here with this build's compiler.
# A cross build needs the latter: libgtest-dev holds the host's library only.
# Sets GTest_FOUND and the targets GTest::gtest_main.
set(MTALLY_GTEST_SOURCE "" CACHE PATH "GoogleTest sources to build with the tests (e.g. /usr/src/googletest)")
if(MTALLY_GTEST_SOURCE)
  if(NOT EXISTS ${MTALLY_GTEST_SOURCE}/googletest/CMakeLists.txt)
    message(FATAL_ERROR "MTALLY_GTEST_SOURCE=${MTALLY_GTEST_SOURCE} holds no GoogleTest sources "
      "(Debian package googletest)")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # Not our code: our warning flags do not apply to it.
  get_directory_property(project_options COMPILE_OPTIONS)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
  add_subdirectory(${MTALLY_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${project_options}")
  # GCC 12 warns of a false -Wrestrict inside its std::string, as GoogleTest uses it.
  target_compile_options(gtest PRIVATE -w)
  set(GTest_FOUND TRUE)
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
else()
  find_package(GTest)
endif()
