# The simulated computer's audio application: the ramp, the HAL client that plays it and
# records, the check of a recording against it, and the WAV writer. Included from this folder's
# CMakeLists.txt once the audio family exists.
add_library(olbin_sim_audio STATIC
    ${CMAKE_CURRENT_LIST_DIR}/SimRamp.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SimRampClient.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SimRampComparator.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SimWavWriter.cpp
)
olbin_target_defaults(olbin_sim_audio)
target_include_directories(olbin_sim_audio PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(olbin_sim_audio PUBLIC olbin_audio)
