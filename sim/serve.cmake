# olbin-simhost's real mode with the socket: the server's FireWire user library over the
# computer's FireWire family, simulator control run on the driving thread, and the serving loop.
add_library(olbin_simhost_serve STATIC
    ${CMAKE_CURRENT_LIST_DIR}/SimHostControl.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SimHostFireWire.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SimHostServe.cpp)
olbin_target_defaults(olbin_simhost_serve)
target_link_libraries(olbin_simhost_serve PUBLIC olbin_sim olbin_sim_server)
target_link_libraries(olbin_simhost_cli PUBLIC olbin_simhost_serve)
