# Fault tests: the real binaries with a full disk, a closed standard output,
# a pipe without a reader, an address-space limit, unreadable files and
# directories.  Included from tests/CMakeLists.txt.
foreach(edition p d)
  add_executable(faults_test_${edition} ${CMAKE_CURRENT_LIST_DIR}/faults_test.cc)
  target_link_libraries(faults_test_${edition} PRIVATE run_tool GTest::gtest_main)
  target_compile_definitions(faults_test_${edition} PRIVATE
    MTALLY_BINARY="$<TARGET_FILE:mtally${edition}>")
  add_dependencies(faults_test_${edition} mtally${edition})
  gtest_discover_tests(faults_test_${edition} TEST_PREFIX "${edition}.faults.")
endforeach()
