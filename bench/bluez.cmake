# The hardware card over BlueZ: the fake BlueZ of the tests on a private bus daemon, so the benchmark needs no
# radio; its sources are compiled in, as the test folders are not part of a benchmark build.
find_package(sdbus-c++ CONFIG REQUIRED)
zd_bench(zd_bench_bluez
  SOURCES ${src} ${CMAKE_SOURCE_DIR}/tests/fakebluez/PrivateBus.cpp ${CMAKE_SOURCE_DIR}/tests/fakebluez/FakeBlueZ.cpp
  LIBS zendarox_core platform_dbus_loop SDBusCpp::sdbus-c++)
target_include_directories(zd_bench_bluez PRIVATE ${CMAKE_SOURCE_DIR}/tests/fakebluez)
