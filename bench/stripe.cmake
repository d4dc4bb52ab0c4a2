# The stripe benchmark writes its swipe with the tests' synthesiser.
zd_bench(zd_bench_stripe
  SOURCES ${src} ${CMAKE_SOURCE_DIR}/tests/Square/StripeSynthesizer.cpp
  LIBS zendarox_core dep::sndfile)
target_include_directories(zd_bench_stripe PRIVATE ${CMAKE_SOURCE_DIR}/tests/Square)
