# Timing and format tables of the driver: stateless helpers with no kernel objects, so the
# packet engines, the audio engine and their tests can use them without the kernel platform.
add_library(olbin_kext_utils STATIC VorlUtils.cpp)
olbin_target_defaults(olbin_kext_utils)
target_include_directories(olbin_kext_utils PUBLIC ${PROJECT_SOURCE_DIR})
# The rate table and the default clock-source names come from the control interface's headers.
target_link_libraries(olbin_kext_utils PUBLIC olbin_shared)

# The kernel trace client. It needs the kernel platform (service waits, locks, uptime) and only
# the request format of platform/trace, not the service itself.
if(TARGET olbin_kernel)
  add_library(olbin_kext_trace STATIC QLM_DriverLib.cpp)
  olbin_target_defaults(olbin_kext_trace)
  target_include_directories(olbin_kext_trace PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(olbin_kext_trace PUBLIC olbin_kernel)
endif()
