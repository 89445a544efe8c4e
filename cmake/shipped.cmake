# The programs that are shipped: every function and data item in a section
# of its own, so that the linker can drop whatever nothing uses (most of the
# statically linked runtime), and no symbols or debug sections in the file.
# ASLR, DEP and the relocations the loader needs for them stay (the linker's
# defaults: --dynamicbase, --nxcompat, and --high-entropy-va for 64 bits).
if(WIN32)
  add_compile_options($<$<CONFIG:Release,MinSizeRel>:-ffunction-sections>
                      $<$<CONFIG:Release,MinSizeRel>:-fdata-sections>)
endif()

function(qv_shipped_program target)
  # An object of the program itself, so that it wins over the library's.
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/platform/win32/quiet_terminate.cpp)
  target_link_options(${target} PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>
                      $<$<CONFIG:Release,MinSizeRel>:-Wl,--gc-sections>)
endfunction()
