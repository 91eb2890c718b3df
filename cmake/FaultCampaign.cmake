# telemetry_fault_copies(<library>...): for each static library a copy, <library>_faults, built from
# the same sources with TELEMETRY_FAULT_POINTS, so that every Win32 call (Win32Api.h) and every
# POSIX file call (PosixFileCalls.h) in it goes through its fault point (src/FaultPoints). Each
# copy takes the original's include folders, definitions and options; its links to libraries of the
# list go to their copies. A new library whose sources meet the outside world joins the list.
function(telemetry_fault_copies)
  set(copied ${ARGN})
  foreach(library IN LISTS copied)
    get_target_property(sources ${library} SOURCES)
    get_target_property(sourceDir ${library} SOURCE_DIR)
    set(absoluteSources "")
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${sourceDir})
      list(APPEND absoluteSources ${source})
    endforeach()
    set(copy ${library}_faults)
    add_library(${copy} STATIC ${absoluteSources})
    foreach(property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES COMPILE_DEFINITIONS
                     INTERFACE_COMPILE_DEFINITIONS COMPILE_OPTIONS INTERFACE_COMPILE_OPTIONS
                     LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(value ${library} ${property})
      if(value)
        foreach(other IN LISTS copied)
          # A plain entry or one inside a generator expression ($<LINK_ONLY:other>).
          list(TRANSFORM value REPLACE "^${other}$" "${other}_faults")
          list(TRANSFORM value REPLACE ":${other}>$" ":${other}_faults>")
        endforeach()
        set_property(TARGET ${copy} PROPERTY ${property} "${value}")
      endif()
    endforeach()
    target_compile_definitions(${copy} PRIVATE TELEMETRY_FAULT_POINTS)
    target_link_libraries(${copy} PUBLIC fault_points)
  endforeach()
endfunction()
