// unfurl p ARCHIVE NAME...: writes entries to standard output, byte for
// byte, as `unzip -p` does; messages go to standard error.
#include <iostream>

#include "platform/console.h"
#include "platform/exceptions.h"
#include "tools/unfurl/commands.h"

namespace qv::unfurl {

const CommandSpec PrintCommand = {
    "p", "ARCHIVE NAME...", "write entries to standard output, byte for byte", {}, 2, SIZE_MAX,
};

namespace {

// A stream that only goes forward, into an output stream.
class TOutputStream : public TStream {
  public:
    explicit TOutputStream(std::ostream& out) : out_(out) {}
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void* buffer, int64_t count) override {
        out_.write(static_cast<const char*>(buffer), static_cast<std::streamsize>(count));
        if (!out_)
            return 0;
        written_ += count;
        return count;
    }
    int64_t Seek(int64_t offset, SeekOrigin origin) override {
        // Asking where it stands is all the extraction of a whole entry does.
        if ((origin == SeekOrigin::Current && offset == 0) ||
            (origin == SeekOrigin::Begin && offset == written_))
            return written_;
        throw EInOutError(u"Standard output cannot be repositioned");
    }
    int64_t Size() override { return written_; }
    void SetSize(int64_t) override { throw EInOutError(u"Standard output cannot be resized"); }

  private:
    std::ostream& out_;
    int64_t written_ = 0;
};

} // namespace

int RunPrint(const Args& args, std::ostream& out, std::ostream& err) {
    ParsedArgs parsed;
    if (const int code = ParseCommand(PrintCommand, args, parsed, out, err); code >= 0)
        return code;
    TZipArchiver arc(nullptr);
    if (!OpenForReading(arc, parsed.operands[0], err))
        return ExitCannotOpen;
    if (&out == &std::cout)
        SetBinaryMode(stdout);
    TOutputStream stream(out);
    int code = ExitOk;
    for (size_t i = 1; i < parsed.operands.size(); ++i) {
        try {
            arc.ExtractToStream(parsed.operands[i], stream);
        } catch (const Exception& e) {
            out.flush();
            code = ReportFailure(err, e);
        }
    }
    out.flush();
    return code;
}

} // namespace qv::unfurl
