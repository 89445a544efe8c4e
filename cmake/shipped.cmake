# The programs that are shipped: every function and data item in a section
# of its own, so that the linker can drop whatever nothing uses (most of the
# statically linked runtime), and no symbols or debug sections in the file.
# ASLR, DEP and the relocations the loader needs for them stay (the linker's
# defaults: --dynamicbase, --nxcompat, and --high-entropy-va for 64 bits).
#
# The size build (the 32-bit programs, downloaded with every installer) is
# also optimised across files at link time: every object carries both its
# intermediate form and its ordinary code ("fat"), so that the shipped
# programs link the first and the test programs the second, unchanged. One
# partition: GCC 12's i686 MinGW compiler stops with an internal error when
# it splits this program into several.
if(WIN32)
  add_compile_options($<$<CONFIG:Release,MinSizeRel>:-ffunction-sections>
                      $<$<CONFIG:Release,MinSizeRel>:-fdata-sections>
                      $<$<CONFIG:MinSizeRel>:-flto> $<$<CONFIG:MinSizeRel>:-ffat-lto-objects>)
endif()

# A program linked from the ordinary code of the fat objects: the test
# programs and tools, which would otherwise be optimised at link time too.
set(QV_PLAIN_LINK $<$<AND:$<BOOL:${WIN32}>,$<CONFIG:MinSizeRel>>:-fno-lto>)

function(qv_shipped_program target)
  # An object of the program itself, so that it wins over the library's.
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/platform/win32/quiet_terminate.cpp)
  target_link_options(${target} PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>
                      $<$<CONFIG:Release,MinSizeRel>:-Wl,--gc-sections>
                      $<$<CONFIG:MinSizeRel>:-flto=1> $<$<CONFIG:MinSizeRel>:-flto-partition=none>)
endfunction()
