// The handler std::terminate calls in the shipped programs. The standard
// library's own one writes the type of the unhandled exception to stderr,
// demangling it first, which brings about 60 KB of demangler and formatting
// code into every installer download; a windowed program has no stderr to
// show it on. Defined here, in the program itself, it is the one the linker
// takes, and an unhandled exception ends the program just the same.
#include <cstdlib>

namespace __gnu_cxx {

void __verbose_terminate_handler() {
    std::abort();
}

} // namespace __gnu_cxx
