# Builds packed with the x86 branch filter (x86_filter_run_test.cpp, and the demo's
# whole-run test): the same applications as demo_packed, program_app and program_cached,
# as onefile-pack build --filter x86 writes them.
set(demo_filtered "${CMAKE_CURRENT_BINARY_DIR}/launchers/demo_filtered.exe")
add_custom_command(OUTPUT "${demo_filtered}"
  COMMAND "${ONEFILE_PACK}" build --main "$<TARGET_FILE:example_demo>" --dir "${ONEFILE_DEMO_APP_DIR}"
          --output "${demo_filtered}" --company "Zorvel Demo Company" --product "Onefile Demo"
          --version 1.0.0.0 --threads 1 --filter x86
  DEPENDS "${ONEFILE_PACK}" example_demo example_greeter example_demo_data onefile_launcher_template
          "${ONEFILE_DEMO_APP_DIR}/data/message.txt"
  COMMENT "Packing demo_filtered.exe with onefile-pack build --filter x86"
  VERBATIM)
add_custom_target(demo_filtered DEPENDS "${demo_filtered}")
list(APPEND ONEFILE_TEST_LAUNCHERS demo_filtered)

onefile_test_program_launcher(program_filtered PACK --filter x86 --add "$<TARGET_FILE:fixture_program_helper>")
onefile_test_program_launcher(program_filtered_cached PACK --filter x86 --target-dir "{TEMP}\\cache"
  --add "$<TARGET_FILE:fixture_program_helper>")
# Every image in the split layout (--filter x86 chooses per image; these pin it).
onefile_test_program_launcher(program_split PACK --filter x86-split --add "$<TARGET_FILE:fixture_program_helper>")
onefile_test_program_launcher(program_split_cached PACK --filter x86-split --target-dir "{TEMP}\\cache"
  --add "$<TARGET_FILE:fixture_program_helper>")
