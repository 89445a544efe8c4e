/*
 * Declares what the archiver component and its callers share: one-byte enumerations for settings
 * and event arguments, two option holders whose member initializers are the defaults, and
 * std::function aliases for every event. A handler answers through the reference parameters it is
 * given, such as a cancel or confirm flag, an action, a name or a password. TZASpanningOptions
 * keeps its custom size behind a clamping setter, and TZABaseArchiver reaches its private fields
 * as a friend.
 */
#pragma once
// Enumerations, option objects and event types of the component's surface.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/text.h"

namespace qv {

// Declared ahead so the event aliases below can take the sender as a pointer.
class TZABaseArchiver;
using TZAString = UString;
using TZAStringList = std::vector<UString>;

// SetCompressionLevel indexes a table with this value, giving modes 0, 1, 6 and 9 in this order,
// so a new level needs a new table entry. SetCompressionMode maps back, so mode 5, for example,
// becomes clNormal.
enum TZACompressionLevel : uint8_t { clNone, clFastest, clNormal, clMax };
enum TZACryptoAlgorithm : uint8_t { caPkzipClassic, caAES_128, caAES_192, caAES_256 };
enum TZAProcessOperation : uint8_t {
    poAdd,
    poMove,
    poDelete,
    poUpdate,
    poExtract,
    poTest,
    poRename,
    poChangeAttr,
    poChangeComment,
    poMakeSFX,
    poMerge
};
enum TZAProgressPhase : uint8_t { ppStart, ppProcess, ppEnd };
// A failure handler's answer. ProcessItem repeats the entry while it gets fxaRetry and reports
// fxaIgnore when nothing failed; the validity check answers fxaAbort to end its test quietly.
enum TZAAction : uint8_t { fxaRetry, fxaIgnore, fxaAbort };
enum TZAOverwriteMode : uint8_t { omPrompt, omAlways, omNever, omIfNewer, omIfOlder };
enum TZAFileShareMode : uint8_t {
    smShareCompat,
    smShareExclusive,
    smShareDenyWrite,
    smShareDenyRead,
    smShareDenyNone
};
enum TZAStorePathMode : uint8_t { spNoPath, spRelativePath, spFullPath, spFullPathWithDrive };
enum TZip64Mode : uint8_t { zmDisabled, zmAuto, zmAlways };
// Can be changed only while the archive is closed. Opening an existing file resets it to smNone,
// and opening on a caller's stream refuses any other value.
enum TZASpanningMode : uint8_t { smNone, smSpanning, smSplitting };
// GetVolumeSize turns each fixed size into bytes: vs1_44MB gives 1457664 and vs700MB gives
// 734003200. vsCustom gives the clamped custom size, and vsAutoDetect falls through to -1.
enum TZAVolumeSize : uint8_t {
    vsAutoDetect,
    vsCustom,
    vs1_44MB,
    vs100MB,
    vs200MB,
    vs250MB,
    vs600MB,
    vs650MB,
    vs700MB,
    vs4700MB
};

// Union of the attribute bits a default search accepts (0x28BF).
constexpr int32_t ZADefaultSearchAttr = 10431;

// The component's file handling options. SearchAttr's default is the same union the validity check
// passes to TestFiles.
struct TZAOptions {
    TZAStorePathMode StorePath = spRelativePath;
    bool Recurse = true;
    TZAFileShareMode ShareMode = smShareDenyNone;
    TZAOverwriteMode OverwriteMode = omAlways;
    bool CreateDirs = true;
    bool ReplaceReadOnly = true;
    bool SetAttributes = true;
    int32_t SearchAttr = ZADefaultSearchAttr;
    bool FlushBuffers = true;
    bool OEMFileNames = true;
};

class TZASpanningOptions {
  public:
    bool AdvancedNaming = false;
    // Above 0, it replaces the size of volume 0 only: with 1000000 and vs100MB, volume 0 gets
    // 1000000 bytes and volume 1 gets 104857600.
    int64_t FirstVolumeSize = 0;
    TZAVolumeSize VolumeSize = vsAutoDetect;

    int64_t CustomVolumeSize() const { return FCustomVolumeSize; }
    // Values below 65536, negative ones included, are stored as 65536.
    void SetCustomVolumeSize(int64_t value) { FCustomVolumeSize = value < 65536 ? 65536 : value; }
    // Size in bytes of a volume (-1: detect from the medium).
    int64_t GetVolumeSize(int32_t volumeNumber) const;

  private:
    int64_t FCustomVolumeSize = 0;
    bool FSaveDirToFirstVolume = false;
    friend class TZABaseArchiver;
};

// Event types: the first parameter is always the component.
using TZAFileProgressEvent = std::function<void(TZABaseArchiver* Sender, const TZAString& FileName,
                                                double Progress, TZAProcessOperation Operation,
                                                TZAProgressPhase ProgressPhase, bool& Cancel)>;
using TZAProgressEvent =
    std::function<void(TZABaseArchiver* Sender, double Progress, TZAProcessOperation Operation,
                       TZAProgressPhase ProgressPhase, bool& Cancel)>;
using TZACopyTempFileProgressEvent = std::function<void(
    TZABaseArchiver* Sender, double Progress, TZAProgressPhase ProgressPhase, bool& Cancel)>;
using TZAConfirmOverwriteEvent =
    std::function<void(TZABaseArchiver* Sender, const TZAString& SourceFileName,
                       TZAString& DestFileName, bool& Confirm)>;
using TZAConfirmProcessFileEvent =
    std::function<void(TZABaseArchiver* Sender, const TZAString& FileName,
                       TZAProcessOperation Operation, bool& Confirm)>;
using TZANotifyEvent = std::function<void(TZABaseArchiver* Sender)>;
using TZAOnPasswordEvent = std::function<void(TZABaseArchiver* Sender, const TZAString& FileName,
                                              std::string& NewPassword, bool& SkipFile)>;
using TZAProcessFileFailureEvent = std::function<void(
    TZABaseArchiver* Sender, const TZAString& FileName, TZAProcessOperation Operation,
    int32_t NativeError, int32_t ErrorCode, const TZAString& ErrorMessage, TZAAction& Action)>;
using TZAOnRequestBlankVolumeEvent = std::function<void(
    TZABaseArchiver* Sender, int32_t VolumeNumber, TZAString& VolumeFileName, bool& Cancel)>;
using TZAOnRequestFirstVolumeEvent =
    std::function<void(TZABaseArchiver* Sender, TZAString& VolumeFileName, bool& Cancel)>;
using TZAOnRequestLastVolumeEvent = TZAOnRequestFirstVolumeEvent;
using TZAOnRequestMiddleVolumeEvent = TZAOnRequestBlankVolumeEvent;
using TZAOnDiskFullEvent = std::function<void(TZABaseArchiver* Sender, int32_t VolumeNumber,
                                              const TZAString& VolumeFileName, bool& Cancel)>;
using TZAOnProcessVolumeFailureEvent =
    std::function<void(TZABaseArchiver* Sender, TZAProcessOperation Operation, int32_t VolumeNumber,
                       const TZAString& VolumeFileName, TZAAction& Action)>;
using TZAOnStoreFileEvent =
    std::function<void(TZABaseArchiver* Sender, TZAString& FileName, int32_t& FileAttr,
                       std::string& Comment, const TZAString& OriginalFileName)>;
using TZAOnExtractFileEvent = std::function<void(TZABaseArchiver* Sender, TZAString& FileName,
                                                 uint32_t& FileAttr, const std::string& Comment)>;

} // namespace qv
