# The order between the two build trees, in one place.
#
#   build/host  onefile-pack, payload-forge and the host tests
#   build/win   the launcher template, onefile-pack.exe, the examples, the Windows tests
#
# The Windows tree needs the host tools: every launcher it makes is written by the host
# tree's onefile-pack, around payloads that its payload-forge writes, and its ctest runs
# the host tree's packer_windows_parity. The host tree tests the Windows tree's outputs:
# its tests pack from the launcher template and the demo, and its installation (which
# the tests use) copies the template and onefile-pack.exe.
#
# So building either tree first brings the other tree's outputs that it uses up to date,
# through that tree's own build: a rebuild never packs with a stale packer or tests a
# stale template. The two requests never reach back (the host tools and the Windows kit
# do not depend on each other), so no build waits on itself. Both trees must be
# configured before either is built (scripts/build.sh does that).

set(ONEFILE_BUILD_OTHER_TREE "${CMAKE_CURRENT_LIST_DIR}/BuildOtherTree.cmake")

if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  if(NOT ONEFILE_HOST_TOOLS_DIR)
    message(FATAL_ERROR "ONEFILE_HOST_TOOLS_DIR must name the host tree's build folder (scripts/build.sh sets it)")
  endif()
  # BYPRODUCTS: the tools are outputs of this step, so whatever depends on their files
  # runs after it, and (as the step only touches them when they change) reruns only when
  # they did.
  add_custom_target(onefile_host_tools
    COMMAND "${CMAKE_COMMAND}" -DTREE=${ONEFILE_HOST_TOOLS_DIR} -DWHAT=host
            "-DTARGETS=onefile-pack$<SEMICOLON>payload-forge$<SEMICOLON>packer_windows_parity"
            -P "${ONEFILE_BUILD_OTHER_TREE}"
    BYPRODUCTS "${ONEFILE_PACK}" "${ONEFILE_FORGE}" "${ONEFILE_HOST_TOOLS_DIR}/tests/host/packer_windows_parity"
    COMMENT "Bringing the host tools up to date (${ONEFILE_HOST_TOOLS_DIR})"
    VERBATIM)
elseif(ONEFILE_WINDOWS_BUILD_DIR)
  add_custom_target(onefile_windows_kit
    COMMAND "${CMAKE_COMMAND}" -DTREE=${ONEFILE_WINDOWS_BUILD_DIR} -DWHAT=Windows
            "-DTARGETS=onefile_launcher_template$<SEMICOLON>onefile-pack$<SEMICOLON>example_demo$<SEMICOLON>example_greeter$<SEMICOLON>example_demo_data"
            -P "${ONEFILE_BUILD_OTHER_TREE}"
    COMMENT "Bringing the Windows kit up to date (${ONEFILE_WINDOWS_BUILD_DIR})"
    VERBATIM)
  add_dependencies(packer_tests onefile_windows_kit)
endif()
