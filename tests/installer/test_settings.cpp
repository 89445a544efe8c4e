// The settings file: both encodings the authoring tool may write, names in
// any letter case, the length rules of the profile reader, and missing
// files, sections and keys. Its integers and byte order marks are in
// tests/platform/test_profile.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "installer/Settings.h"
#include "platform/codepage.h"
#include "platform/profile.h"
#include "tests/support/temp_dir.h"

using namespace qv;

namespace {

// The two byte forms each settings test writes its file in: UTF-16 little-endian led by its byte
// order mark, or the system's ANSI code page.
enum class Encoding { Utf16WithBom, Ansi };

// On Windows, the text goes through the active ANSI code page. Elsewhere, each UTF-16 unit becomes
// one byte, so only units below 0x100 come through unchanged. A larger unit is reported as a test
// failure, and its low byte is still written.
std::string EncodeAnsi(const UString& text) {
#ifdef _WIN32
    const std::wstring w = ToWide(text);
    // The first call has a null buffer and zero size, so it only returns the byte count needed.
    // The second call fills a string of that size. An empty text gives n of zero and so an empty
    // result.
    const int n = WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
#else
    // Units below 0x100 map one to one onto bytes, which is why a plain narrowing cast is enough
    // here.
    std::string out; // Windows-1252 agrees with Latin-1 for the letters used here
    for (char16_t c : text) {
        EXPECT_LT(c, 0x100) << "test text must stay within Latin-1";
        out.push_back(static_cast<char>(c));
    }
    return out;
#endif
}

// UTF-16 output is the bytes FF FE followed by each unit with its low byte first, with no
// terminator. For example, u'é' (0x00E9) becomes E9 00, and "\r\n" becomes 0D 00 0A 00.
std::string Encode(const UString& text, Encoding enc) {
    if (enc == Encoding::Ansi)
        return EncodeAnsi(text);
    std::string out = "\xFF\xFE";
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

// A parameterised fixture: each TEST_P runs once per Encoding. Every Write uses the same file name
// in one temporary folder, so a later Write replaces the earlier file.
class SettingsFile : public ::testing::TestWithParam<Encoding> {
  protected:
    // Writes the lines (joined by CR LF) in the encoding under test and
    // returns the file name.
    UString Write(const std::vector<UString>& lines) {
        UString text;
        for (const UString& l : lines)
            text += l + u"\r\n";
        // Binary mode keeps the CR LF pairs and the UTF-16 bytes exactly as encoded. The stream is
        // a temporary, so it is closed and flushed before the name is returned and read.
        std::ofstream(dir_.Path("ustawienia9687.qvn"), std::ios::binary)
            << Encode(text, GetParam());
        return dir_.File("ustawienia9687.qvn");
    }
    // A name in the same folder that no Write ever creates, for the missing-file case.
    UString Missing() const { return dir_.File("none.qvn"); }

    testsupport::TempDir dir_{"settings"};
};

TEST_P(SettingsFile, ReadsEveryKeyAndMakesTheLabel) {
    // Keys and values are trimmed of the spaces around them, as "MyAppVersion = 2.5.1 " shows. The
    // leading comment line and the blank line must not disturb reading.
    const UString file = Write({
        u"; written by the authoring tool",
        u"[define]",
        u"MyAppName=Programó Café",
        u"MyAppVersion = 2.5.1 ",
        u"MyAppPublisher=\"Quorvane Sp. z o.o.\"",
        u"MyAppExeName=prog.exe",
        u"AppPath=Program Files",
        u"AppAssocName=ProgCafe",
        u"ChangesAssociations=1",
        u"AllowTheApplicationToRun=0",
        u"DesktopShortcut=1",
        u"StartMenuShortcut=0",
        u"TaskbarShortcut=1",
        u"",
        u"[license file]",
        u"License_file=C:\\a=b\\licencja.txt",
        u"[image file]",
        u"Image_file='obraz.bmp'",
    });
    // The returned label is "Instalacja ", then the name, then the version in brackets. Here that
    // traces to "Instalacja Programó Café (2.5.1)".
    EXPECT_EQ(odczytaj_ustawienia(file), u"Instalacja Programó Café (2.5.1)");
    EXPECT_EQ(MyAppName, u"Programó Café");
    EXPECT_EQ(MyAppVersion, u"2.5.1");
    EXPECT_EQ(MyAppPublisher, u"Quorvane Sp. z o.o."); // surrounding quotes dropped
    EXPECT_EQ(MyAppExeName, u"prog.exe");
    EXPECT_EQ(AppPath, u"Program Files");
    EXPECT_EQ(AppAssocName, u"ProgCafe");
    // Flag keys become booleans: 1 reads true and 0 reads false.
    EXPECT_TRUE(ChangesAssociations);
    EXPECT_FALSE(AllowTheApplicationToRun);
    EXPECT_TRUE(DesktopShortcut);
    EXPECT_FALSE(StartMenuShortcut);
    EXPECT_TRUE(TaskbarShortcut);
    EXPECT_EQ(License_file, u"C:\\a=b\\licencja.txt"); // split at the first "="
    // Single quotes around a value are dropped just like the double quotes around the publisher.
    EXPECT_EQ(Image_file, u"obraz.bmp");
}

// The bytes given are what is read: the file of that name, which others may
// have rewritten since, is not opened.
TEST_P(SettingsFile, BytesGivenWinOverTheFileOfThatName) {
    // The file on disk names another folder and association. Only the bytes passed as the second
    // argument may reach the globals, and the name serves just as a label.
    const UString file = Write({u"[define]", u"AppPath=C:\\Elsewhere\\", u"AppAssocName=Other"});
    const std::string bytes = Encode(u"[define]\r\nMyAppName=Ours\r\nMyAppVersion=1\r\n"
                                     u"AppPath=C:\\Ours\\\r\nAppAssocName=Ours\r\n",
                                     GetParam());
    EXPECT_EQ(odczytaj_ustawienia(file, bytes), u"Instalacja Ours (1)");
    EXPECT_EQ(AppPath, u"C:\\Ours\\");
    EXPECT_EQ(AppAssocName, u"Ours");
}

// Only the define section is used, whatever its capitalisation. The same key under [Other] is
// ignored even though it comes first, and key names match however they are capitalised.
TEST_P(SettingsFile, SectionsAndKeysMatchWithoutRegardToCase) {
    const UString file = Write({
        u"[Other]",
        u"MyAppName=not this one",
        u"[DEFINE]",
        u"MYAPPNAME=Shouting",
        u"myappversion=1",
        u"appPATH=C:\\Apps\\X\\",
        u"DESKTOPSHORTCUT=1",
        u"[LICENSE FILE]",
        u"license_FILE=lic.txt",
    });
    EXPECT_EQ(odczytaj_ustawienia(file), u"Instalacja Shouting (1)");
    EXPECT_EQ(AppPath, u"C:\\Apps\\X\\");
    EXPECT_TRUE(DesktopShortcut);
    EXPECT_EQ(License_file, u"lic.txt");
}

// Each row rewrites the file with one DesktopShortcut value and reads it back. Per the rows, the
// value is read as an unsigned integer in decimal or hex (0x, 0X or $ prefix), after quotes and a
// leading + are removed. The flag is true only when that integer is exactly 1.
TEST_P(SettingsFile, FlagsAreTrueOnlyForTheNumberOne) {
    const struct {
        const char16_t* text;
        bool flag;
    } rows[] = {
        {u"1", true},           {u"01", true},    {u"0x1", true},  {u"0X01", true},
        {u"$1", true},          {u"\"1\"", true}, {u"+1", true},   {u"yes", false},
        {u"true", false},       {u"2", false},    {u"-1", false},  {u"", false},
        {u"0x", false},         {u"$", false},    {u"1.0", false}, {u"0x1g", false},
        {u"4294967297", false},
    };
    for (const auto& row : rows) {
        const UString file = Write({u"[define]", u"DesktopShortcut=" + UString(row.text)});
        odczytaj_ustawienia(file);
        // The failure message names the row's text, since every row shares one test.
        EXPECT_EQ(DesktopShortcut, row.flag) << ToUtf8(row.text);
    }
}

// A 3000-character value is cut to its first 2047 characters, and one of exactly 2047 is kept
// whole. Cutting happens in the reader, not at the last character of the buffer.
TEST_P(SettingsFile, LongValuesAreCutTo2047Characters) {
    const UString longName(3000, u'n');
    const UString exact(2047, u'e');
    const UString file = Write({u"[define]", u"MyAppName=" + longName, u"MyAppExeName=" + exact});
    odczytaj_ustawienia(file);
    EXPECT_EQ(MyAppName, longName.substr(0, 2047));
    EXPECT_EQ(MyAppExeName, exact);
}

TEST_P(SettingsFile, MissingKeysReadAsEmptyOrZero) {
    // A full file first, so that stale values would show.
    odczytaj_ustawienia(Write({u"[define]", u"MyAppName=A", u"MyAppVersion=1", u"AppPath=C:\\A\\",
                               u"AppAssocName=A", u"DesktopShortcut=1", u"StartMenuShortcut=1",
                               u"[image file]", u"Image_file=a.png"}));
    // The second file sets only MyAppName. Every other global must therefore be reset rather than
    // keep the first file's value, and the empty version shows as "()" in the label.
    EXPECT_EQ(odczytaj_ustawienia(Write({u"[define]", u"MyAppName=Only"})), u"Instalacja Only ()");
    EXPECT_EQ(MyAppVersion, u"");
    EXPECT_EQ(AppPath, u"");
    EXPECT_EQ(AppAssocName, u"");
    EXPECT_FALSE(DesktopShortcut);
    EXPECT_FALSE(StartMenuShortcut);
    EXPECT_EQ(Image_file, u"");

    // A file that does not exist reads as entirely empty. The label then has two spaces between
    // the word and the empty brackets.
    EXPECT_EQ(odczytaj_ustawienia(Missing()), u"Instalacja  ()");
    EXPECT_EQ(MyAppName, u"");
}

// Runs every TEST_P of SettingsFile for both encodings. The lambda names each instance "Ansi" or
// "Utf16WithBom" in test output.
INSTANTIATE_TEST_SUITE_P(Encodings, SettingsFile,
                         ::testing::Values(Encoding::Utf16WithBom, Encoding::Ansi),
                         [](const auto& info) {
                             return info.param == Encoding::Ansi ? "Ansi" : "Utf16WithBom";
                         });

// InstallSettingsPresent needs both AppPath and AppAssocName non-empty, as the four rows cover.
// The globals are set directly, without reading any file.
TEST(Settings, InstallationNeedsAFolderAndAName) {
    const struct {
        const char16_t* path;
        const char16_t* assoc;
        bool present;
    } rows[] = {
        {u"C:\\Program Files\\X\\", u"X", true},
        {u"", u"X", false},
        {u"C:\\Program Files\\X\\", u"", false},
        {u"", u"", false},
    };
    for (const auto& row : rows) {
        AppPath = row.path;
        AppAssocName = row.assoc;
        MyAppName.clear(); // a missing product name alone does not stop the installation
        EXPECT_EQ(InstallSettingsPresent(), row.present)
            << ToUtf8(row.path) << "|" << ToUtf8(row.assoc);
    }
}

} // namespace
