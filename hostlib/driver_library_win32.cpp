/*
 * Loads the driver with LoadLibraryA and resolves KelMain through GetProcAddress, freeing the
 * module again when KelMain is missing. The DriverLibrary owns the module until its destructor
 * frees it, and DefaultPath puts torva.dll beside the executable.
 */
#include <windows.h>

#include "hostlib/driver_library.h"

namespace hostside {

std::unique_ptr<DriverLibrary> DriverLibrary::Load(const std::string& path, std::string* error) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    *error = "Windows error " + std::to_string(GetLastError()) + " loading " + path;
    return nullptr;
  }
  auto kelMain = reinterpret_cast<KelMainFunction>(
      reinterpret_cast<void*>(GetProcAddress(module, "KelMain")));
  if (kelMain == nullptr) {
    *error = path + " has no KelMain";
    FreeLibrary(module);
    return nullptr;
  }
  return std::unique_ptr<DriverLibrary>(new DriverLibrary(module, kelMain));
}

std::string DriverLibrary::DefaultPath() {
  char self[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
  // A length equal to MAX_PATH means the path was cut short, so the bare name is used instead.
  if (length == 0 || length == MAX_PATH) return "torva.dll";
  std::string directory(self, length);
  return directory.substr(0, directory.find_last_of("\\/") + 1) + "torva.dll";
}

DriverLibrary::~DriverLibrary() { FreeLibrary(static_cast<HMODULE>(module_)); }

}  // namespace hostside
