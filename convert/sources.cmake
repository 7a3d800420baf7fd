# The sources of convert/, listed once: this folder's CMakeLists.txt builds them into the library,
# and the viewer's build (web/CMakeLists.txt) into its WebAssembly module.
set(abic_convert_sources gray4.cpp gray4_words.cpp)
