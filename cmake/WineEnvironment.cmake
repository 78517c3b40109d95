# onefile_wine_environment(<variable> <prefix>): the environment for a test run under
# Wine with the given WINEPREFIX, as a list for ctest's ENVIRONMENT property; the
# settings themselves are scripts/wine.env's.
set(ONEFILE_WINE_ENV_FILE "${PROJECT_SOURCE_DIR}/scripts/wine.env")
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ONEFILE_WINE_ENV_FILE}")
function(onefile_wine_environment variable prefix)
  file(STRINGS "${ONEFILE_WINE_ENV_FILE}" settings REGEX "^[A-Za-z_][A-Za-z0-9_]*=")
  set(${variable} "WINEPREFIX=${prefix}" ${settings} PARENT_SCOPE)
endfunction()
