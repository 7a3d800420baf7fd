# The sources of core/, listed once: this folder's CMakeLists.txt builds them into the library,
# and the viewer's build (web/CMakeLists.txt) into its WebAssembly module.
set(abic_core_sources bytestring.cpp qtables.cpp qencoder.cpp qdecoder.cpp qfast.cpp)
