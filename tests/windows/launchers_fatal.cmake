# The fatal-report driver (fixtures/exe_fatal_driver.cpp): unlike the other fixtures it
# is built from the launcher's own code, as a GUI program with the wide entry point.
set_target_properties(fixture_fatal_driver PROPERTIES WIN32_EXECUTABLE ON)
target_link_libraries(fixture_fatal_driver PRIVATE onefile_launcher onefile_test_product)
target_link_options(fixture_fatal_driver PRIVATE -municode)
