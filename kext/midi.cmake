# The MIDI shared rings: the area's record and layout, the rings' receive and send sides with
# their pacing, and the MIDI quadlets of the packets' data blocks. Plain memory and tick
# arithmetic only, so the packet engines, the simulator's tests and the fuzz target can use it
# without the kernel platform.
add_library(olbin_kext_midi STATIC VorlMidiArea.cpp VorlMidiPackets.cpp VorlMidiRings.cpp)
olbin_target_defaults(olbin_kext_midi)
target_include_directories(olbin_kext_midi PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(olbin_kext_midi PUBLIC olbin_shared olbin_kext_utils)
