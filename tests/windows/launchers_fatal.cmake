# The fatal-report driver (fixtures/exe_fatal_driver.cpp): unlike the other fixtures it
# is built from the launcher's bottom layer, as a GUI program with the wide entry point.
set_target_properties(fixture_fatal_driver PROPERTIES WIN32_EXECUTABLE ON)
target_link_libraries(fixture_fatal_driver PRIVATE onefile_base)
target_link_options(fixture_fatal_driver PRIVATE -municode)

# The own-path reporter (fixtures/exe_own_path_report.cpp): the paths folder's own-path
# cache in a program that a test can copy anywhere.
target_link_libraries(fixture_own_path_report PRIVATE onefile_paths)
target_link_options(fixture_own_path_report PRIVATE -municode)
