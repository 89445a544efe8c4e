// unfurl: the archive component on the command line (unfurl -h lists the
// commands).
#include <iostream>

#include "tools/unfurl/commands.h"

namespace {

int Run(const qv::unfurl::Args& args) {
    std::ios::sync_with_stdio(false);
    return qv::unfurl::RunUnfurl(args, std::cout, std::cerr);
}

} // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    qv::unfurl::Args args;
    for (int i = 1; i < argc; ++i)
        args.push_back(qv::FromWide(argv[i]));
    return Run(args);
}
#else
int main(int argc, char** argv) {
    qv::unfurl::Args args;
    for (int i = 1; i < argc; ++i)
        args.push_back(qv::FromUtf8(argv[i]));
    return Run(args);
}
#endif
