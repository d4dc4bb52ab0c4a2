# The web page engine's benchmark: pages from the tests' plain HTTP server (tests/net), shown by the engine's
# module from the assembled bundle.
zd_bench(zd_bench_webkit
  SOURCES ${src} ${CMAKE_SOURCE_DIR}/tests/net/TestServers.cpp
  LIBS platform_webkit dep::httplib dep::openssl dep::zlib)
target_include_directories(zd_bench_webkit PRIVATE ${CMAKE_SOURCE_DIR}/tests/net)
target_compile_definitions(zd_bench_webkit PRIVATE
  ZD_BENCH_BUNDLE_DIR="${ZD_BUNDLE_DIR}"
  ZD_TEST_CERTS_DIR="${ZD_CERTS_DIR}")
add_dependencies(zd_bench_webkit zd_bundle)
