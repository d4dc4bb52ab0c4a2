# What the local back end's readers of outside input cost: its request handling in this process (the server
# library, driven without sockets through the tests' in-process helper; the test client's form encoding).
zd_bench(zd_bench_growth_backend
  SOURCES ${src} ${CMAKE_SOURCE_DIR}/tests/support/BackendClient.cpp
  LIBS zendarox_backend_core dep::curl dep::crypto dep::json)
target_include_directories(zd_bench_growth_backend PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(zd_bench_growth_backend PRIVATE ZD_BACKEND_SEED_DIR="${CMAKE_SOURCE_DIR}/backend/seed")
