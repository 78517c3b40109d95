# The onefile package: the installed onefile-pack and onefile_add_executable(), which
# turns a CMake-built Windows application into one self-extracting .exe.
#
#   find_package(onefile REQUIRED)
#   onefile_add_executable(<target> MAIN <dll or exe target, or file>
#                          [DIRECTORY <dir>] [FILES <src[=name]>...] [CONSOLE]
#                          [COMPANY <text>] [PRODUCT <text>] [VERSION <A.B.C.D>]
#                          [DESCRIPTION <text>] [COPYRIGHT <text>] [ICON <.ico or .png>]
#                          [OUTPUT_NAME <name>] [LEVEL <n>] [FILTER x86]
#                          [TARGET_DIR <path spec> | CACHE]
#                          [UAC_ADMIN | MANIFEST <file>]
#                          [SPLASH <.png> [SPLASH_TIMEOUT <seconds>]])
#
# TARGET_DIR and CACHE are onefile-pack build's --target-dir and --cache: where the
# launcher unpacks, and cached mode (unpack once, later starts run from that folder).
#
# Every path (MAIN as a file, DIRECTORY, FILES, ICON, MANIFEST, SPLASH) is relative to
# the current source folder, as in CMake's own commands.
#
# UAC_ADMIN and MANIFEST are --uac-admin and --manifest: the kit's manifest asking for
# administrator rights, or the application's own manifest in its place.
#
# FILTER x86 is onefile-pack's --filter x86: the x86-64 code of the programs and DLLs
# packed is made to compress better; the launcher undoes it as it unpacks.
#
# SPLASH and SPLASH_TIMEOUT are --splash and --splash-timeout: a PNG (relative to the
# current source folder) shown while the application unpacks and starts.
#
# CONSOLE writes the console form (onefile-pack --console): for console tools, which a
# shell waits for and which share its console. A MAIN that is an .exe is started by the
# launcher itself instead of a DLL's run_code.
#
# The .exe is written to the current binary folder as <OUTPUT_NAME or target>.exe and is
# built with the "all" target. Packing runs onefile-pack alone: it writes the .exe from
# the kit's launcher template, so no compiler, linker or resource compiler is needed
# for it (the project's own toolchain builds only the application).
get_filename_component(_onefile_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
# The Windows kit holds onefile-pack.exe, the Linux kit onefile-pack.
set(_onefile_pack_name onefile-pack)
if(CMAKE_HOST_WIN32)
  set(_onefile_pack_name onefile-pack.exe)
endif()
set(ONEFILE_PACK_EXECUTABLE "${_onefile_prefix}/bin/${_onefile_pack_name}" CACHE FILEPATH "The onefile-pack tool")
set(ONEFILE_LAUNCHER_TEMPLATE "${_onefile_prefix}/lib/onefile/onefile-launcher-template.exe")
if(NOT EXISTS "${ONEFILE_PACK_EXECUTABLE}")
  set(onefile_FOUND FALSE)
  set(onefile_NOT_FOUND_MESSAGE "onefile-pack not found at ${ONEFILE_PACK_EXECUTABLE}")
  return()
endif()

function(onefile_add_executable target)
  cmake_parse_arguments(ARG "CONSOLE;CACHE;UAC_ADMIN" "MAIN;DIRECTORY;COMPANY;PRODUCT;VERSION;DESCRIPTION;COPYRIGHT;ICON;OUTPUT_NAME;LEVEL;TARGET_DIR;MANIFEST;FILTER;SPLASH;SPLASH_TIMEOUT"
                        "FILES" ${ARGN})
  if(NOT ARG_MAIN)
    message(FATAL_ERROR "onefile_add_executable(${target}): MAIN is required")
  endif()
  set(name "${target}")
  if(ARG_OUTPUT_NAME)
    set(name "${ARG_OUTPUT_NAME}")
  endif()
  if(TARGET "${name}")
    # CMake would take "<name>.exe" in DEPENDS for that other target and never pack.
    message(FATAL_ERROR "onefile_add_executable(${target}): OUTPUT_NAME ${name} is the name of another target")
  endif()
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${name}.exe")
  set(args build --output "${output}")
  set(depends "")
  if(TARGET "${ARG_MAIN}")
    list(APPEND args --main "$<TARGET_FILE:${ARG_MAIN}>")
    list(APPEND depends "${ARG_MAIN}" "$<TARGET_FILE:${ARG_MAIN}>")
  else()
    get_filename_component(main "${ARG_MAIN}" ABSOLUTE)
    list(APPEND args --main "${main}")
    list(APPEND depends "${main}")
  endif()
  if(ARG_DIRECTORY)
    get_filename_component(dir "${ARG_DIRECTORY}" ABSOLUTE)
    list(APPEND args --dir "${dir}")
    file(GLOB_RECURSE dir_files CONFIGURE_DEPENDS "${dir}/*")
    list(APPEND depends ${dir_files})
  endif()
  # Every path is taken relative to the calling source folder, as CMake's own commands
  # take them; onefile-pack runs in the binary folder. A generator expression
  # ($<TARGET_FILE:...>) is left to the generator.
  foreach(file IN LISTS ARG_FILES)
    string(FIND "${file}" "=" equals)
    if(equals EQUAL -1)
      set(source "${file}")
      set(rename "")
    else()
      string(SUBSTRING "${file}" 0 ${equals} source)
      string(SUBSTRING "${file}" ${equals} -1 rename)
    endif()
    if(TARGET "${source}")
      message(FATAL_ERROR "onefile_add_executable(${target}): give FILES as paths, e.g. $<TARGET_FILE:${source}>")
    endif()
    if(NOT source MATCHES "^\\$<")
      get_filename_component(source "${source}" ABSOLUTE)
    endif()
    list(APPEND args --add "${source}${rename}")
    list(APPEND depends "${source}")
  endforeach()
  if(DEFINED ARG_ICON)
    get_filename_component(icon "${ARG_ICON}" ABSOLUTE)
    list(APPEND args --icon "${icon}")
    list(APPEND depends "${icon}")
  endif()
  foreach(setting COMPANY PRODUCT VERSION DESCRIPTION COPYRIGHT LEVEL FILTER)
    if(DEFINED ARG_${setting})
      string(TOLOWER "${setting}" flag)
      list(APPEND args "--${flag}" "${ARG_${setting}}")
    endif()
  endforeach()
  if(ARG_CONSOLE)
    list(APPEND args --console)
  endif()
  if(DEFINED ARG_TARGET_DIR)
    list(APPEND args --target-dir "${ARG_TARGET_DIR}")
  endif()
  if(ARG_CACHE)
    list(APPEND args --cache)
  endif()
  if(ARG_UAC_ADMIN)
    list(APPEND args --uac-admin)
  endif()
  if(DEFINED ARG_MANIFEST)
    get_filename_component(manifest "${ARG_MANIFEST}" ABSOLUTE)
    list(APPEND args --manifest "${manifest}")
    list(APPEND depends "${manifest}")
  endif()
  if(DEFINED ARG_SPLASH)
    get_filename_component(splash "${ARG_SPLASH}" ABSOLUTE)
    list(APPEND args --splash "${splash}")
    list(APPEND depends "${splash}")
  endif()
  if(DEFINED ARG_SPLASH_TIMEOUT)
    list(APPEND args --splash-timeout "${ARG_SPLASH_TIMEOUT}")
  endif()
  add_custom_command(OUTPUT "${output}"
    COMMAND "${ONEFILE_PACK_EXECUTABLE}" ${args}
    DEPENDS "${ONEFILE_PACK_EXECUTABLE}" "${ONEFILE_LAUNCHER_TEMPLATE}" ${depends}
    COMMENT "Packing ${name}.exe"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${output}")
  set_target_properties(${target} PROPERTIES ONEFILE_OUTPUT "${output}")
endfunction()
