# Launchers of the console form and of a program as main entry.

# The probe in the console form: the same payload as run_app, another header.
onefile_test_launcher(console_app PACK --console DEPENDS fixture_probe fixture_probe_helper FORGE
  --file "probe.dll=$<TARGET_FILE:fixture_probe>"
  --file "probe_helper.dll=$<TARGET_FILE:fixture_probe_helper>")

# program.exe as main entry, packed by onefile-pack build from its files as a user packs
# it (the packer tells a program from a DLL by its header, which a stored payload hides):
# with its DLL, in both forms, and without its DLL.
# PROGRAM: the fixture target packed as the main entry (fixture_program when not given).
function(onefile_test_program_launcher name)
  cmake_parse_arguments(ARG "" "PROGRAM" "PACK" ${ARGN})
  if(NOT ARG_PROGRAM)
    set(ARG_PROGRAM fixture_program)
  endif()
  set(output "${CMAKE_CURRENT_BINARY_DIR}/launchers/${name}.exe")
  add_custom_command(OUTPUT "${output}"
    COMMAND "${ONEFILE_PACK}" build --main "$<TARGET_FILE:${ARG_PROGRAM}>" --output "${output}"
            --product "Onefile Test Program" --threads 1 ${ARG_PACK}
    DEPENDS "${ONEFILE_PACK}" onefile_launcher_template ${ARG_PROGRAM} fixture_program_helper
    COMMENT "Packing ${name}.exe with onefile-pack build"
    VERBATIM)
  add_custom_target(${name} DEPENDS "${output}")
  set(ONEFILE_TEST_LAUNCHERS ${ONEFILE_TEST_LAUNCHERS} ${name} PARENT_SCOPE)
endfunction()
onefile_test_program_launcher(program_app PACK --add "$<TARGET_FILE:fixture_program_helper>")
onefile_test_program_launcher(program_console PACK --console --add "$<TARGET_FILE:fixture_program_helper>")
onefile_test_program_launcher(program_no_helper)
# The same in cached mode: started from the kept folder, waited for, nothing deleted.
onefile_test_program_launcher(program_cached PACK --target-dir "{TEMP}\\cache" --add "$<TARGET_FILE:fixture_program_helper>")
# line_report.exe, which shows the command line it got, in both modes.
onefile_test_program_launcher(line_report_app PROGRAM fixture_line_report)
onefile_test_program_launcher(line_report_cached PROGRAM fixture_line_report PACK --target-dir "{TEMP}\\cache")
# The same program packed in two steps, a stored payload first and the launcher built
# from it, as a release pipeline might: the packer tells the program by the stored main
# entry's header.
set(program_stored_payload "${ONEFILE_PAYLOAD_DIR}/program_stored.bin")
set(program_stored "${CMAKE_CURRENT_BINARY_DIR}/launchers/program_stored.exe")
add_custom_command(OUTPUT "${program_stored}"
  COMMAND "${ONEFILE_PACK}" payload --main "$<TARGET_FILE:fixture_program>"
          --add "$<TARGET_FILE:fixture_program_helper>" --output "${program_stored_payload}" --threads 1
  COMMAND "${ONEFILE_PACK}" build --payload "${program_stored_payload}" --output "${program_stored}"
          --product "Onefile Test Program"
  DEPENDS "${ONEFILE_PACK}" onefile_launcher_template fixture_program fixture_program_helper
  COMMENT "Packing program_stored.exe from a stored payload"
  VERBATIM)
add_custom_target(program_stored DEPENDS "${program_stored}")
set(ONEFILE_TEST_LAUNCHERS ${ONEFILE_TEST_LAUNCHERS} program_stored)
