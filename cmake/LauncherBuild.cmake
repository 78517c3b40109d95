# Settings of the Windows build: libzstd, warnings, and how a launcher .exe is put together.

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

# Launcher code: no exceptions, no RTTI, plain procedural C++.
set(ONEFILE_LAUNCHER_COMPILE_OPTIONS -Wall -Wextra -Wshadow -fno-exceptions -fno-rtti)

# Header settings of every launcher executable; the packer reads the same file.
file(STRINGS "${PROJECT_SOURCE_DIR}/resources/link-flags.txt" ONEFILE_LAUNCHER_LINK_FLAGS REGEX "^[^#]")

# onefile_add_launcher(<target> PAYLOAD <file> [DEPENDS <targets>...])
#
# Builds a launcher .exe around the payload file: the payload goes into the read-only
# data (address and length fixed at link time), with the test build's product strings,
# manifest, version resource and icon.
function(onefile_add_launcher target)
  cmake_parse_arguments(ARG "" "PAYLOAD" "DEPENDS" ${ARGN})
  set(PAYLOAD_FILE "${ARG_PAYLOAD}")
  set(asm "${CMAKE_CURRENT_BINARY_DIR}/${target}_payload.S")
  configure_file("${PROJECT_SOURCE_DIR}/resources/payload.S.in" "${asm}" @ONLY)
  set_source_files_properties("${asm}" PROPERTIES OBJECT_DEPENDS "${ARG_PAYLOAD}")
  add_executable(${target} WIN32 "${asm}")
  target_link_libraries(${target} PRIVATE onefile_launcher_main onefile_test_product onefile_launcher)
  target_link_options(${target} PRIVATE ${ONEFILE_LAUNCHER_LINK_FLAGS})
  if(ARG_DEPENDS)
    add_dependencies(${target} ${ARG_DEPENDS})
  endif()
endfunction()
