# The back-end service's hot paths against the local back end, run as a child process: the service library
# with the test support's process runner and client, linked without GoogleTest.
zd_bench(zd_bench_api
  SOURCES ${src} ${CMAKE_SOURCE_DIR}/tests/support/BackendProcess.cpp ${CMAKE_SOURCE_DIR}/tests/support/BackendClient.cpp
  LIBS zendarox_core dep::curl dep::crypto dep::json dep::threads)
target_include_directories(zd_bench_api PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(zd_bench_api PRIVATE
  ZD_BACKEND_BINARY="$<TARGET_FILE:zendarox-backend>"
  ZD_DEV_CERTS_DIR="${CMAKE_BINARY_DIR}/certs"
  ZD_BACKEND_SEED_DIR="${CMAKE_SOURCE_DIR}/backend/seed")
add_dependencies(zd_bench_api zendarox-backend zd_bundle)
