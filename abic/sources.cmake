# The sources of abic/, listed once: this folder's CMakeLists.txt builds them into the library,
# and the viewer's build (web/CMakeLists.txt) into its WebAssembly module.
set(abic_abic_sources dispatch.cpp api.cpp line_encoder.cpp line_decoder.cpp
                      image_decoder.cpp fast_encoder.cpp fast_decoder.cpp probe.cpp)
