# Launchers in cached mode (cached_test.cpp): their folder is "{TEMP}\cache", so each
# test's own temporary folder holds its cache.
set(cached_probe "$<TARGET_FILE:fixture_probe>")
set(cached_helper "$<TARGET_FILE:fixture_probe_helper>")
set(cached_files --file "probe.dll=${cached_probe}" --file "probe_helper.dll=${cached_helper}"
  --text "data\\info.txt=hello from data" --text "data\\deeper\\note.txt=two levels down")

onefile_test_launcher(cached_app DEPENDS fixture_probe fixture_probe_helper
  FORGE ${cached_files} PACK --target-dir "{TEMP}\\cache")
# A second build of the same application: one data file differs.
onefile_test_launcher(cached_app_v2 DEPENDS fixture_probe fixture_probe_helper
  FORGE --file "probe.dll=${cached_probe}" --file "probe_helper.dll=${cached_helper}"
  --text "data\\info.txt=hello from the second build" --text "data\\deeper\\note.txt=two levels down"
  PACK --target-dir "{TEMP}\\cache")
# A first unpack that takes a while: 64 MiB after the main entry.
onefile_test_launcher(cached_slow DEPENDS fixture_probe
  FORGE --file "probe.dll=${cached_probe}" --fill "big.bin=67108864" PACK --target-dir "{TEMP}\\cache")
# More than the 1 MiB small disk holds.
onefile_test_launcher(cached_disk_full DEPENDS fixture_probe
  FORGE --file "probe.dll=${cached_probe}" --fill "big.bin=3000000" PACK --target-dir "{TEMP}\\cache")
# Stored data after the main entry: the test changes one of its bytes in a copy.
onefile_test_launcher(cached_blob DEPENDS fixture_probe
  FORGE --file "probe.dll=${cached_probe}" --random "blob.bin=200000" PACK --target-dir "{TEMP}\\cache")
# The same application in temporary mode but with a spec of its own.
onefile_test_launcher(temporary_own_spec DEPENDS fixture_probe FORGE --file "probe.dll=${cached_probe}"
  PACK --target-dir "{TEMP}\\own_{PID}_{RANDOM}")

# A file system whose folder reads give no entry types, mounted beside the test
# executables around the tests of the suite CachedTypelessDisk.
set(ONEFILE_TYPELESS_DISK "${CMAKE_CURRENT_BINARY_DIR}/typeless_disk")
add_test(NAME typeless_disk_mount COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/typeless-disk.sh" mount "${ONEFILE_TYPELESS_DISK}")
add_test(NAME typeless_disk_unmount COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/typeless-disk.sh" unmount "${ONEFILE_TYPELESS_DISK}")
set_tests_properties(typeless_disk_mount PROPERTIES FIXTURES_SETUP typeless_disk)
set_tests_properties(typeless_disk_unmount PROPERTIES FIXTURES_CLEANUP typeless_disk)
function(onefile_require_typeless_disk)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    if(test MATCHES "^CachedTypelessDisk\\.")
      set_property(TEST "${test}" APPEND PROPERTY FIXTURES_REQUIRED typeless_disk)
      set_property(TEST "${test}" PROPERTY SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL onefile_require_typeless_disk)

# A portable build: its folder is beside the .exe, named by the product.
onefile_test_launcher(cached_portable DEPENDS fixture_probe FORGE --file "probe.dll=${cached_probe}"
  PACK --target-dir "{PROGRAM_DIR}\\{PRODUCT}-files" --product "Portable")
