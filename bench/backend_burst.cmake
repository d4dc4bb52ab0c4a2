# The local back end under a burst of new mutual-TLS clients, beside the HTTP library's own TLS server:
# zendarox-backend as a child process (the test support's process runner and client), raw OpenSSL clients.
zd_bench(zd_bench_backend_burst
  SOURCES ${src} ${CMAKE_SOURCE_DIR}/tests/support/BackendProcess.cpp ${CMAKE_SOURCE_DIR}/tests/support/BackendClient.cpp
  LIBS dep::httplib dep::openssl dep::curl dep::json dep::threads)
target_include_directories(zd_bench_backend_burst PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(zd_bench_backend_burst PRIVATE
  ZD_BACKEND_BINARY="$<TARGET_FILE:zendarox-backend>"
  ZD_DEV_CERTS_DIR="${CMAKE_BINARY_DIR}/certs")
add_dependencies(zd_bench_backend_burst zendarox-backend zd_bundle)
