# Launchers of the session-end and sweep tests.

# An unpack that takes a while: the probe and 300 files of 1 MiB.
set(slow_unpack_files "")
foreach(i RANGE 1 300)
  list(APPEND slow_unpack_files --fill "bulk\\f${i}.bin=1048576")
endforeach()
onefile_test_launcher(slow_unpack_app DEPENDS fixture_probe FORGE
  --file "probe.dll=$<TARGET_FILE:fixture_probe>" ${slow_unpack_files})

# The probe packed by onefile-pack build, once with the sweep and once with --no-sweep,
# so the setting is the only difference.
file(GLOB sweep_kit_resources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/resources/*")
foreach(variant IN ITEMS sweep no_sweep)
  set(packed "${CMAKE_CURRENT_BINARY_DIR}/launchers/${variant}_app.exe")
  set(switch "")
  if(variant STREQUAL "no_sweep")
    set(switch --no-sweep)
  endif()
  add_custom_command(OUTPUT "${packed}"
    COMMAND "${ONEFILE_PACK}" build --main "$<TARGET_FILE:fixture_probe>" --output "${packed}" --threads 1 ${switch}
    DEPENDS "${ONEFILE_PACK}" fixture_probe onefile_launcher_template ${sweep_kit_resources}
    COMMENT "Packing ${variant}_app.exe with onefile-pack build"
    VERBATIM)
  add_custom_target(${variant}_app DEPENDS "${packed}")
  list(APPEND ONEFILE_TEST_LAUNCHERS ${variant}_app)
endforeach()
