# The build marker: the 40 hex digits of the commit a build comes from,
# shared by all three deliverables through one generated header.
if(NOT DEFINED MARLINTH_BUILD_MARKER)
  execute_process(
    COMMAND git rev-parse HEAD
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    OUTPUT_VARIABLE _marker OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET RESULT_VARIABLE _marker_rc)
  if(NOT _marker_rc EQUAL 0)
    set(_marker "0000000000000000000000000000000000000000")
  endif()
  set(MARLINTH_BUILD_MARKER "${_marker}" CACHE STRING "Build marker: 40 lower-case hex digits")
endif()
if(NOT MARLINTH_BUILD_MARKER MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "MARLINTH_BUILD_MARKER must be 40 lower-case hex digits, got '${MARLINTH_BUILD_MARKER}'")
endif()
string(LENGTH "${MARLINTH_BUILD_MARKER}" _marker_len)
if(NOT _marker_len EQUAL 40)
  message(FATAL_ERROR "MARLINTH_BUILD_MARKER must be 40 lower-case hex digits, got '${MARLINTH_BUILD_MARKER}'")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_marker.h.in
               ${CMAKE_BINARY_DIR}/generated/build_marker.h @ONLY)
add_library(build_marker INTERFACE)
target_include_directories(build_marker INTERFACE ${CMAKE_BINARY_DIR}/generated)
