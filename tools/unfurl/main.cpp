// unfurl: the archive component on the command line.
//   unfurl l ARCHIVE   list the entries
//   unfurl t ARCHIVE   test the entries
//   unfurl x ARCHIVE   extract the entries
#include <cstring>
#include <iostream>

#include "tools/unfurl/commands.h"

namespace {

using qv::unfurl::Args;

// One row per command: its letter is matched against the first argument, and its run receives the
// remaining arguments.
struct Command {
    const char* letter;
    int (*run)(const Args& args, std::ostream& out, std::ostream& err);
    const char* usage;
};

const Command kCommands[] = {
    {"l", &qv::unfurl::RunList, "unfurl l ARCHIVE                 list the entries"},
    {"t", &qv::unfurl::RunTest,
     "unfurl t ARCHIVE [-P PASSWORD] [MASK...]\n"
     "                                   test the entries"},
    {"x", &qv::unfurl::RunExtract,
     "unfurl x ARCHIVE [-d DEST] [-n] [-P PASSWORD] [MASK...]\n"
     "                                   extract (replacing files; -n keeps them)"},
};

// Prints every row's usage to stderr and returns 2, the usage exit code.
int Usage() {
    std::cerr << "usage:\n";
    for (const auto& c : kCommands)
        std::cerr << "  " << c.usage << "\n";
    return 2;
}

int Dispatch(const Args& args) {
    // This must come before any stream is used for its effect to be defined.
    std::ios::sync_with_stdio(false);
    if (args.empty())
        return Usage();
    // Compared as UTF-8, so only the exact letter matches: "ls" runs nothing.
    const std::string letter = qv::ToUtf8(args[0]);
    for (const auto& c : kCommands)
        if (letter == c.letter)
            return c.run(Args(args.begin() + 1, args.end()), std::cout, std::cerr);
    return Usage();
}

} // namespace

#ifdef _WIN32
// Taking the wide arguments keeps names outside the ANSI code page intact. argv[0] is skipped in
// both mains.
int wmain(int argc, wchar_t** argv) {
    Args args;
    for (int i = 1; i < argc; ++i)
        args.push_back(qv::FromWide(argv[i]));
    return Dispatch(args);
}
#else
int main(int argc, char** argv) {
    Args args;
    for (int i = 1; i < argc; ++i)
        args.push_back(qv::FromUtf8(argv[i]));
    return Dispatch(args);
}
#endif
