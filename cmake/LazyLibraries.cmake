# vestari_lazy_library(<target> <name> [FILE <library>] [SONAME <soname>] PURPOSE <text> [PACKAGE <package>]
#                      [ALL_FUNCTIONS | FUNCTIONS <function>...])
#
# Lets <target> (x86-64) call a shared library that is loaded only on the first call into it: generated
# trampolines, hidden in <target>, stand in for the library's functions and load it by its soname
# (platform/LazyLibrary.cpp). A program that starts without needing the library then pays nothing
# for mapping and relocating it and the libraries it brings. The functions are those of FILE that
# the static libraries <target> links call (ALL_FUNCTIONS: every one it exports; FUNCTIONS: these,
# with FILE or SONAME naming the library). Link the real library after them with -Wl,--as-needed so
# that it drops out of <target>'s NEEDED list; a library whose data the program reads stays linked.
# PURPOSE and PACKAGE go into the message a missing library gives (the package is dpkg's owner of
# FILE unless given).
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# The static libraries a target links, its own and theirs, as generator expressions for their files.
function(_vestari_static_archives target out)
  set(queue ${target})
  set(seen)
  set(archives)
  while(queue)
    list(POP_FRONT queue item)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(NOT TARGET ${item} OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    get_target_property(type ${item} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      list(APPEND archives ${item})
    endif()
    if(item STREQUAL target)
      get_target_property(deps ${item} LINK_LIBRARIES)
    else()
      get_target_property(deps ${item} INTERFACE_LINK_LIBRARIES)
    endif()
    if(deps)
      list(APPEND queue ${deps})
    endif()
  endwhile()
  set(${out} ${archives} PARENT_SCOPE)
endfunction()

function(vestari_lazy_library target name)
  cmake_parse_arguments(L "ALL_FUNCTIONS" "FILE;SONAME;PURPOSE;PACKAGE" "FUNCTIONS" ${ARGN})
  if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
    message(FATAL_ERROR "vestari_lazy_library: the trampolines are written for x86-64")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/lazy-libraries/${target}-${name}.cpp)
  set(args --output ${out} --name ${target}_${name} --purpose "${L_PURPOSE}")
  set(deps ${CMAKE_SOURCE_DIR}/cmake/lazy_library_trampolines.py)
  if(L_FILE)
    list(APPEND args --library ${L_FILE})
    list(APPEND deps ${L_FILE})
  endif()
  if(L_SONAME)
    list(APPEND args --soname ${L_SONAME})
  endif()
  if(DEFINED L_PACKAGE)
    list(APPEND args --package "${L_PACKAGE}")
  endif()
  if(L_ALL_FUNCTIONS)
    list(APPEND args --all)
  elseif(L_FUNCTIONS)
    list(APPEND args --functions ${L_FUNCTIONS})
  else()
    _vestari_static_archives(${target} archives)
    if(NOT archives)
      message(FATAL_ERROR "vestari_lazy_library: ${target} links no static library to read calls from")
    endif()
    list(APPEND args --undefined-in)
    foreach(a ${archives})
      list(APPEND args $<TARGET_FILE:${a}>)
      list(APPEND deps ${a})
    endforeach()
  endif()
  add_custom_command(OUTPUT ${out}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/lazy_library_trampolines.py ${args}
    DEPENDS ${deps}
    COMMENT "Generating the lazy trampolines of ${name} for ${target}"
    VERBATIM)
  # A target of its own runs the command, so that <target> may lie in another directory.
  add_custom_target(${target}_lazy_${name} DEPENDS ${out})
  add_dependencies(${target} ${target}_lazy_${name})
  target_sources(${target} PRIVATE ${out})
endfunction()
