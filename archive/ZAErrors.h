#pragma once
// The component's one exception class and the two fixed tables behind it.
// The default reaction to a failed entry, when the application has no
// OnProcessFileFailure handler, is DoOnProcessFileFailure (ZADispatch.cpp).
#include <array>
#include <cstdint>
#include <initializer_list>

#include "platform/exceptions.h"
#include "platform/text.h"

namespace qv {

class TZABaseArchiver;

// Native error numbers, libzip style: one name per failing check (or small
// group of checks), so that a raise site reads as what went wrong. The
// number is what the message shows after "Native error:" and what
// OnProcessFileFailure receives; ZANativeErrors below maps it to the code
// that picks the text. The writing side's numbers and the reserved ones
// have no raise site in this reading component but keep their names, so
// that every row of the table has one.
// clang-format off
enum TZANativeErrorNo : int32_t {
    ZA_ER_UNKNOWN = 0,                    // reserved: the row every unmapped number falls back to
    ZA_ER_DIR_SET_INDEX = 1,              // storing a directory item outside 0 to Count-1
    ZA_ER_DIR_GET_INDEX = 2,              // reading a directory item outside the array
    ZA_ER_DIR_PTR_INDEX = 3,              // a reference to a directory item outside the array
    ZA_ER_DIR_DELETE_INDEX = 4,           // deleting a directory item outside the array
    ZA_ER_COMPRESSION_MODE = 5,           // CompressionMode set above 9
    ZA_ER_COMMIT_NO_STREAM = 6,           // writing side: an entry to copy has no temporary stream
    ZA_ER_COMMIT_NO_COUNTERPART = 7,      // writing side: an entry missing from the snapshot
    ZA_ER_ENTRY_DAMAGED = 8,              // one entry's data failed its size, CRC or method check
    ZA_ER_OPEN_NO_NAME = 9,               // OpenArchive() with no file-name part
    ZA_ER_OPEN_MODE_NO_NAME = 10,         // OpenArchive(Mode) with no file-name part
    ZA_ER_RESERVED_11 = 11,               // reserved
    ZA_ER_OPEN_NOT_FOUND = 12,            // OpenArchive(Mode): the file does not exist
    ZA_ER_NOT_OPEN = 13,                  // an operation that needs an open archive, closed
    ZA_ER_RESERVED_14 = 14,               // reserved
    ZA_ER_EXTRACT_NOT_FOUND = 15,         // extraction to memory: no entry matches the name
    ZA_ER_ITEM_INDEX = 16,                // extracting or testing by index outside the directory
    ZA_ER_SFX_NO_STUB = 17,               // writing side: MakeSFX with no stub named
    ZA_ER_SFX_STUB_NOT_FOUND = 18,        // writing side: MakeSFX with a missing stub file
    ZA_ER_CREATE_FILE = 19,               // the target file of an extraction cannot be created
    ZA_ER_CREATE_FOLDER = 20,             // the target folder of an extraction cannot be created
    ZA_ER_DELETE_INDEX = 21,              // writing side: removing an entry outside the directory
    ZA_ER_DELETE_NO_UPDATE = 22,          // writing side: removing an entry outside an update
    ZA_ER_RESERVED_23 = 23,               // reserved
    ZA_ER_REPLACE_INDEX = 24,             // writing side: replacing an entry outside the directory
    ZA_ER_REPLACE_NO_UPDATE = 25,         // writing side: replacing an entry outside an update
    ZA_ER_IN_UPDATE = 26,                 // a batch while an update (or another batch) is open
    ZA_ER_MOVE_DELETE_FILE = 27,          // writing side: a moved source file cannot be deleted
    ZA_ER_IN_MEMORY_OPEN = 28,            // OpenArchive(Mode), not create, while InMemory
    ZA_ER_IN_MEMORY_NO_NAME = 29,         // InMemory switched off with no FileName
    ZA_ER_RENAME_NOT_FOUND = 30,          // writing side: RenameFile finds no entry
    ZA_ER_CHANGE_NOT_FOUND = 31,          // writing side: ChangeFilesAttr/Comment find no entry
    ZA_ER_READ_ONLY = 32,                 // writing side: BeginUpdate on a read-only open
    ZA_ER_ADD_OPEN_SOURCE = 33,           // writing side: a source file cannot be opened
    ZA_ER_COMPRESSED_SIZE = 34,           // writing side: compressed size disagrees with the count
    ZA_ER_REBUILD_NO_HEADER = 35,         // the rebuild from local headers finds none
    ZA_ER_REPAIR_CREATE = 36,             // writing side: RepairArchive cannot create its output
    ZA_ER_REPAIR_OPEN = 37,               // writing side: RepairArchive while the archive is open
    ZA_ER_CHANGE_INT_ATTR_NOT_FOUND = 38, // writing side: ChangeFilesIntAttr finds no entry
    ZA_ER_RESERVED_39 = 39,               // reserved
    ZA_ER_ZIP64_END = 40,                 // a Zip64 locator whose end record cannot be read
    ZA_ER_ZIP64_DISABLED = 41,            // writing side: an entry needs Zip64 fields, Zip64 is off
    ZA_ER_PASSWORD_NOT_FOUND = 42,        // IsFilePasswordValid finds no entry
    ZA_ER_ZIP64_LOCAL_DISABLED = 43,      // writing side: a local header needs Zip64, Zip64 is off
    ZA_ER_REBUILD_SPANNED = 44,           // a rebuild is needed while SpanningMode is not smNone
    ZA_ER_VOLUME_CANCELLED = 45,          // the request for a volume was cancelled
    ZA_ER_VOLUME_WRITE = 46,              // writing side: a short write to a volume
    ZA_ER_STUB_TOO_LARGE = 47,            // writing side: the stub outgrows the first volume
    ZA_ER_NO_END_RECORD = 48,             // no end record and OpenCorruptedArchives off
    ZA_ER_SFX_SPANNED = 49,               // writing side: MakeSFX on a spanned or split archive
    ZA_ER_SFX_HAS_STUB = 50,              // writing side: MakeSFX on an archive with a stub
    ZA_ER_STREAM_SPANNED = 51,            // OpenArchive(Stream, Create) while spanning
    ZA_ER_MODIFY_SPANNED = 52,            // writing side: a spanned archive changed, no update
    ZA_ER_RESERVED_53 = 53,               // reserved
    ZA_ER_RESERVED_54 = 54,               // reserved
    ZA_ER_DEFLATE64 = 55,                 // an entry stored with Deflate64 (method 9)
    ZA_ER_SFX_APPEND = 56,                // writing side: appending behind the stub failed
    ZA_ER_COMPRESSED_TOTAL = 57,          // the entries' compressed sizes exceed the stream
    ZA_ER_NAME_INDEX_GAP = 58,            // an item stored past the end of the name index
    ZA_ER_NAME_INDEX_CLASH = 59,          // renaming an item whose old name is indexed elsewhere
    ZA_ER_MOVE_DELETE_FOLDER = 60,        // writing side: a moved source folder cannot be removed
    ZA_ER_NAME_TOO_LONG = 61,             // a path too long to use
    ZA_ER_SPANNED_UPDATE = 62,            // writing side: a second update of a spanned archive
    ZA_ER_RESERVED_63 = 63,               // reserved
    ZA_ER_RESERVED_64 = 64,               // reserved
    ZA_ER_DISK_FULL = 65,                 // a short write with no OnDiskFull handler
    ZA_ER_RESERVED_66 = 66,               // reserved
    ZA_ER_WRONG_PASSWORD = 67,            // reserved: a wrong password asks again instead
    ZA_ER_OUTSIDE_DEST = 68,              // a target outside the destination, or a device
    ZA_ER_SAME_TARGET = 69,               // a second entry of one batch lands on the same file
    ZA_ER_ENCRYPTED_DIRECTORY = 70,       // the central directory is encrypted (masked headers)
};
// clang-format on

struct TZANativeError {
    int32_t native;
    int32_t code;
};

// Row i holds native number i.
extern const std::array<TZANativeError, 71> ZANativeErrors;
// Texts indexed by error code.
extern const std::array<const char16_t*, 44> ZAErrorMessages;

// Raised with a named native error: a bare number does not convert.
class EZAException : public Exception {
  public:
    EZAException(TZANativeErrorNo nativeErr, const TZABaseArchiver* component);
    EZAException(TZANativeErrorNo nativeErr, std::initializer_list<FormatArg> args,
                 const TZABaseArchiver* component);

    const int32_t ErrorCode;
    const int32_t NativeError;

    // The error code a native number maps to (0 when it has no row).
    static int32_t CodeOf(int32_t nativeErr);
    // The complete message as the constructors compose it.
    static UString Compose(int32_t nativeErr, const UString* formatted, const UString& name);

  private:
    EZAException(TZANativeErrorNo nativeErr, UString message);
};

} // namespace qv
