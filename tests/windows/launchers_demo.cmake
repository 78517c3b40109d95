# The demo application packed as a test launcher, so the demo's tests need no packer:
# demo.dll first, then what its folder holds (greeter.dll and the data file).
set(demo_main "$<TARGET_FILE:example_demo>")
set(demo_greeter "$<TARGET_FILE:example_greeter>")
onefile_test_launcher(demo_app DEPENDS example_demo example_greeter example_demo_data FORGE
  --file "demo.dll=${demo_main}" --file "greeter.dll=${demo_greeter}"
  --file "data\\message.txt=${ONEFILE_DEMO_APP_DIR}/data/message.txt")
