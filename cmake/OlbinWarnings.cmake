# Warnings and sanitizers for the project's own targets (not for JUCE or other
# third-party code). Call olbin_target_defaults(<target>) on every target we own.
function(olbin_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

if(OLBIN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
