# vestari_module(<target> <folder> DEPS ...): a static library of every source in
# <folder> (not its sub-folders that are modules of their own), or an interface
# target while the folder is still empty.
function(vestari_module target folder)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/*.c
    ${CMAKE_SOURCE_DIR}/${folder}/*/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/*/*.c)
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${M_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${M_DEPS})
  endif()
endfunction()

# vestari_test_suite(<prefix> <folder> <libs...>): tests/<folder>/*.cpp as one
# GoogleTest executable; CTest names are "<prefix>.<Suite>.<Test>".
function(vestari_test_suite prefix folder)
  vestari_test_executable(${prefix} ${CMAKE_SOURCE_DIR}/tests/${folder} ${ARGN})
  # A sub-folder of tests/<folder>/ is a suite of its own, prefixed by its name
  # (tests/session/audio/ gives "audio.").
  file(GLOB subs LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/tests/${folder}/*)
  foreach(sub ${subs})
    if(IS_DIRECTORY ${sub})
      get_filename_component(subname ${sub} NAME)
      vestari_test_executable(${subname} ${sub} ${ARGN})
    endif()
  endforeach()
endfunction()

# Every test runs in a home of its own (HOME, the XDG folders, a session bus with an unlocked keyring of its own):
# add_test commands start with ${VESTARI_TEST_HOME}; the GoogleTest executables have it as their emulator, which
# CTest puts before their every run and their listing.
set(VESTARI_TEST_HOME ${CMAKE_SOURCE_DIR}/tests/support/test-home)

function(vestari_test_executable prefix dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  set(exe test_${prefix})
  add_executable(${exe} ${srcs})
  set_target_properties(${exe} PROPERTIES CROSSCOMPILING_EMULATOR ${VESTARI_TEST_HOME})
  target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${exe} PRIVATE ${ARGN} vestari_test_support GTest::gtest GTest::gtest_main)
  target_compile_definitions(${exe} PRIVATE
    VESTARI_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VESTARI_BINARY_DIR="${CMAKE_BINARY_DIR}"
    VESTARI_FIXTURES_DIR="${CMAKE_BINARY_DIR}/tests/fixtures")
  # prefixes.txt splits one executable's tests between prefixes: lines of
  # "<gtest filter> <prefix> [serial]"; "serial" runs those tests alone (real-time playback).
  if(EXISTS ${dir}/prefixes.txt)
    file(STRINGS ${dir}/prefixes.txt lines)
    foreach(line ${lines})
      string(REGEX MATCH "^([^ ]+) +([^ ]+)( +serial)?$" ok "${line}")
      if(ok)
        set(serial FALSE)
        if(CMAKE_MATCH_3)
          set(serial TRUE)
        endif()
        gtest_discover_tests(${exe} TEST_PREFIX "${CMAKE_MATCH_2}." TEST_FILTER "${CMAKE_MATCH_1}"
          DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${CMAKE_MATCH_2}" RUN_SERIAL ${serial})
      endif()
    endforeach()
  else()
    gtest_discover_tests(${exe} TEST_PREFIX "${prefix}." DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS "${prefix}")
  endif()
endfunction()
