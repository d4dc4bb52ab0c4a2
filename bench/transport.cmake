# The transport benchmark runs its own HTTPS test server (tests/net) and the curl command-line tool beside it.
find_program(ZD_CURL_PROGRAM curl)
zd_bench(zd_bench_transport
  SOURCES ${src} ${CMAKE_SOURCE_DIR}/tests/net/TestServers.cpp
  LIBS zendarox_core dep::httplib dep::openssl dep::zlib)
target_include_directories(zd_bench_transport PRIVATE ${CMAKE_SOURCE_DIR}/tests/net)
target_compile_definitions(zd_bench_transport PRIVATE
  ZD_TEST_CERTS_DIR="${ZD_CERTS_DIR}"
  ZD_CURL_PROGRAM="${ZD_CURL_PROGRAM}")
add_dependencies(zd_bench_transport zd_bundle)
