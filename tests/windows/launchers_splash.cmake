# Launchers with a splash: the probe behind 256 MiB of data, so that the unpack lasts long
# enough to see the splash during it, in both forms and both modes, one with a time limit
# of a second. The picture is scripts/splash-picture.py's, 320 x 180 pixels.
set(ONEFILE_SPLASH_PICTURE "${CMAKE_CURRENT_BINARY_DIR}/splash-picture.png")
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(OUTPUT "${ONEFILE_SPLASH_PICTURE}"
  COMMAND "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/scripts/splash-picture.py" "${ONEFILE_SPLASH_PICTURE}" 320 180
  DEPENDS "${PROJECT_SOURCE_DIR}/scripts/splash-picture.py"
  COMMENT "Drawing the tests' splash picture"
  VERBATIM)
set(splash_payload "${ONEFILE_PAYLOAD_DIR}/splash.bin")
add_custom_command(OUTPUT "${splash_payload}"
  COMMAND "${ONEFILE_FORGE}" --output "${splash_payload}" --file "probe.dll=$<TARGET_FILE:fixture_probe>"
          --fill "large.bin=268435456"
  DEPENDS "${ONEFILE_FORGE}" fixture_probe
  COMMENT "Forging payload splash"
  VERBATIM)
function(onefile_splash_launcher name)
  onefile_pack_launcher(${name} PAYLOAD "${splash_payload}" OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/launchers/${name}.exe"
                        DEPENDS "${ONEFILE_SPLASH_PICTURE}" OPTIONS --splash "${ONEFILE_SPLASH_PICTURE}" ${ARGN})
  set(ONEFILE_TEST_LAUNCHERS ${ONEFILE_TEST_LAUNCHERS} ${name} PARENT_SCOPE)
endfunction()
onefile_splash_launcher(splash_app)
onefile_splash_launcher(splash_console --console)
onefile_splash_launcher(splash_cached --target-dir "{TEMP}\\splash-cache")
onefile_splash_launcher(splash_short --splash-timeout 1)
