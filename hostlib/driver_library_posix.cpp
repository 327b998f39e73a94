/*
 * Loads the driver with dlopen, resolving all symbols at once (RTLD_NOW) and keeping them out of
 * the global scope (RTLD_LOCAL), then looks up KelMain. The module stays loaded until the
 * DriverLibrary is destroyed. DefaultPath reads /proc/self/exe to find the executable's directory.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include "hostlib/driver_library.h"

namespace hostside {

std::unique_ptr<DriverLibrary> DriverLibrary::Load(const std::string& path, std::string* error) {
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    *error = dlerror();
    return nullptr;
  }
  auto kelMain = reinterpret_cast<KelMainFunction>(dlsym(module, "KelMain"));
  if (kelMain == nullptr) {
    *error = path + " has no KelMain";
    dlclose(module);
    return nullptr;
  }
  return std::unique_ptr<DriverLibrary>(new DriverLibrary(module, kelMain));
}

std::string DriverLibrary::DefaultPath() {
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  // When the link cannot be read, the bare file name leaves dlopen to search its usual library
  // paths.
  if (length <= 0) return "libtorva.so";
  std::string directory(self, static_cast<std::size_t>(length));
  return directory.substr(0, directory.rfind('/') + 1) + "libtorva.so";
}

DriverLibrary::~DriverLibrary() { dlclose(module_); }

}  // namespace hostside
