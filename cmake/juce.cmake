# The one JUCE module target of the project: Debian's JUCE 7 modules compiled once into the
# static library olbin_juce, which the model library, its tests and programs and the control
# panel link. Linking the juce:: module targets directly would compile the modules' sources again
# into every target.
#
# Modules: OLBIN_JUCE_MODULES below. A part of the program that needs more (the control panel:
# juce_data_structures, juce_graphics, juce_gui_basics) adds them to that list; everything that
# links olbin_juce then sees them (JUCE_MODULE_AVAILABLE_* and the include paths travel with
# the target).
find_package(JUCE CONFIG REQUIRED)

set(OLBIN_JUCE_MODULES
    juce::juce_core
    juce::juce_events
    juce::juce_data_structures
    juce::juce_graphics
    juce::juce_gui_basics)

add_library(olbin_juce STATIC)
target_link_libraries(olbin_juce
  PRIVATE ${OLBIN_JUCE_MODULES}
  PUBLIC juce::juce_recommended_config_flags)
target_compile_definitions(olbin_juce
  PUBLIC
    JUCE_USE_CURL=0
    JUCE_WEB_BROWSER=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
  INTERFACE
    $<TARGET_PROPERTY:olbin_juce,COMPILE_DEFINITIONS>)
target_include_directories(olbin_juce
  INTERFACE $<TARGET_PROPERTY:olbin_juce,INCLUDE_DIRECTORIES>)
set_target_properties(olbin_juce PROPERTIES
  POSITION_INDEPENDENT_CODE TRUE
  VISIBILITY_INLINES_HIDDEN TRUE
  C_VISIBILITY_PRESET hidden
  CXX_VISIBILITY_PRESET hidden)
# Debian's juce_graphics reads PNG and JPEG images with the system's libpng and libjpeg.
target_link_libraries(olbin_juce PUBLIC juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
