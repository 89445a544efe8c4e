// The command line as a whole: the command table, the help and the version.
#include <iostream>

#include "tools/unfurl/commands.h"

namespace qv::unfurl {

namespace {

// The spec's letter selects the command, and its operands and summary feed the help.
struct Command {
    const CommandSpec* spec;
    int (*run)(const Args& args, std::ostream& out, std::ostream& err);
};

const Command kCommands[] = {
    {&ListCommand, &RunList},
    {&TestCommand, &RunTest},
    {&ExtractCommand, &RunExtract},
    {&PrintCommand, &RunPrint},
};

void PrintHelp(std::ostream& out) {
    out << "usage: unfurl COMMAND [OPTIONS] ARCHIVE [NAMES...]\n"
           "       unfurl COMMAND -h    the options of one command\n"
           "       unfurl --version\n"
           "\n"
           "ARCHIVE is a ZIP archive or a program with one appended to it. MASK selects\n"
           "entries by stored name or name alone (\"*\" and \"?\" cross folders; \"/\" and \"\\\"\n"
           "are the same); without a mask every entry is selected. NAME is a stored name\n"
           "(ASCII case ignored) or a mask for the first root entry it matches.\n"
           "\n";
    for (const Command& c : kCommands) {
        std::string head = std::string("  unfurl ") + c.spec->letter + " " + c.spec->operands;
        // Heads are padded to column 36, or get two spaces when they are already longer.
        head.resize(std::max<size_t>(head.size() + 2, 36), ' ');
        out << head << c.spec->summary << "\n";
    }
    out << "\n"
           "exit codes: 0 all done, 1 some entry failed or was skipped, 2 usage error,\n"
           "            3 the archive cannot be opened\n";
}

// Writes the short usage line and returns ExitUsage, so callers can return it directly.
int Usage(std::ostream& err) {
    err << "usage: unfurl COMMAND [OPTIONS] ARCHIVE [NAMES...]   (unfurl -h for help)\n";
    return ExitUsage;
}

} // namespace

std::string VersionText() {
    // An archiver is built with a null owner only to ask for its version; trailing spaces are
    // trimmed from it.
    TZipArchiver arc(nullptr);
    UString component = arc.CurrentVersion();
    while (!component.empty() && component.back() == u' ')
        component.pop_back();
    return "unfurl " QV_VERSION " (archive component " + ToUtf8(component) + ")";
}

int RunUnfurl(const Args& args, std::ostream& out, std::ostream& err) {
    if (args.empty())
        return Usage(err);
    const UString& first = args[0];
    // Help and version are only recognised as the first argument. After a command letter, -h goes
    // to that command's own parser.
    if (first == u"-h" || first == u"--help") {
        PrintHelp(out);
        return ExitOk;
    }
    if (first == u"--version") {
        out << VersionText() << "\n";
        return ExitOk;
    }
    for (const Command& c : kCommands)
        if (ToUtf8(first) == c.spec->letter)
            return c.run(Args(args.begin() + 1, args.end()), out, err);
    // The wording depends on whether the unknown word looks like an option.
    if (!first.empty() && first[0] == u'-')
        err << "unfurl: unknown option '" << ToUtf8(first) << "'\n";
    else
        err << "unfurl: unknown command '" << ToUtf8(first) << "'\n";
    return Usage(err);
}

} // namespace qv::unfurl
