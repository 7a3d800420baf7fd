# The sources of common/, listed once: this folder's CMakeLists.txt builds them into the library,
# and the viewer's build (web/CMakeLists.txt) into its WebAssembly module.
set(abic_common_sources pitch.cpp error.cpp)
