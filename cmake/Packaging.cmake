# What ships: the program, stripped, with its debug information in a file of its own, and the
# package that carries them. Components: Runtime (bin/TelemetryHelper[.exe], what the driver package
# takes) and Debug (bin/TelemetryHelper[.exe].debug, kept to read crash addresses and dumps of that
# very build). `cmake --install <build> --prefix DIR` installs both; the package target makes one
# archive per component (zip for Windows).
include(GNUInstallDirs)

# telemetry_ship_program(<target>): the stripped copy and the debug file, made with every build (so
# `cmake --install` needs no build step of its own), and their install rules. The stripped exe names
# its debug file in a .gnu_debuglink section (with its CRC), where gdb and addr2line look for it; on
# Windows both also carry the build's CodeView signature (-Wl,--build-id), which is what a crash
# dump records of the module.
function(telemetry_ship_program target)
  set(dir ${PROJECT_BINARY_DIR}/shipped)
  set(program ${dir}/${target}${CMAKE_EXECUTABLE_SUFFIX})
  set(debug ${program}.debug)
  add_custom_command(OUTPUT ${program} ${debug}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${debug}
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${debug} $<TARGET_FILE:${target}> ${program}
    DEPENDS ${target}
    COMMENT "Stripping ${target}, its debug information into ${target}${CMAKE_EXECUTABLE_SUFFIX}.debug"
    VERBATIM)
  add_custom_target(${target}_shipped ALL DEPENDS ${program} ${debug})
  install(PROGRAMS ${program} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
  install(FILES ${debug} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Debug)
endfunction()

telemetry_ship_program(TelemetryHelper)

set(CPACK_PACKAGE_VENDOR "${TELEMETRY_COMPANY_NAME}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ)
endif()
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Runtime Debug)
include(CPack)
