# Launchers of the extraction tests (extract_run_test.cpp), and the small disk that the
# full-disk test writes to.
set(extract_probe "$<TARGET_FILE:fixture_probe>")

# "data" is a plain file where the next entry needs a directory.
onefile_test_launcher(extract_file_blocks_dir DEPENDS fixture_probe FORGE
  --file "probe.dll=${extract_probe}" --text "data=a plain file" --text "data\\inner.txt=never written")

# Far more than the 1 MiB small disk holds.
onefile_test_launcher(extract_disk_full DEPENDS fixture_probe FORGE
  --file "probe.dll=${extract_probe}" --fill "big.bin=3000000")

# Archives that end too early: inside an entry's content, inside a name, and a frame
# cut short (no trailer, so nothing but the cut frame reaches the decoder).
onefile_test_launcher(extract_short_content DEPENDS fixture_probe FORGE
  --file "probe.dll=${extract_probe}" --fill "data\\big.bin=100000" --short-content 1000)
onefile_test_launcher(extract_endless_name DEPENDS fixture_probe FORGE
  --file "probe.dll=${extract_probe}" --text "a.txt=x" --endless-name)
onefile_test_launcher(extract_cut_frame DEPENDS fixture_probe FORGE
  --file "probe.dll=${extract_probe}" --cut 2000 --no-trailer)

# The small disk: a 1 MiB tmpfs mounted beside the test executables around the tests
# of the suite ExtractFullDisk.
set(ONEFILE_SMALL_DISK "${CMAKE_CURRENT_BINARY_DIR}/small_disk")
add_test(NAME small_disk_mount COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/small-disk.sh" mount "${ONEFILE_SMALL_DISK}")
add_test(NAME small_disk_unmount COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/small-disk.sh" unmount "${ONEFILE_SMALL_DISK}")
set_tests_properties(small_disk_mount PROPERTIES FIXTURES_SETUP small_disk)
set_tests_properties(small_disk_unmount PROPERTIES FIXTURES_CLEANUP small_disk)

# The gtest cases are registered after this file has been read, so their fixture is
# attached once the whole directory is known.
function(onefile_require_small_disk)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    if(test MATCHES "^(ExtractFullDisk|CachedFullDisk|SweepFullDisk)\\.")
      set_property(TEST "${test}" APPEND PROPERTY FIXTURES_REQUIRED small_disk)
      # One disk for all of them: each fills it.
      set_property(TEST "${test}" APPEND PROPERTY RESOURCE_LOCK small_disk)
      # A refused mount makes the test skip itself; ctest then says so too.
      set_property(TEST "${test}" PROPERTY SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
      # One test at a time fills it: another's files would end the next one's early.
      set_property(TEST "${test}" PROPERTY RESOURCE_LOCK small_disk)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL onefile_require_small_disk)
