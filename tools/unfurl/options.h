#pragma once
// The command line of unfurl: each command's options are one table, read by
// one parse function, and the usage texts are made from the same tables, so
// a new option is one row that the parser and the help both know.
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "platform/text.h"

namespace qv::unfurl {

using Args = std::vector<UString>;

// Exit codes of the process.
enum ExitCode : int {
    ExitOk = 0,         // everything asked for was done
    ExitIncomplete = 1, // some entry failed or was skipped
    ExitUsage = 2,      // the command line was wrong
    ExitCannotOpen = 3, // the archive cannot be opened
};

struct OptionSpec {
    char letter;       // "-d"; flags may be grouped ("-nq")
    const char* value; // the name of its value ("DEST"), or nullptr for a flag
    const char* help;
};

struct CommandSpec {
    const char* letter;   // the command: "x"
    const char* operands; // "ARCHIVE [MASK...]"
    const char* summary;  // one line
    std::vector<OptionSpec> options;
    size_t minOperands;
    size_t maxOperands; // SIZE_MAX: no limit
};

struct ParsedArgs {
    Args operands;
    std::map<char, UString> options; // a flag holds an empty value

    bool Has(char letter) const { return options.count(letter) != 0; }
    UString Value(char letter) const;
};

enum class ParseResult { Run, Help, Usage };

// Options may stand before, between and after the operands, as with unzip
// and bsdtar; "--" ends them, and "-" alone is an operand. A value follows
// its option as the next argument or in the same one ("-dDEST"). "-h" and
// "--help" ask for the command's help. On Usage the error and the command's
// usage are already written to err.
ParseResult ParseArgs(const CommandSpec& spec, const Args& args, ParsedArgs& parsed,
                      std::ostream& err);

// "usage: unfurl x [-d DEST] [-n] ARCHIVE [MASK...]" with the option lines.
void PrintUsage(const CommandSpec& spec, std::ostream& out);

} // namespace qv::unfurl
