/*
 * Builds each fixture archive in memory with ZipBuilder: a fixture adds its entries in order, then
 * sets fields on the returned entry, installs callbacks that patch a local header, a central
 * header or the end record, or turns off the central directory and end record. ReaderFixtures
 * builds every archive anew on each call.
 */
#include "tests/support/reader_fixtures.h"

namespace qv::test {

namespace {

constexpr uint16_t EncryptedFlag = 0x0001;
constexpr uint16_t StrongEncryptionFlag = 0x0040;
constexpr uint16_t MaskedHeadersFlag = 0x2000;
// The MS-DOS folder bit in the low byte of an entry's external attributes.
constexpr uint16_t FolderAttr = 0x10;

} // namespace

Bytes HiddenEndRecordArchive() {
    ZipBuilder inner;
    inner.Add("hidden.txt", kHiddenText);
    const Bytes innerBytes = inner.Build();
    ZipBuilder zb;
    // The inner archive is stored byte for byte as entry data, so its own end record lies inside
    // the outer file, ahead of the real one.
    zb.Add("inner.zip", std::string(innerBytes.begin(), innerBytes.end()));
    zb.Add("real.txt", kRealText);
    zb.patchEnd = [](EndRecord& e) { e.commentLength = 1; };
    return zb.Build();
}

Bytes FolderWithoutSlashArchive() {
    ZipBuilder zb;
    zb.Add("docs", "").externalAttr = FolderAttr;
    zb.Add("readme.txt", "read me");
    return zb.Build();
}

Bytes RebuiltEmptyEntriesArchive() {
    ZipBuilder zb;
    // Without a central directory or end record, a reader can list these entries only by walking
    // the local headers.
    zb.writeCentral = zb.writeEnd = false;
    zb.Add("empty.txt", "");
    zb.Add("folder/", "");
    zb.Add("data.txt", "data");
    return zb.Build();
}

Bytes StrongEncryptionArchive() {
    ZipBuilder zb;
    ZipEntry& e = zb.Add("secret.bin", Compressible(3000, 5), 8);
    e.flags = EncryptedFlag | StrongEncryptionFlag;
    e.extractVersion = 50;
    zb.Add("plain.txt", "plain");
    return zb.Build();
}

Bytes MaskedHeadersArchive() {
    ZipBuilder zb;
    zb.writeCentral = zb.writeEnd = false;
    for (const char* name : {"0000000001", "0000000002"}) {
        ZipEntry& e = zb.Add(name, Compressible(500, 9));
        e.flags = EncryptedFlag | StrongEncryptionFlag | MaskedHeadersFlag;
        e.extractVersion = 62;
        // The local headers then give neither sizes nor a checksum for the data behind them.
        e.patchLocal = [](LocalHeader& h) { h.crc32 = h.compSize = h.unCompSize = 0; };
    }
    return zb.Build();
}

Bytes OemNamesArchive() {
    ZipBuilder zb;
    zb.Add("\xF0\xF2.txt", "first");
    zb.Add("\xF2\xF0.txt", "second");
    return zb.Build();
}

Bytes SameFileTwiceArchive() {
    ZipBuilder zb;
    zb.Add("same.txt", "first");
    zb.Add("./same.txt", "second");
    return zb.Build();
}

Bytes CaseOnlyArchive() {
    ZipBuilder zb;
    zb.Add("Case.txt", "first");
    zb.Add("CASE.TXT", "second");
    return zb.Build();
}

Bytes Size0xFFFFFFFFArchive() {
    ZipBuilder zb;
    zb.Add("small.txt", "small");
    // Only the central header is patched; the local header keeps what the builder wrote.
    zb.Add("big.txt", Compressible(5000, 7), 8).patchCentral = [](CentralHeader& cd) {
        cd.compSize = Sentinel32;
    };
    return zb.Build();
}

Bytes LocatorBytesBeforeEndArchive() {
    ZipBuilder zb;
    // Signature, disk 0, offset 0 and one disk make up the 20 bytes of a Zip64 locator; a.txt is
    // the only entry, so its central comment ends where the end record starts.
    zb.Add("a.txt", "just a file").comment =
        LE32(Zip64LocatorSignature) + LE32(0) + LE64(0) + LE32(1);
    return zb.Build();
}

Bytes LzmaEntryArchive() {
    ZipBuilder zb;
    zb.Add("packed.lzma", "not decoded here", 14);
    zb.Add("plain.txt", "plain");
    return zb.Build();
}

Bytes ControlCharacterNameArchive() {
    ZipBuilder zb;
    zb.Add("\x1b[31mred.txt", "red");
    return zb.Build();
}

std::vector<ReaderFixture> ReaderFixtures() {
    return {
        {"hidden-end-record", HiddenEndRecordArchive()},
        {"folder-without-slash", FolderWithoutSlashArchive()},
        {"rebuilt-empty-entries", RebuiltEmptyEntriesArchive()},
        {"strong-encryption", StrongEncryptionArchive()},
        {"masked-headers", MaskedHeadersArchive()},
        {"oem-names", OemNamesArchive()},
        {"same-file-twice", SameFileTwiceArchive()},
        {"case-only", CaseOnlyArchive()},
        {"size-ffffffff", Size0xFFFFFFFFArchive()},
        {"locator-bytes-before-end", LocatorBytesBeforeEndArchive()},
        {"lzma-entry", LzmaEntryArchive()},
        {"control-character-name", ControlCharacterNameArchive()},
    };
}

} // namespace qv::test
