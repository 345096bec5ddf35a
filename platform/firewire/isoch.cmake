# The isochronous side of the FireWire family: the bus cycle timer, the isochronous resource
# manager, channels and ports, DCL pools and programs, and the per-cycle packet carrier that
# simulated devices plug into. Included by this folder's CMakeLists.txt.
target_sources(olbin_firewire PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CycleTimer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IsochResourceManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IOFWDCL.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IOFWDCLPool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IOFWIsochPort.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IOFWLocalIsochPort.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IOFireWireIsochChannel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FireWireIsochBus.cpp)
