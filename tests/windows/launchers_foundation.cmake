# The launchers that the tests run, each around a payload of its own.
set(probe "$<TARGET_FILE:fixture_probe>")
set(helper "$<TARGET_FILE:fixture_probe_helper>")
set(no_entry "$<TARGET_FILE:fixture_no_entry>")
set(app_deps fixture_probe fixture_probe_helper fixture_no_entry)

# A small application: the probe as main entry, a second DLL and a data file below.
onefile_test_launcher(basic_app DEPENDS ${app_deps} FORGE
  --file "probe.dll=${probe}" --file "probe_helper.dll=${helper}"
  --text "data\\info.txt=hello from data" --text "data\\deeper\\more\\note.txt=two levels down")

# Each header byte wrong in turn.
onefile_test_launcher(bad_header_0 DEPENDS ${app_deps} FORGE --file "probe.dll=${probe}" --header "XFY")
onefile_test_launcher(bad_header_1 DEPENDS ${app_deps} FORGE --file "probe.dll=${probe}" --header "QXY")
onefile_test_launcher(bad_header_2 DEPENDS ${app_deps} FORGE --file "probe.dll=${probe}" --header "QFZ")

# Reading past the frame's end: the archive lacks its end marker.
onefile_test_launcher(no_end_marker DEPENDS ${app_deps} FORGE --file "probe.dll=${probe}" --no-end-marker)
# The same with no trailer: the input window runs out exactly at the frame's end.
onefile_test_launcher(no_end_no_trailer DEPENDS ${app_deps} FORGE --file "probe.dll=${probe}" --no-end-marker --no-trailer)
# A damaged frame: its magic number is wrong.
onefile_test_launcher(damaged_frame DEPENDS ${app_deps} FORGE --file "probe.dll=${probe}" --flip 3)

# An archive that holds no entry at all.
onefile_test_launcher(empty_archive FORGE)

# Main entries that cannot serve: not a DLL, and a DLL without run_code.
onefile_test_launcher(main_not_dll FORGE --text "main.dll=this is not a library")
onefile_test_launcher(main_no_run_code DEPENDS ${app_deps} FORGE --file "no_entry.dll=${no_entry}")
