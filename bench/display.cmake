# The window front end's benchmarks: a click to the pushed screen's frame on SDL's offscreen driver, and the
# application program idling in its window on Xvfb beside the local back end (the test support's process
# runners, linked without GoogleTest).
zd_bench(zd_bench_display
  SOURCES ${src} ${CMAKE_SOURCE_DIR}/tests/uikit/SampleScreen.cpp ${CMAKE_SOURCE_DIR}/tests/support/BackendProcess.cpp
  LIBS platform_display platform_xserver dep::json PkgConfig::SDL2)
target_include_directories(zd_bench_display PRIVATE ${CMAKE_SOURCE_DIR}/tests/uikit ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(zd_bench_display PRIVATE
  ZD_BENCH_BUNDLE_DIR="${ZD_BUNDLE_DIR}"
  ZD_APP_BINARY="$<TARGET_FILE:zendarox>"
  ZD_BACKEND_BINARY="$<TARGET_FILE:zendarox-backend>"
  ZD_DEV_CERTS_DIR="${CMAKE_BINARY_DIR}/certs")
add_dependencies(zd_bench_display zendarox zendarox-backend zd_bundle)
