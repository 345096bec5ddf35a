# The simulated devices' isochronous streaming: sample clock, transmitters and receivers, the
# per-device glue to the isochronous bus, the bus monitor, the pcapng capture and the report
# builders. Its own library, so that its tests do not wait for the driver module; the
# simulated computer links it. Included at the end of this folder's CMakeLists.txt.
add_library(olbin_sim_streaming STATIC
    ${CMAKE_CURRENT_LIST_DIR}/SimBusStreaming.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SimDeviceStreams.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SimIsochCapture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SimLoopback.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SimMidiPorts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SimReceiver.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SimSampleClock.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SimStreamFormat.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SimStreamMonitor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SimStreamOptions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SimStreamReport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SimTestSignal.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SimTransmitter.cpp
)
olbin_target_defaults(olbin_sim_streaming)
target_link_libraries(olbin_sim_streaming PUBLIC olbin_sim_device olbin_firewire)
target_link_libraries(olbin_sim PUBLIC olbin_sim_streaming)
