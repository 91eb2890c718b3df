# telemetry_platform_sources(<var> <dir>): the .cpp files of a folder for this target. Files named
# *Posix.cpp build only off Windows, *Windows.cpp only on Windows; the rest build everywhere.
function(telemetry_platform_sources var dir)
  file(GLOB all CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(WIN32)
    list(FILTER all EXCLUDE REGEX "Posix\\.cpp$")
  else()
    list(FILTER all EXCLUDE REGEX "Windows\\.cpp$")
  endif()
  set(${var} ${all} PARENT_SCOPE)
endfunction()
