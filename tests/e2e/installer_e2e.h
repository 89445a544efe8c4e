#pragma once
// What the end-to-end runs of the installer share: the folders of the
// prefix it touches, building an installer (stub + archive), running it to
// its end, and checking what one installation of the payloads left.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <string>
#include <vector>

namespace e2e {

std::wstring SpecialFolder(REFKNOWNFOLDERID id);
// %APPDATA%\Quorvane\Setup3 zip\, with its trailing backslash.
std::wstring StagingFolder();
// Makes the staging folder (and its parent) when they are not there.
void MakeStagingFolder();
// The payloads the build made (run1, run2, run3 and their archives).
std::wstring Payloads();
// "Program Files" in the settings: the installer of this build on 64-bit
// Windows. The shipped 32-bit installer is given the folder for 32-bit
// programs, whatever view of the shell's folders the test itself has.
std::wstring ProgramFolder();
std::wstring StartMenuGroup();

bool Exists(const std::wstring& path);
bool KeyHasValue(const std::wstring& key, const wchar_t* value, REGSAM view = KEY_WOW64_64KEY);
// Every file below Root, as sorted paths relative to it.
void ListFiles(const std::wstring& root, const std::wstring& rel, std::vector<std::wstring>& out);

// Copies the stub and appends the archive: what the authoring tool does.
std::wstring MakeInstaller(const std::wstring& folder, const std::vector<unsigned char>& zip,
                           const std::wstring& name = L"setup.exe");
// Runs an installer to its end; any box it shows fails the test with its text.
void RunInstaller(const std::wstring& exe, const std::wstring& dir);

// A shell link to Target, as the installer makes them.
void ExpectLink(const std::wstring& link, const std::wstring& target);
// The installation folder holds exactly the payload's files, with their
// bytes, the time the archive gives them (June 2021, 12:34, the given day and
// second) and read-only only where the payload has it.
void ExpectInstalledLike(const std::wstring& payload, WORD day, WORD second);

} // namespace e2e
