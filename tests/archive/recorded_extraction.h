#pragma once
// What the extraction tests share: an archive on disk or in memory, the
// component on it with its internals reachable, streams that record reads
// and writes or run out of room, and a log of the events a batch raises.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/ZADecompress.h"
#include "archive/ZADirManager.h"
#include "archive/ZAErrors.h"
#include "archive/ZAProcess.h"
#include "archive/ZipArchiver.h"
#include "platform/filesys.h"
#include "platform/streams.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_util.h"
#include "tests/support/zip_builder.h"

namespace qv::extraction {

namespace fs = std::filesystem;
using test::Bytes;
using test::Compressible;
using test::ZipBuilder;
using testsupport::MessageOf;
using testsupport::NativeOf;
using testsupport::ReadFileText;
using testsupport::TempDir;

// A stream over the archive bytes that records every read.
class RecordingStream : public TMemoryStream {
  public:
    struct ReadCall {
        int64_t at, asked;
    };
    std::vector<ReadCall> reads;
    int64_t Read(void* buffer, int64_t count) override {
        reads.push_back({Position(), count});
        return TMemoryStream::Read(buffer, count);
    }
};

// A destination that records write sizes and can run out of space.
class LimitedStream : public TMemoryStream {
  public:
    std::vector<int64_t> writes;
    int64_t room = INT64_MAX; // bytes it still accepts
    int64_t Write(const void* buffer, int64_t count) override {
        writes.push_back(count);
        const int64_t n = std::min(count, room);
        room -= n;
        return TMemoryStream::Write(buffer, n);
    }
};

// The component with its internals reachable for tests.
class TestArchiver : public TZipArchiver {
  public:
    TestArchiver() : TZipArchiver(nullptr) { Name = u"Archiver"; }
    using TZABaseArchiver::ExtractItemToStream;
    using TZABaseArchiver::FindItemIndex;
    using TZABaseArchiver::ProcessItems;
    int32_t ProcessedFileNo() const { return FProcessedFileNo; }
    bool ProgressCancel() const { return FProgressCancel; }
    TZADirArray& Dir() { return DirManager()->CDir; }
    void SetWholeEntryCap(int64_t cap) { FWholeEntryCap = cap; }
    // Every file to the closing threads, however quick its close.
    void HandEveryClose() { FCloseHandOverNs = 0; }
    // The progress events of a single extraction, as inside a batch.
    void EnableProgress() {
        FProgressEnabled = true;
        FProgressCancel = false;
    }
    // Gives the next batch a work area the test can look into afterwards.
    std::shared_ptr<TZAExtractBuffers> LendBuffers() {
        FExtractBuffers = std::make_shared<TZAExtractBuffers>();
        return FExtractBuffers;
    }
};

inline std::string Num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

inline const char* PhaseName(TZAProgressPhase p) {
    return p == ppStart ? "start" : p == ppProcess ? "process" : "end";
}

// An archive on disk, the component on it and a log of its events.
struct RecordedExtraction {
    TempDir dir{"extract"};
    // Declared before the component, which closes over it when destroyed.
    std::unique_ptr<RecordingStream> stream;
    TestArchiver arc;
    std::vector<std::string> log;
    RecordingStream* recorded = nullptr;

    // Writes the archive to disk and opens it for reading, shared with any
    // other reader.
    void OpenOnDisk(ZipBuilder& zb, const std::string& file = "a.zip") {
        OpenOnDisk(zb.Build(), file);
    }
    void OpenOnDisk(const Bytes& archive, const std::string& file = "a.zip") {
        test::WriteFile(dir.Path(file).string(), archive);
        arc.SetFileName(dir.File(file));
        arc.OpenArchive(fmOpenRead | fmShareDenyNone);
        arc.SetBaseDir(dir.File("out"));
    }
    // Opens from a memory stream that records the reads of the extraction.
    void OpenStream(ZipBuilder& zb) {
        stream = std::make_unique<RecordingStream>();
        test::Fill(*stream, zb.Build());
        arc.OpenArchive(*stream, false);
        stream->reads.clear();
        recorded = stream.get();
        arc.SetBaseDir(dir.File("out"));
    }
    void Record() {
        arc.OnOverallProgress = [this](TZABaseArchiver*, double p, TZAProcessOperation,
                                       TZAProgressPhase ph, bool&) {
            log.push_back("O " + Num(p) + " " + PhaseName(ph));
        };
        arc.OnFileProgress = [this](TZABaseArchiver*, const TZAString& n, double p,
                                    TZAProcessOperation, TZAProgressPhase ph, bool&) {
            log.push_back("F " + ToUtf8(n) + " " + Num(p) + " " + PhaseName(ph));
        };
    }
    // Records the events and answers Cancel at the file progress events When
    // picks.
    void RecordAndCancelWhen(std::function<bool(const TZAString&, double, TZAProgressPhase)> when) {
        Record();
        arc.OnFileProgress = [record = arc.OnFileProgress,
                              when](TZABaseArchiver* s, const TZAString& n, double p,
                                    TZAProcessOperation op, TZAProgressPhase ph, bool& cancel) {
            record(s, n, p, op, ph, cancel);
            if (when(n, p, ph))
                cancel = true;
        };
    }
    void RecordFailures(std::vector<TZAAction> answers) {
        arc.OnProcessFileFailure = [this, answers,
                                    n = size_t(0)](TZABaseArchiver*, const TZAString& name,
                                                   TZAProcessOperation, int32_t native, int32_t,
                                                   const TZAString&, TZAAction& action) mutable {
            log.push_back("X " + ToUtf8(name) + " " + std::to_string(native));
            action = n < answers.size() ? answers[n++] : fxaIgnore;
        };
    }
    fs::path Out(const std::string& name) const { return dir.Path("out") / name; }
    bool Exists(const std::string& name) const { return fs::exists(Out(name)); }
};

// What each entry the batch took up came out as, in the batch's order.
inline std::vector<TZAEntryOutcome> OutcomesOf(const TZABatchReport& report) {
    std::vector<TZAEntryOutcome> outcomes;
    for (const auto& e : report.Entries)
        outcomes.push_back(e.Outcome);
    return outcomes;
}

// Three stored entries, the middle one with a wrong CRC-32.
inline ZipBuilder ThreeWithDamagedMiddle() {
    ZipBuilder zb;
    zb.Add("a.txt", "aaaa");
    zb.Add("b.txt", "bbbb").patchCentral = [](test::CentralHeader& cd) { cd.crc32 ^= 1; };
    zb.Add("c.txt", "cccc");
    return zb;
}

// A file already at the destination, with its content and DOS date and time.
inline void MakeTarget(RecordedExtraction& b, const std::string& name, const std::string& content,
                       uint32_t dosTime) {
    fs::create_directories(b.Out(name).parent_path());
    TFileStream f(b.dir.File("out/" + name), fmCreate);
    f.WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
    f.SetDosDateTime(dosTime);
}

} // namespace qv::extraction
