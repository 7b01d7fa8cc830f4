# A module's one library: every .cpp below its folder (the given
# subfolders), linked against the given targets. Header-only until its
# sources land.
function(marlinth_module_library name)
  cmake_parse_arguments(M "" "" "DIRS;LIBS" ${ARGN})
  set(sources)
  foreach(dir ${M_DIRS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${M_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${M_LIBS})
  endif()
endfunction()

# Every test_*.cpp of the calling folder, one test <prefix>_<stem> each,
# built into the executable <prefix>_tests linked against the given targets.
# Stems matching the THREADED pattern also run under ThreadSanitizer.
function(marlinth_module_tests prefix)
  cmake_parse_arguments(M "" "THREADED" "" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  foreach(source ${test_sources})
    get_filename_component(stem ${source} NAME_WE)
    set(threaded)
    if(M_THREADED AND stem MATCHES "${M_THREADED}")
      set(threaded THREADED)
    endif()
    marlinth_test(${prefix}_${stem} GROUP ${prefix}_tests SOURCES ${source} LIBS ${M_UNPARSED_ARGUMENTS} ${threaded})
  endforeach()
endfunction()
