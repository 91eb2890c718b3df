# Checks a program as it ships, with the toolchain's binutils only (cmake -P, no emulator):
#
#   cmake -D PROGRAM=<file> -D OBJDUMP=<objdump> [-D WINDOWS=ON -D WINDRES=<windres> -D MAX_BYTES=<n>
#         -D VERSION=<x.y.z> -D COMPANY=<text> -D PRODUCT=<text>]
#         [-D INSTALL_FROM=<build folder> -D PREFIX=<folder>] -P CheckShippedProgram.cmake
#
# With INSTALL_FROM, the build is first installed (`cmake --install`, every component) into a fresh
# PREFIX, and PROGRAM is taken relative to it. Every program: stripped, with a .gnu_debuglink to a
# debug file beside it that holds the debug information and the same build id. Windows programs
# also: at most MAX_BYTES, GUI subsystem, nothing but KERNEL32 and msvcrt in the import table, a
# version resource with VERSION and the names, a manifest that asks for asInvoker and declares
# Windows 10/11. Prints one "FAULT:" line per broken rule and fails when there is any.
cmake_minimum_required(VERSION 3.25)

set(faults "")
macro(fault text)
  message("FAULT: ${text}")
  list(APPEND faults "${text}")
endmacro()

# The output of one tool run; a tool that fails is a fault of its own, with its message.
function(run_tool out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text ERROR_VARIABLE error RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message("(${ARGV1} failed with ${status}: ${error})")
    set(text "")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The bytes of one section, as lowercase hex, from objdump's dump: each row is the address, up to
# four groups of hex digits in a field of 35 characters, and the bytes as text.
function(section_hex out file section)
  run_tool(dump ${OBJDUMP} -s -j ${section} ${file})
  string(REGEX MATCHALL "\n [0-9a-f]+ [^\n]+" rows "${dump}")
  set(hex "")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "^\n [0-9a-f]+ " "" row "${row}")
    string(SUBSTRING "${row}" 0 35 row)
    string(REPLACE " " "" row "${row}")
    string(APPEND hex "${row}")
  endforeach()
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()

# The build id: the CodeView signature of a PE file, the GNU build-id note of an ELF file.
function(build_id out file)
  run_tool(headers ${OBJDUMP} -p ${file})
  string(REGEX MATCH "RSDS signature ([0-9a-f]+) age ([0-9]+)" id "${headers}")
  if(NOT id)
    section_hex(id ${file} .note.gnu.build-id)
  endif()
  set(${out} "${id}" PARENT_SCOPE)
endfunction()

if(INSTALL_FROM)
  file(REMOVE_RECURSE ${PREFIX})
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${INSTALL_FROM} --prefix ${PREFIX}
    OUTPUT_VARIABLE installOutput ERROR_VARIABLE installOutput RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake --install ${INSTALL_FROM} failed:\n${installOutput}")
  endif()
  set(PROGRAM ${PREFIX}/${PROGRAM})
endif()
if(NOT EXISTS ${PROGRAM})
  message(FATAL_ERROR "FAULT: ${PROGRAM} does not exist")
endif()
get_filename_component(programName ${PROGRAM} NAME)
get_filename_component(programDir ${PROGRAM} DIRECTORY)

run_tool(sections ${OBJDUMP} -h ${PROGRAM})
if(sections MATCHES "[ \t]\\.debug_info[ \t]")
  fault("not stripped: ${programName} holds debug information")
endif()
if(NOT sections MATCHES "[ \t]\\.gnu_debuglink[ \t]")
  fault("no debug link: ${programName} names no file with its debug information")
else()
  # The section: the debug file's name, a NUL, padding, its CRC.
  section_hex(link ${PROGRAM} .gnu_debuglink)
  set(debugFile ${programDir}/${programName}.debug)
  string(HEX "${programName}.debug" nameHex)
  string(FIND "${link}" "${nameHex}00" at)
  if(NOT at EQUAL 0)
    fault("the debug link of ${programName} does not name ${programName}.debug")
  elseif(NOT EXISTS ${debugFile})
    fault("the debug file ${debugFile} is missing")
  else()
    run_tool(debugSections ${OBJDUMP} -h ${debugFile})
    if(NOT debugSections MATCHES "[ \t]\\.debug_info[ \t]")
      fault("the debug file ${programName}.debug holds no debug information")
    endif()
    build_id(programId ${PROGRAM})
    build_id(debugId ${debugFile})
    if(programId STREQUAL "" OR NOT programId STREQUAL debugId)
      fault("${programName} and ${programName}.debug do not carry one build id ('${programId}', '${debugId}')")
    endif()
  endif()
endif()

if(WINDOWS)
  file(SIZE ${PROGRAM} bytes)
  if(bytes GREATER MAX_BYTES)
    fault("${programName} is ${bytes} bytes, more than ${MAX_BYTES}")
  endif()

  run_tool(headers ${OBJDUMP} -p ${PROGRAM})
  if(NOT headers MATCHES "\nSubsystem[ \t]+0*2[ \t]")
    string(REGEX MATCH "\nSubsystem[^\n]*" subsystem "${headers}")
    string(REGEX REPLACE "[ \t\n]+" " " subsystem "${subsystem}")
    fault("not a GUI program:${subsystem}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
  if(NOT imports)
    fault("no import table read from ${programName}")
  endif()
  foreach(import IN LISTS imports)
    string(REPLACE "DLL Name: " "" dll "${import}")
    string(TOLOWER "${dll}" dllLower)
    if(NOT dllLower MATCHES "^(kernel32|msvcrt)\\.dll$")
      fault("imports ${dll} at load")
    endif()
  endforeach()

  run_tool(resources ${WINDRES} --input ${PROGRAM} --input-format coff --output-format rc)
  if(NOT resources MATCHES "VERSIONINFO")
    fault("no version resource")
  else()
    string(REPLACE "." ", " commaVersion "${VERSION}")
    foreach(expected
        "FILEVERSION ${commaVersion}, 0"
        "PRODUCTVERSION ${commaVersion}, 0"
        "VALUE \"FileVersion\", \"${VERSION}.0\""
        "VALUE \"ProductVersion\", \"${VERSION}\""
        "VALUE \"CompanyName\", \"${COMPANY}\""
        "VALUE \"ProductName\", \"${PRODUCT}\""
        "VALUE \"OriginalFilename\", \"${programName}\"")
      string(FIND "${resources}" "${expected}" at)
      if(at EQUAL -1)
        fault("the version resource lacks ${expected}")
      endif()
    endforeach()
  endif()
  # windres shows the manifest as quoted text, its quotes doubled.
  if(NOT resources MATCHES "requestedExecutionLevel level=\"\"asInvoker\"\"")
    fault("the manifest does not ask for asInvoker")
  endif()
  if(NOT resources MATCHES "supportedOS Id=\"\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"\"")
    fault("the manifest does not declare Windows 10/11")
  endif()
endif()

list(LENGTH faults count)
if(count GREATER 0)
  message(FATAL_ERROR "${count} fault(s) in ${PROGRAM}")
endif()
message("${PROGRAM}: as it ships")
