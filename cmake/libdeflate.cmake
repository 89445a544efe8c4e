# libdeflate, the whole-buffer deflate decoder and CRC-32 of the archive
# component, as the target LibDeflate::LibDeflate.
#  - Natively: Debian's libdeflate-dev (its static library).
#  - MinGW builds: Debian's libdeflate source package, which scripts/bootstrap
#    unpacks into build/deps/libdeflate-src, compiled here with the build's own
#    toolchain into a static library. Only the decoder, the CRC-32 and what they
#    need are compiled; nothing of it is kept in the repository.
if(TARGET LibDeflate::LibDeflate)
  return()
endif()

if(NOT CMAKE_CROSSCOMPILING)
  find_path(LIBDEFLATE_INCLUDE_DIR libdeflate.h)
  # The static library, as in the MinGW builds: no symbol lookups through the
  # PLT in the hot loop, and its own function names show in profiles.
  find_library(LIBDEFLATE_LIBRARY NAMES libdeflate.a deflate)
  if(NOT LIBDEFLATE_INCLUDE_DIR OR NOT LIBDEFLATE_LIBRARY)
    message(FATAL_ERROR "libdeflate was not found: install Debian's libdeflate-dev "
                        "(scripts/bootstrap does)")
  endif()
  add_library(LibDeflate::LibDeflate UNKNOWN IMPORTED)
  set_target_properties(LibDeflate::LibDeflate PROPERTIES
    IMPORTED_LOCATION ${LIBDEFLATE_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${LIBDEFLATE_INCLUDE_DIR})
  return()
endif()

get_filename_component(_qv_root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(QV_LIBDEFLATE_SOURCE ${_qv_root}/build/deps/libdeflate-src CACHE PATH
    "Debian's libdeflate source package, unpacked (scripts/bootstrap puts it there)")
set(_src ${QV_LIBDEFLATE_SOURCE})
foreach(f libdeflate.h lib/deflate_decompress.c lib/crc32.c lib/utils.c lib/x86/cpu_features.c)
  if(NOT EXISTS ${_src}/${f})
    message(FATAL_ERROR "libdeflate's source is missing (${_src}/${f} not found). "
                        "Run scripts/bootstrap: it unpacks Debian's libdeflate source "
                        "package there for the MinGW builds.")
  endif()
endforeach()
add_library(qv_libdeflate STATIC
  ${_src}/lib/deflate_decompress.c ${_src}/lib/crc32.c ${_src}/lib/utils.c
  ${_src}/lib/x86/cpu_features.c)
target_include_directories(qv_libdeflate SYSTEM PUBLIC ${_src})
# Its own build settings (the upstream Makefile's): plain C99, optimised for
# speed even in the size-optimised shipped build, since the decoder is the hot
# loop of extraction.
set_target_properties(qv_libdeflate PROPERTIES C_STANDARD 99 C_EXTENSIONS ON)
target_compile_options(qv_libdeflate PRIVATE -O2 -w)
add_library(LibDeflate::LibDeflate ALIAS qv_libdeflate)
