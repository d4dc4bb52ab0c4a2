# Assembles the application bundle in the build folder on every build (cheap: unchanged files are skipped).
file(READ ${CMAKE_SOURCE_DIR}/resources/Info.json ZD_INFO_JSON)
string(JSON ZD_CLIENT_PASSPHRASE GET "${ZD_INFO_JSON}" ZDClientKeyPassphrase)
set(ZD_CERTS_DIR ${CMAKE_BINARY_DIR}/certs)

add_custom_target(zd_bundle ALL
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/make-dev-certs ${ZD_CERTS_DIR} ${ZD_CLIENT_PASSPHRASE}
  COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_SOURCE_DIR}/resources -DDST=${ZD_BUNDLE_DIR} -DCERTS=${ZD_CERTS_DIR}
          -P ${CMAKE_SOURCE_DIR}/cmake/AssembleBundle.cmake
  COMMENT "Assembling the application bundle"
  VERBATIM)
