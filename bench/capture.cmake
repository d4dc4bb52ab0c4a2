# The camera benchmark photographs its card with the capture tests' frame maker.
zd_bench(zd_bench_capture
  SOURCES ${src} ${CMAKE_SOURCE_DIR}/tests/capture/FrameImages.cpp
  LIBS zendarox_core)
target_include_directories(zd_bench_capture PRIVATE ${CMAKE_SOURCE_DIR}/tests/capture)
