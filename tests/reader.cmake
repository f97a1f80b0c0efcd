# The block reader and the log scan against a plain byte-at-a-time reference
# reader, on fixed and generated files, read in blocks of many sizes.
# Included from tests/CMakeLists.txt.
foreach(edition p d)
  add_executable(reader_test_${edition} ${CMAKE_CURRENT_LIST_DIR}/reader_test.cc)
  target_link_libraries(reader_test_${edition} PRIVATE tally_${edition} run_tool GTest::gtest_main)
  gtest_discover_tests(reader_test_${edition} TEST_PREFIX "${edition}.reader.")
endforeach()
