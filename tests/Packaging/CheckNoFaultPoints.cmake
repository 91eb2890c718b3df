# Checks that programs hold none of the fault campaign's code or text (src/FaultPoints), with CMake
# alone (no emulator): neither its plan's variable nor a symbol of its namespace.
#
#   cmake -D PROGRAMS=<file>[;<file>...] -P CheckNoFaultPoints.cmake
#
# Prints one "FAULT:" line per program that does and fails then.
cmake_minimum_required(VERSION 3.25)

set(faults 0)
foreach(program IN LISTS PROGRAMS)
  if(NOT EXISTS ${program})
    message(FATAL_ERROR "FAULT: ${program} does not exist")
  endif()
  file(STRINGS ${program} hits REGEX "TELEMETRY_FAULT_PLAN|FaultPoints" LIMIT_COUNT 1)
  if(hits)
    get_filename_component(name ${program} NAME)
    message("FAULT: ${name} holds fault points: ${hits}")
    math(EXPR faults "${faults} + 1")
  endif()
endforeach()
if(faults GREATER 0)
  message(FATAL_ERROR "${faults} fault(s)")
endif()
