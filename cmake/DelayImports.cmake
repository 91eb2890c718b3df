# telemetry_delay_import(<target> <def file>): an INTERFACE target that links the functions the .def
# file lists from its DLL delay-loaded (binutils dlltool --output-delaylib): the DLL is not in the
# exe's import table and is loaded at the first call of one of them, by the delay-load helper of the
# MinGW-w64 run-time (__delayLoadHelper2 in libmingwex, linked by default). A function missing from
# the .def file is an undefined reference at link time, not a silent load-time import.
function(telemetry_delay_import target def)
  if(NOT CMAKE_DLLTOOL)
    message(FATAL_ERROR "dlltool of the MinGW-w64 binutils not found: run scripts/setup")
  endif()
  get_filename_component(stem ${def} NAME_WE)
  set(library ${CMAKE_BINARY_DIR}/delay-imports/lib${stem}-delay.a)
  add_custom_command(OUTPUT ${library}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/delay-imports
    COMMAND ${CMAKE_DLLTOOL} --input-def ${def} --output-delaylib ${library}
    DEPENDS ${def}
    COMMENT "Delay-import library for ${stem}"
    VERBATIM)
  add_custom_target(${target}_library DEPENDS ${library})
  add_library(${target} INTERFACE)
  target_link_libraries(${target} INTERFACE ${library})
  add_dependencies(${target} ${target}_library)
endfunction()
