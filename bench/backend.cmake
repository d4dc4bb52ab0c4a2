# The local back end's benchmark: zendarox-backend as a child process, driven over loopback by libcurl
# clients (the test support's process runner and client), so it links no application library.
zd_bench(zd_bench_backend
  SOURCES ${src} ${CMAKE_SOURCE_DIR}/tests/support/BackendProcess.cpp ${CMAKE_SOURCE_DIR}/tests/support/BackendClient.cpp
  LIBS dep::curl dep::crypto dep::json dep::threads)
target_include_directories(zd_bench_backend PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(zd_bench_backend PRIVATE
  ZD_BACKEND_BINARY="$<TARGET_FILE:zendarox-backend>"
  ZD_DEV_CERTS_DIR="${CMAKE_BINARY_DIR}/certs")
add_dependencies(zd_bench_backend zendarox-backend zd_bundle)
