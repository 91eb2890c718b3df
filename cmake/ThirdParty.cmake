# Header-only libraries from Debian's packages serve both builds. The cross compiler must not see
# the host's /usr/include, so their headers are staged into the build tree and used from there.
set(TELEMETRY_STAGED_INCLUDE "${CMAKE_BINARY_DIR}/staged-include")
foreach(dir fmt nlohmann)
  if(NOT EXISTS "/usr/include/${dir}")
    message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/setup")
  endif()
  file(COPY "/usr/include/${dir}" DESTINATION "${TELEMETRY_STAGED_INCLUDE}")
endforeach()

add_library(thirdparty_headers INTERFACE)
target_include_directories(thirdparty_headers SYSTEM INTERFACE "${TELEMETRY_STAGED_INCLUDE}")
target_compile_definitions(thirdparty_headers INTERFACE FMT_HEADER_ONLY=1)
