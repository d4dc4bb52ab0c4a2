# The object store benchmark needs only the engine and SQLite (for its hand-written comparison).
zd_bench(zd_bench_coredata SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/coredata.cpp LIBS platform_coredata dep::sqlite)
