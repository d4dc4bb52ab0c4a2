# The UI kit benchmark draws the tests' sample screen, with the application bundle's font configuration.
zd_bench(zd_bench_uikit
  SOURCES ${src} ${CMAKE_SOURCE_DIR}/tests/uikit/SampleScreen.cpp
  LIBS platform_uikit)
target_include_directories(zd_bench_uikit PRIVATE ${CMAKE_SOURCE_DIR}/tests/uikit)
target_compile_definitions(zd_bench_uikit PRIVATE ZD_BENCH_BUNDLE_DIR="${ZD_BUNDLE_DIR}")
add_dependencies(zd_bench_uikit zd_bundle)
