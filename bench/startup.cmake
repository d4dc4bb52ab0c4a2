# The application program started and watched from outside: beside the local back end, in the console and in
# its window on a private X server, whose damage reports this program reads (the test support's process
# runners, linked without GoogleTest; the application library only to store a returning user's cards), with a
# private session bus beside that X server as a desktop session has.
pkg_check_modules(XDAMAGE REQUIRED IMPORTED_TARGET x11 xdamage)
zd_bench(zd_bench_startup
  SOURCES ${src} ${CMAKE_CURRENT_SOURCE_DIR}/support/ScreenDamage.cpp ${CMAKE_SOURCE_DIR}/tests/support/BackendProcess.cpp
    ${CMAKE_SOURCE_DIR}/tests/fakebluez/PrivateBus.cpp
  LIBS zendarox_core platform_xserver dep::json PkgConfig::XDAMAGE)
target_include_directories(zd_bench_startup PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(zd_bench_startup PRIVATE
  ZD_BENCH_BUNDLE_DIR="${ZD_BUNDLE_DIR}"
  ZD_APP_BINARY="$<TARGET_FILE:zendarox>"
  ZD_BACKEND_BINARY="$<TARGET_FILE:zendarox-backend>"
  ZD_DEV_CERTS_DIR="${CMAKE_BINARY_DIR}/certs")
add_dependencies(zd_bench_startup zendarox zendarox-backend zd_bundle)
