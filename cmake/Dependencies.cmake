# The libraries each part of the build needs, looked up once before the parts are added.
#
# Required ones (libpng and libtiff for the image files, CLI11 for the tool) stop the configure
# with a message that names the Debian package to install. Optional ones (GoogleTest for the test
# suites, Google Benchmark for the benchmarks, pybind11 and the Python headers for the Python
# package) turn their part off with one message, so a project that adds abic never fails to
# configure for want of them. The static tool is built only where every static archive it links
# is found.

# The test suites are GoogleTest programs; the Python suites and the documents' examples, which
# need no GoogleTest, run without it.
set(ABIC_HAVE_GTEST OFF)
if(ABIC_BUILD_TESTS)
  find_package(GTest QUIET)
  if(GTest_FOUND)
    set(ABIC_HAVE_GTEST ON)
  else()
    message(STATUS "abic: GoogleTest not found (Debian package libgtest-dev): the C++ test "
                   "suites are not built")
  endif()
endif()

if(ABIC_BUILD_BENCHMARKS)
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    message(STATUS "abic: Google Benchmark not found (Debian package libbenchmark-dev): the "
                   "benchmarks are not built")
    set(ABIC_BUILD_BENCHMARKS OFF)
  endif()
endif()

if(ABIC_BUILD_PYTHON)
  # Debian's /usr/bin/python3 by default, the interpreter that Debian's numpy, Pillow and Dask
  # packages serve, even when another python3 comes first on PATH.
  set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH
      "Python interpreter the abic package is built for")
  find_package(Python3 QUIET COMPONENTS Interpreter Development.Module)
  find_package(pybind11 CONFIG QUIET)
  if(NOT Python3_FOUND OR NOT pybind11_FOUND)
    message(STATUS "abic: pybind11 or the Python headers not found for ${Python3_EXECUTABLE} "
                   "(Debian packages pybind11-dev python3-dev): the Python package is not built")
    set(ABIC_BUILD_PYTHON OFF)
  endif()
endif()

# The image files (imageio/) and the decode road (decoding/) serve the tool, the Python package,
# the C++ tests and the fuzzers; the library alone needs neither, nor libpng and libtiff.
set(ABIC_BUILD_IMAGEIO OFF)
set(abic_image_users)
foreach(part "TOOLS:the tool" "PYTHON:the Python package" "FUZZERS:the fuzzers")
  string(REPLACE ":" ";" part "${part}")
  list(GET part 0 option)
  list(GET part 1 what)
  if(ABIC_BUILD_${option})
    list(APPEND abic_image_users "${what}")
  endif()
endforeach()
if(ABIC_HAVE_GTEST)
  list(APPEND abic_image_users "the tests")
endif()
if(abic_image_users)
  set(ABIC_BUILD_IMAGEIO ON)
  list(JOIN abic_image_users ", " abic_image_users)
  string(REGEX REPLACE ", ([^,]*)$" " and \\1" abic_image_users "${abic_image_users}")
endif()

# abic_require(FOUND_VARIABLE WHAT DEBIAN_PACKAGE USERS)
function(abic_require found what package users)
  if(NOT ${found})
    message(FATAL_ERROR "abic: ${users} need ${what}: install the Debian package ${package}, or "
                        "turn them off (-DABIC_BUILD_TOOLS=OFF, -DABIC_BUILD_PYTHON=OFF, "
                        "-DABIC_BUILD_TESTS=OFF)")
  endif()
endfunction()

if(ABIC_BUILD_IMAGEIO)
  find_package(PNG QUIET)
  abic_require(PNG_FOUND libpng libpng-dev "${abic_image_users}")
  find_package(TIFF QUIET)
  abic_require(TIFF_FOUND libtiff libtiff-dev "${abic_image_users}")
endif()
# OCR (ocr/): libtesseract and the glyphless font it installs beside its data. Without them the
# build has no OCR, and says so where OCR is asked for.
option(ABIC_OCR "Build OCR (ocr/) where libtesseract is found" ON)
set(ABIC_HAVE_OCR OFF)
if(ABIC_BUILD_IMAGEIO AND NOT ABIC_OCR)
  message(STATUS "abic: OCR turned off (ABIC_OCR=OFF): built without OCR")
elseif(ABIC_BUILD_IMAGEIO)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(TESSERACT QUIET IMPORTED_TARGET GLOBAL tesseract)
  endif()
  if(TESSERACT_FOUND)
    find_file(ABIC_GLYPHLESS_FONT pdf.ttf HINTS ${TESSERACT_PREFIX}/share
              PATH_SUFFIXES tesseract-ocr/5/tessdata tesseract-ocr/4.00/tessdata tessdata)
  endif()
  if(TESSERACT_FOUND AND ABIC_GLYPHLESS_FONT)
    set(ABIC_HAVE_OCR ON)
  else()
    message(STATUS "abic: libtesseract not found (Debian packages libtesseract-dev "
                   "tesseract-ocr-eng): built without OCR")
  endif()
endif()

if(ABIC_BUILD_TOOLS)
  find_package(CLI11 CONFIG QUIET)
  if(TARGET CLI11::CLI11)
    set(abic_have_cli11 ON)
  else()
    find_path(CLI11_INCLUDE_DIR CLI/CLI.hpp)
    if(CLI11_INCLUDE_DIR)
      set(abic_have_cli11 ON)
    endif()
  endif()
  abic_require(abic_have_cli11 CLI11 libcli11-dev "the tool")
  include(${CMAKE_CURRENT_LIST_DIR}/StaticTool.cmake)
endif()
