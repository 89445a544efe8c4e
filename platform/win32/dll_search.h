#pragma once
// Where the programs take their DLLs from. Both run elevated, often started
// from a Downloads folder that holds whatever a browser saved there, so no
// DLL may come from the program's own folder or the current one.
namespace qv {

// Limits every later DLL search of the process (its own loads, delay loads
// and the loads system DLLs make on its behalf) to System32. The first call
// of each program, before anything can load a DLL.
void RestrictDllSearchToSystem32();

// Loads a system DLL (a bare file name) from System32 and nowhere else;
// the module handle, or null with the system's error left for GetLastError.
// The DLL stays loaded for the life of the process.
void* LoadSystemLibrary(const wchar_t* name);

} // namespace qv
