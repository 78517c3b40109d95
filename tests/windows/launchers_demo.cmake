# The demo application packed as a test launcher, so the demo's tests need no packer:
# demo.dll first, then what its folder holds (greeter.dll and the data file).
set(demo_main "$<TARGET_FILE:example_demo>")
set(demo_greeter "$<TARGET_FILE:example_greeter>")
onefile_test_launcher(demo_app DEPENDS example_demo example_greeter example_demo_data FORGE
  --file "demo.dll=${demo_main}" --file "greeter.dll=${demo_greeter}"
  --file "data\\message.txt=${ONEFILE_DEMO_APP_DIR}/data/message.txt")

# The same application packed the way a user packs it, by onefile-pack build from the
# launcher kit of this build tree, so the demo's tests also cover the packer's output.
file(GLOB demo_kit_resources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/resources/*")
set(demo_packed "${CMAKE_CURRENT_BINARY_DIR}/launchers/demo_packed.exe")
add_custom_command(OUTPUT "${demo_packed}"
  COMMAND "${ONEFILE_PACK}" build --main "${demo_main}" --dir "${ONEFILE_DEMO_APP_DIR}"
          --output "${demo_packed}" --company "Zorvel Demo Company" --product "Onefile Demo"
          --version 1.0.0.0 --threads 1
  DEPENDS "${ONEFILE_PACK}" example_demo example_greeter example_demo_data
          onefile_launcher_template
          ${demo_kit_resources} "${ONEFILE_DEMO_APP_DIR}/data/message.txt"
  COMMENT "Packing demo_packed.exe with onefile-pack build"
  VERBATIM)
add_custom_target(demo_packed DEPENDS "${demo_packed}")
list(APPEND ONEFILE_TEST_LAUNCHERS demo_packed)

# The demo without greeter.dll: its import can then be met only by a copy outside the
# unpacked folder, which the launcher's search order must not take.
onefile_test_launcher(demo_no_greeter DEPENDS example_demo example_demo_data FORGE
  --file "demo.dll=${demo_main}" --file "data\\message.txt=${ONEFILE_DEMO_APP_DIR}/data/message.txt")

# The console example as a user packs it: wordcount.exe as main entry, greeter.dll beside
# it, the console form.
set(wordcount_packed "${CMAKE_CURRENT_BINARY_DIR}/launchers/wordcount_packed.exe")
add_custom_command(OUTPUT "${wordcount_packed}"
  COMMAND "${ONEFILE_PACK}" build --main "$<TARGET_FILE:example_wordcount>" --add "${demo_greeter}"
          --console --output "${wordcount_packed}" --product "Onefile Word Count" --threads 1
  DEPENDS "${ONEFILE_PACK}" example_wordcount example_greeter onefile_launcher_template
  COMMENT "Packing wordcount_packed.exe with onefile-pack build --console"
  VERBATIM)
add_custom_target(wordcount_packed DEPENDS "${wordcount_packed}")
list(APPEND ONEFILE_TEST_LAUNCHERS wordcount_packed)
