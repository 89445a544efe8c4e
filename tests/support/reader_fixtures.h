#pragma once
// Small archives in the shapes other ZIP readers' own test archives take,
// where this component once read something else than they do: an end record
// hidden in an entry's data, folders stored without a trailing "/", strong
// encryption and an encrypted directory, names in the OEM code page, sizes
// of exactly 0xFFFFFFFF, Zip64 locator bytes that are no locator. The
// unfurl tests check what each lists, tests and writes; the fuzz corpus
// starts from them.
#include <string>
#include <vector>

#include "tests/support/zip_builder.h"

namespace qv::test {

struct ReaderFixture {
    const char* name; // a file-name stem
    Bytes bytes;
};

// The content of the entries, by name, where a test needs it.
inline const std::string kHiddenText = "hidden";
inline const std::string kRealText = "the real entry";

// A stored entry whose data is a complete small ZIP (with "hidden.txt"),
// then the real directory and an end record whose comment length runs one
// byte past the end of the file.
Bytes HiddenEndRecordArchive();
// "docs" with the folder attribute and no trailing "/", and "readme.txt".
Bytes FolderWithoutSlashArchive();
// Local headers only: "empty.txt" (no bytes), "folder/" and "data.txt".
Bytes RebuiltEmptyEntriesArchive();
// "secret.bin", strongly encrypted (flag bit 6), and "plain.txt".
Bytes StrongEncryptionArchive();
// Two entries behind local headers masked for an encrypted directory
// (flag bit 13), and no directory that can be read.
Bytes MaskedHeadersArchive();
// "\xF0\xF2.txt" and "\xF2\xF0.txt" in the OEM code page (flag bit 11 clear).
Bytes OemNamesArchive();
// "same.txt" and "./same.txt": one file on every file system.
Bytes SameFileTwiceArchive();
// "Case.txt" and "CASE.TXT": one file where names are compared without
// regard to case.
Bytes CaseOnlyArchive();
// "small.txt", then "big.txt" deflated with a central compressed size of
// exactly 0xFFFFFFFF and no Zip64 block.
Bytes Size0xFFFFFFFFArchive();
// "a.txt" whose central comment ends in the bytes of a Zip64 locator, right
// before the end record, leading to no Zip64 end record.
Bytes LocatorBytesBeforeEndArchive();
// "packed.lzma" with method 14 (LZMA) and "plain.txt".
Bytes LzmaEntryArchive();
// "\x1b[31mred.txt": a name holding an escape sequence.
Bytes ControlCharacterNameArchive();

// Every archive above, with a name.
std::vector<ReaderFixture> ReaderFixtures();

} // namespace qv::test
