# Settings of the Windows build: libzstd, warnings, and the launcher template from which
# onefile-pack writes every launcher .exe.

set(ONEFILE_ZSTD_ROOT "" CACHE PATH "Prefix of the static libzstd built for mingw-w64 (scripts/setup.sh prints it)")
if(NOT EXISTS "${ONEFILE_ZSTD_ROOT}/lib/libzstd.a")
  message(FATAL_ERROR "ONEFILE_ZSTD_ROOT must name the mingw libzstd prefix; run scripts/setup.sh")
endif()
add_library(onefile_zstd STATIC IMPORTED GLOBAL)
set_target_properties(onefile_zstd PROPERTIES
  IMPORTED_LOCATION "${ONEFILE_ZSTD_ROOT}/lib/libzstd.a"
  INTERFACE_INCLUDE_DIRECTORIES "${ONEFILE_ZSTD_ROOT}/include")

set(ONEFILE_HOST_TOOLS_DIR "" CACHE PATH "Build folder of the host tools (onefile-pack, payload-forge)")
set(ONEFILE_PACK "${ONEFILE_HOST_TOOLS_DIR}/packer/onefile-pack")
set(ONEFILE_FORGE "${ONEFILE_HOST_TOOLS_DIR}/tests/host/payload-forge")

include("${CMAKE_CURRENT_LIST_DIR}/WineEnvironment.cmake")

# Launcher code: no exceptions, no RTTI, plain procedural C++.
set(ONEFILE_LAUNCHER_COMPILE_OPTIONS -Wall -Wextra -Wshadow -fno-exceptions -fno-rtti)
# scripts/coverage.sh's build: the launcher code (template included) with gcov counters,
# unoptimised so that each line's count is its own.
option(ONEFILE_COVERAGE "Build the launcher code with gcov counters" OFF)
if(ONEFILE_COVERAGE)
  list(APPEND ONEFILE_LAUNCHER_COMPILE_OPTIONS --coverage -O0 -DONEFILE_COVERAGE)
endif()

# Header settings of the launcher template, which every packed .exe keeps.
file(STRINGS "${PROJECT_SOURCE_DIR}/resources/link-flags.txt" ONEFILE_LAUNCHER_LINK_FLAGS REGEX "^[^#]")

# The launcher template: the launcher linked once, with its empty image descriptor and
# without payload, resources or product strings. onefile-pack copies its headers and
# sections and adds the payload and the resources (packer/pe_writer.cpp). -s leaves no
# symbol table after the last section, where the packer's sections go.
set(ONEFILE_LAUNCHER_TEMPLATE_DIR "${CMAKE_BINARY_DIR}/launcher")
add_executable(onefile_launcher_template WIN32
  "$<TARGET_OBJECTS:onefile_launcher_main>" "$<TARGET_OBJECTS:onefile_image_descriptor>")
target_link_libraries(onefile_launcher_template PRIVATE onefile_launcher)
target_link_options(onefile_launcher_template PRIVATE ${ONEFILE_LAUNCHER_LINK_FLAGS} -s)
set_target_properties(onefile_launcher_template PROPERTIES
  OUTPUT_NAME onefile-launcher-template
  RUNTIME_OUTPUT_DIRECTORY "${ONEFILE_LAUNCHER_TEMPLATE_DIR}")

# advapi32 is loaded on the launcher's first call into it, not with the image: a child in
# library mode makes none, and the load cost every such start about 2 ms under Wine. The
# template alone links a delay-import library of launcher/advapi32-delay.def in the
# place of the import library (its folder is searched first); the tests link as before.
set(ONEFILE_DELAY_IMPORTS_DIR "${CMAKE_BINARY_DIR}/delay-imports")
set(onefile_advapi32_def "${PROJECT_SOURCE_DIR}/launcher/advapi32-delay.def")
add_custom_command(OUTPUT "${ONEFILE_DELAY_IMPORTS_DIR}/libadvapi32.a"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${ONEFILE_DELAY_IMPORTS_DIR}"
  COMMAND "${CMAKE_DLLTOOL}" --input-def "${onefile_advapi32_def}" --dllname ADVAPI32.dll
          --output-delaylib "${ONEFILE_DELAY_IMPORTS_DIR}/libadvapi32.a"
  DEPENDS "${onefile_advapi32_def}"
  VERBATIM)
add_custom_target(onefile_advapi32_delay DEPENDS "${ONEFILE_DELAY_IMPORTS_DIR}/libadvapi32.a")
add_dependencies(onefile_launcher_template onefile_advapi32_delay)
target_link_directories(onefile_launcher_template BEFORE PRIVATE "${ONEFILE_DELAY_IMPORTS_DIR}")
target_link_libraries(onefile_launcher_template PRIVATE delayimp)
set_property(TARGET onefile_launcher_template APPEND PROPERTY
  LINK_DEPENDS "${ONEFILE_DELAY_IMPORTS_DIR}/libadvapi32.a")

# onefile_pack_launcher(<target> OUTPUT <exe> PAYLOAD <file> [DEPENDS <targets or files>...]
#                       [OPTIONS <more onefile-pack build options>...])
#
# Writes a launcher .exe the way users do, with onefile-pack build from this build's
# template, around a payload file made beforehand (which may be damaged on purpose), with
# the test build's product strings. OPTIONS adds build settings such as --target-dir.
function(onefile_pack_launcher target)
  cmake_parse_arguments(ARG "" "OUTPUT;PAYLOAD" "DEPENDS;OPTIONS" ${ARGN})
  add_custom_command(OUTPUT "${ARG_OUTPUT}"
    COMMAND "${ONEFILE_PACK}" build --payload-unchecked "${ARG_PAYLOAD}" --output "${ARG_OUTPUT}"
            --company "Zorvel Test Company" --product "Onefile Test Product" --version 1.2.3.4
            --description "Onefile test launcher" --copyright "Copyright (C) 2026 Zorvel Test Company"
            ${ARG_OPTIONS}
    DEPENDS "${ONEFILE_PACK}" onefile_launcher_template "${ARG_PAYLOAD}" ${ARG_DEPENDS}
    COMMENT "Packing ${target} from the launcher template"
    VERBATIM)
  add_custom_target(${target} DEPENDS "${ARG_OUTPUT}")
endfunction()
