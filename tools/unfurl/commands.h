#pragma once
// The subcommands of unfurl. Each one takes the arguments after its command
// letter and the two output streams, and returns the process's exit code
// (options.h). RunUnfurl dispatches by letter; a new command adds its spec
// and one row to the table in unfurl.cpp.
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "archive/ZipArchiver.h"
#include "platform/text.h"
#include "tools/unfurl/options.h"

namespace qv::unfurl {

// The whole command line after the program name: a command, -h/--help or
// --version.
int RunUnfurl(const Args& args, std::ostream& out, std::ostream& err);
// "unfurl 1.4.0.0 (archive component 6.97)".
std::string VersionText();

// unfurl l ARCHIVE: one line per entry in directory order and a total.
extern const CommandSpec ListCommand;
int RunList(const Args& args, std::ostream& out, std::ostream& err);
// unfurl t ARCHIVE [MASK...]: tests the entries; 0 only when all pass.
extern const CommandSpec TestCommand;
int RunTest(const Args& args, std::ostream& out, std::ostream& err);
// unfurl x ARCHIVE [MASK...]: extracts; 0 only when all are written or kept.
extern const CommandSpec ExtractCommand;
int RunExtract(const Args& args, std::ostream& out, std::ostream& err);
// unfurl p ARCHIVE NAME...: writes entries to out, byte for byte.
extern const CommandSpec PrintCommand;
int RunPrint(const Args& args, std::ostream& out, std::ostream& err);

// ---- shared by the commands ----

// Opens ARCHIVE (a plain archive or a program with one behind it) for
// reading into Arc, as the installer opens its own file. A failure is
// reported on err and gives false: the command ends with ExitCannotOpen.
bool OpenForReading(TZipArchiver& arc, const UString& path, std::ostream& err);

// When Arc's directory had to be rebuilt from the local headers (no end
// record: a truncated or damaged archive), says so on err with the number
// of entries the scan found and returns true: the command lists, tests or
// extracts those entries and then ends with ExitIncomplete, as other tools
// end on a damaged archive.
bool ReportRebuilt(const TZipArchiver& arc, const UString& path, std::ostream& err);

// Prints "unfurl: " and the message of the failure (the component's own
// text for its errors) and returns Code.
int ReportFailure(std::ostream& err, const std::exception& e, int code = ExitIncomplete);

// Runs the command's parse: ExitOk after printing the help on out, ExitUsage
// after a usage error, or -1 when the command is to run with Parsed.
int ParseCommand(const CommandSpec& spec, const Args& args, ParsedArgs& parsed, std::ostream& out,
                 std::ostream& err);

// Text for the terminal, in UTF-8: names come from the archive, and a
// control character in one (an escape sequence, a carriage return) must not
// reach the terminal raw, where it would redraw or hide what is shown. Each
// is written as \xNN.
std::string Printable(std::u16string_view text);
// "Stored", "Deflate", ... by ZIP method number ("M<n>" for others).
std::string MethodName(uint16_t method);
// Why an entry that failed as damaged or unsupported (native 8) could not be
// decoded at all, when the entry says so: " (method LZMA (14) is not
// supported)", " (strong encryption is not supported)"; empty otherwise.
std::string UnsupportedText(const TDirItem& item);

} // namespace qv::unfurl
