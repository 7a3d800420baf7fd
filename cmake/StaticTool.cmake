# Whether the abic tool can be linked as one static position-independent executable: every
# static archive the link takes must be found (libpng, libtiff and what pkg-config --static lists
# for them, the C++ runtime and the C library). Where one is missing, configure says so in one
# line and ABIC_STATIC_TOOL is turned off for this build: the tool links the shared libraries.
# Sanitizer builds link dynamically anyway, as their runtimes require.
if(NOT ABIC_STATIC_TOOL OR ABIC_SANITIZE)
  return()
endif()

set(abic_static_missing)
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(ABIC_IMAGE_LIBS QUIET libpng libtiff-4)
endif()
if(NOT ABIC_IMAGE_LIBS_FOUND)
  list(APPEND abic_static_missing "pkg-config files of libpng and libtiff-4")
else()
  set(abic_static_names ${ABIC_IMAGE_LIBS_STATIC_LIBRARIES})
  list(REMOVE_DUPLICATES abic_static_names)
  foreach(name IN LISTS abic_static_names)
    string(MAKE_C_IDENTIFIER "${name}" id)
    find_library(ABIC_STATIC_ARCHIVE_${id} NAMES lib${name}.a
                 HINTS ${ABIC_IMAGE_LIBS_STATIC_LIBRARY_DIRS})
    mark_as_advanced(ABIC_STATIC_ARCHIVE_${id})
    if(NOT ABIC_STATIC_ARCHIVE_${id})
      list(APPEND abic_static_missing lib${name}.a)
    endif()
  endforeach()
endif()
# The compiler's own archives: it names the path when it has one, else echoes the name.
foreach(archive libstdc++.a libc.a)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${archive}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    list(APPEND abic_static_missing ${archive})
  endif()
endforeach()

if(abic_static_missing)
  list(JOIN abic_static_missing ", " abic_static_missing)
  message(STATUS "abic: ABIC_STATIC_TOOL: no ${abic_static_missing} found; the tool links the "
                 "shared libraries")
  set(ABIC_STATIC_TOOL OFF)
endif()
