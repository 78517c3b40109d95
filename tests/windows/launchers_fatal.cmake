# The fatal-report driver (fixtures/exe_fatal_driver.cpp): unlike the other fixtures it
# is built from the launcher's own code, as a GUI program with the wide entry point, with
# the template's empty image descriptor (it never opens the payload).
set_target_properties(fixture_fatal_driver PROPERTIES WIN32_EXECUTABLE ON)
target_sources(fixture_fatal_driver PRIVATE "$<TARGET_OBJECTS:onefile_image_descriptor>")
target_link_libraries(fixture_fatal_driver PRIVATE onefile_launcher)
target_link_options(fixture_fatal_driver PRIVATE -municode)
