#pragma once
// Where the programs take their DLLs from. Both run elevated, often started
// from a Downloads folder that holds whatever a browser saved there, so no
// DLL may come from the program's own folder or the current one. DLLs
// outside the import table are loaded here, and their functions looked up
// here too.
namespace qv {

// Limits every later DLL search of the process (its own loads, delay loads
// and the loads system DLLs make on its behalf) to System32. The first call
// of each program, before anything can load a DLL.
void RestrictDllSearchToSystem32();

// Loads a system DLL (a bare file name) from System32 and nowhere else;
// the module handle, or null with the system's error left for GetLastError.
// The DLL stays loaded for the life of the process.
void* LoadSystemLibrary(const wchar_t* name);

// The function Module (an HMODULE: LoadSystemLibrary's, or a module the
// process has loaded anyway) exports as Name, or null with the system's
// error left for GetLastError.
void* ExportAddress(void* module, const char* name);

// ExportAddress as the function pointer type F the caller declares, such as
// decltype(&::WinHttpOpen): the one place such an address changes its type.
template <class F> F ExportOf(void* module, const char* name) {
    return reinterpret_cast<F>(ExportAddress(module, name));
}

// Sets Fn to Module's export Name (null when there is none), for filling a
// table of the functions a DLL loaded at run time provides; false when it
// is missing.
template <class F> bool Bind(void* module, const char* name, F& fn) {
    fn = ExportOf<F>(module, name);
    return fn != nullptr;
}

} // namespace qv
