/*
 * Turns a named native error number into the text and fields of an EZAException. ZANativeErrors
 * maps each native number to an error code, and that code indexes ZAErrorMessages. Compose adds
 * the component's name in front when it has one, and the native number zero-padded at the end.
 * Both public constructors build the full message and hand it to the private one, which stores
 * ErrorCode and NativeError beside it.
 */
#include "archive/ZAErrors.h"

#include "archive/ZipArchiver.h"

namespace qv {

// clang-format off
const std::array<TZANativeError, 71> ZANativeErrors = {{
    {0, 0},   {1, 1},   {2, 1},   {3, 1},   {4, 1},   {5, 2},   {6, 3},   {7, 1},   {8, 4},   {9, 5},
    {10, 5},  {11, 6},  {12, 6},  {13, 7},  {14, 7},  {15, 6},  {16, 1},  {17, 8},  {18, 6},  {19, 9},
    {20, 10}, {21, 1},  {22, 11}, {23, 9},  {24, 1},  {25, 11}, {26, 13}, {27, 14}, {28, 15}, {29, 5},
    {30, 6},  {31, 6},  {32, 16}, {33, 12}, {34, 17}, {35, 18}, {36, 19}, {37, 20}, {38, 6},  {39, 21},
    {40, 22}, {41, 23}, {42, 6},  {43, 23}, {44, 24}, {45, 24}, {46, 25}, {47, 26}, {48, 27}, {49, 28},
    {50, 29}, {51, 30}, {52, 31}, {53, 6},  {54, 6},  {55, 32}, {56, 33}, {57, 27}, {58, 34}, {59, 34},
    {60, 35}, {61, 36}, {62, 37}, {63, 38}, {64, 38}, {65, 39}, {66, 39}, {67, 40},
    // An entry whose name would land outside the destination folder, or on
    // a device (NUL, CON, COM1 ...) instead of a file in it.
    {68, 41},
    // Two entries of one batch whose targets are the same file: the second
    // would silently replace what the first wrote.
    {69, 42},
    // An archive whose central directory is encrypted: its local headers
    // are masked, and no entry can be read.
    {70, 43},
}};

// Indexed by error code 0 to 43, and 43 is the highest code in ZANativeErrors, so every code that
// table gives picks a text. The %s and %d slots are filled only by the constructor that takes
// arguments.
const std::array<const char16_t*, 44> ZAErrorMessages = {
    u"Unknown error",
    u"Index out of bounds",
    u"Invalid compression mode. Mode must be in [0-9] range",
    u"Unexpected nil pointer",
    u"Invalid size or check sum of file or unsupported compression format",
    u"File name is blank. Specify appropriate file name",
    u"File \"%s\" not found",
    u"Archive is not open",
    u"unfurler property is not specified",
    u"Cannot create file \"%s\"",
    u"Cannot create directory \"%s\"",
    u"Internal error. Update is not started",
    u"Cannot open file \"%s\"",
    u"Cannot proceed when update is not ended. Preceding EndUpdate call is required.",
    u"Cannot delete file \"%s\"",
    u"In-memory archive can be created only",
    u"File is open in read-only mode",
    u"Invalid compressed size, rfs.size = %d, count = %d",
    u"Invalid archive file.",
    u"Cannot create output file. Probably file is locked by another process. FileName = '%s'.",
    u"Archive is open. You should close it beore performing this operation.",
    u"Unable to create directory",
    u"Cannot find 64-bit directory end record",
    u"Cannot compress file '%s'. Zip64 mode is not enabled",
    u"Cannot open archive file. Opening aborted or invalid file",
    u"Write to stream error",
    u"Cannot place SFX stub on volume. Volume size limit is too small",
    u"Archive is damaged. Open failed",
    u"MakeSFX is not allowed for splitted or spanned archives. Set unfurler before archive creation instead of MakeSFX",
    u"Archive already has SFX stub",
    u"Multi-volume archive is not allowed for custom stream",
    u"Multi-spanned archive is not allowed for modification. Use BeginUpdate/EndUpdate methods to add files several times",
    u"Deflate64 compression method is not supported",
    u"MakeSFX error",
    u"Hashed list of file names is invalid",
    u"Cannot delete folder \"%s\"",
    u"File name is too long: \r\n\"%s\"",
    u"Multiple transactions are not supported for multi-volume archives",
    u"Invalid InitVector index = %d. Index should be >= 0 and < %d",
    u"Disk is full. There is not enough free space on disk.",
    u"Invalid password. Cannot decompress encrypted file.",
    u"Entry \"%s\" lies outside the destination folder",
    u"Cannot create output file. File \"%s\" was already extracted from another entry",
    u"Cannot open archive file. Its central directory is encrypted",
};
// clang-format on

int32_t EZAException::CodeOf(int32_t nativeErr) {
    // A linear search over the 71 rows; it finds the number even if a row were out of place.
    for (const auto& row : ZANativeErrors)
        if (row.native == nativeErr)
            return row.code;
    // An unmapped number falls to code 0, "Unknown error", so indexing ZAErrorMessages with the
    // result stays in bounds.
    return 0;
}

UString EZAException::Compose(int32_t nativeErr, const UString* formatted, const UString& name) {
    // Text already formatted by the caller wins; otherwise the code's text is used as it stands.
    UString text = formatted != nullptr ? *formatted : UString(ZAErrorMessages[CodeOf(nativeErr)]);
    // With a component named Zip1 and native 13 this gives "Zip1: Archive is not open".
    if (!name.empty())
        text = Format(u"%s: %s", {name, text});
    // Pads to five places, then spaces become zeros: 13 gives "   13", then "00013", so the
    // message ends " - Native error: 00013". A number of more than five digits is not padded.
    UString number = Format(u"%5d", {nativeErr});
    for (auto& c : number)
        if (c == u' ')
            c = u'0';
    return text + u" - Native error: " + number;
}

// Every public constructor ends here, so ErrorCode is always derived from the same native number
// as the message.
EZAException::EZAException(TZANativeErrorNo nativeErr, UString message)
    : Exception(std::move(message)), ErrorCode(CodeOf(nativeErr)), NativeError(nativeErr) {}

// A null component leaves the name empty, and then Compose adds no prefix.
EZAException::EZAException(TZANativeErrorNo nativeErr, const TZABaseArchiver* component)
    : EZAException(nativeErr, Compose(nativeErr, nullptr,
                                      component != nullptr ? component->Name : UString())) {}

EZAException::EZAException(TZANativeErrorNo nativeErr, std::initializer_list<FormatArg> args,
                           const TZABaseArchiver* component)
    : EZAException(nativeErr, [&] {
          // A lambda, because the delegated constructor needs the finished message in its
          // initializer. For example, ZA_ER_CREATE_FILE (19) maps to code 9, whose text takes the
          // target through %s.
          const UString formatted = Format(ZAErrorMessages[CodeOf(nativeErr)], args);
          // Passing the formatted text keeps Compose from falling back to the raw text with its
          // slots unfilled.
          return Compose(nativeErr, &formatted, component != nullptr ? component->Name : UString());
      }()) {}

} // namespace qv
