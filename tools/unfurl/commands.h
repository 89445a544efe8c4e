#pragma once
// The subcommands of unfurl. Each one takes the arguments after its command
// letter and the two output streams, and returns the process's exit code.
// main.cpp dispatches by letter; a new command adds one row to its table.
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "archive/ZipArchiver.h"
#include "platform/text.h"

namespace qv::unfurl {

using Args = std::vector<UString>;

// unfurl l ARCHIVE: one line per entry in directory order and a total.
int RunList(const Args& args, std::ostream& out, std::ostream& err);
// unfurl t ARCHIVE [-P PASSWORD] [MASK...]: tests the entries; 0 only when all pass.
int RunTest(const Args& args, std::ostream& out, std::ostream& err);
// unfurl x ARCHIVE [-d DEST] [-n] [-P PASSWORD] [MASK...]: extracts; 0 only when
// all succeed. An encrypted entry whose password is missing or wrong is skipped.
int RunExtract(const Args& args, std::ostream& out, std::ostream& err);

// ---- shared by the commands ----

// Opens ARCHIVE (a plain archive or a program with one behind it) for
// reading, as the installer opens its own file.
std::unique_ptr<TZipArchiver> OpenForReading(const UString& path);

// Prints "unfurl: " and the message of the failure (the component's own
// text for its errors) and returns the exit code for it.
int ReportFailure(std::ostream& err, const std::exception& e);

std::string Utf8(const UString& s);
// "YYYY-MM-DD HH:MM:SS" from the MS-DOS date and time words.
std::string DosDateTimeText(uint16_t date, uint16_t time);
// "Stored", "Deflate", ... by ZIP method number ("M<n>" for others).
std::string MethodName(uint16_t method);

} // namespace qv::unfurl
