# The driver's classes, built twice from the same sources:
#   olbin_driver   STATIC, for unit tests that link the classes directly
#   OlbinFirewire  MODULE, the loadable driver; every simulated computer loads a private copy of
#                  it, so its process-wide globals are per computer. It links the shared
#                  platform libraries (loaded once per process) and exports only its entry
#                  points (class registration, and the control entry of the simulated host).
# The bundle's property list (Info.plist) is copied next to the module.
if(NOT (TARGET olbin_kernel AND TARGET olbin_firewire AND TARGET olbin_audio
        AND TARGET olbin_shared))
  message(STATUS "kext: driver classes wait for the kernel, FireWire and audio platform")
  return()
endif()

set(OLBIN_DRIVER_SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/OlbinFirewire.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/OlbinFirewireSlots.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/OlbinFirewireWatchdog.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/OlbinFirewireRestart.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/OlbinFirewireClock.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/OlbinFirewireControl.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/OlbinFirewireTables.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/VorlInterfaceDevice.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/OlbinFirewireAudio.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/OlbinFirewireAudioEngine.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/OlbinFirewireUserClient.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/OlbinFirewireUserClientMethods.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/OlbinFirewireUserClientHandlers.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/OlbinFirewireDeviceControl.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/OlbinFirewireSettings.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/OlbinFirewireDiagnostics.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/OlbinFirewireModule.cpp)
set(OLBIN_DRIVER_LIBS olbin_kernel olbin_firewire olbin_audio olbin_shared)

# The isochronous streams: allocation and life cycle, DCL programs, the packet engines and the
# recovered clock. They use the timing tables, the real-time trace log and the MIDI rings.
list(APPEND OLBIN_DRIVER_SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/VorlClockRecovery.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/VorlDclPrograms.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/VorlGroupCallbacks.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/VorlInterfaceStreams.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/VorlIsochFamily.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/VorlIsochPort.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/VorlReceiveEngine.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/VorlStreamFormat.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/VorlStreamHooks.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/VorlStreamLifecycle.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/VorlTransmitEngine.cpp)
list(APPEND OLBIN_DRIVER_LIBS olbin_kext_utils olbin_kext_trace olbin_kext_midi)

# The audio engine's rebuild, conversions, streams and user client, with the sample conversion
# library.
list(APPEND OLBIN_DRIVER_SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/OlbinFirewireAudioEngineStreams.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/OlbinFirewireAudioEngineIO.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/OlbinFirewireAudioStream.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/OlbinFirewireAudioEngineUserClient.cpp)
list(APPEND OLBIN_DRIVER_LIBS olbin_conversion)

add_library(olbin_driver STATIC ${OLBIN_DRIVER_SOURCES})
target_include_directories(olbin_driver PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(olbin_driver PUBLIC ${OLBIN_DRIVER_LIBS})
olbin_target_defaults(olbin_driver)

add_library(OlbinFirewire MODULE ${OLBIN_DRIVER_SOURCES})
target_include_directories(OlbinFirewire PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(OlbinFirewire PRIVATE ${OLBIN_DRIVER_LIBS})
# Hidden symbols and -Bsymbolic: each loaded copy binds to its own classes and globals, never to
# another copy's or to a program that links the static library.
set_target_properties(OlbinFirewire PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
target_link_options(OlbinFirewire PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined)
olbin_target_defaults(OlbinFirewire)
add_custom_command(TARGET OlbinFirewire POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_CURRENT_SOURCE_DIR}/Info.plist
            $<TARGET_FILE_DIR:OlbinFirewire>/OlbinFirewire.plist)

# The loader: reads the bundle's property list, loads a private copy of the module per machine
# and hands the personalities to the machine's catalogue.
find_package(LibXml2 REQUIRED)
add_library(olbin_driver_loader SHARED
    ${CMAKE_CURRENT_SOURCE_DIR}/loader/PlistReader.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/loader/DriverLoader.cpp)
target_include_directories(olbin_driver_loader PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(olbin_driver_loader PUBLIC olbin_kernel
                      PRIVATE LibXml2::LibXml2 ${CMAKE_DL_LIBS})
olbin_target_defaults(olbin_driver_loader)

# The driver's test support: what the programs that link olbin_driver (tests, benchmarks, fuzz
# harnesses) may reach of its inside.
add_library(olbin_driver_testing STATIC ${CMAKE_CURRENT_SOURCE_DIR}/testing/DriverTestAccess.cpp)
target_link_libraries(olbin_driver_testing PUBLIC olbin_driver)
olbin_target_defaults(olbin_driver_testing)
