# cmake -DSRC=resources -DDST=bundle -DCERTS=certs -P AssembleBundle.cmake
file(MAKE_DIRECTORY ${DST})
file(COPY ${SRC}/ DESTINATION ${DST})
file(COPY ${CERTS}/server.crt ${CERTS}/client.p12 DESTINATION ${DST})
file(COPY_FILE ${CERTS}/ca.crt ${DST}/authority.crt ONLY_IF_DIFFERENT)
