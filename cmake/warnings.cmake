# Warnings are errors in our own code. GCC 12 reports -Wrestrict,
# -Warray-bounds and -Wstringop-overflow/-overread from inside libstdc++ for ordinary
# string and vector code at -O3 (GCC bugs 105329, 105651); those stay off.
# Clang (the fuzz preset) knows none of those GCC-only switches.
function(qv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-missing-field-initializers)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE
      -Wno-restrict -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
  endif()
endfunction()
