#include "window_library.h"

#include <dlfcn.h>

namespace quorix::host {

WindowEntryPoint LoadWindowLibrary(const std::filesystem::path& path, std::string* error) {
    // Bound at once, so a library that does not fit this program fails
    // here, with the loader's reason, rather than at a later call.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        if (error) {
            const char* reason = ::dlerror();
            *error = reason ? reason : "cannot load " + path.string();
        }
        return nullptr;
    }
    void* entry = ::dlsym(library, kWindowEntryPointName);
    if (entry == nullptr) {
        if (error) *error = path.string() + " has no entry point";
        return nullptr;
    }
    return reinterpret_cast<WindowEntryPoint>(entry);
}

}  // namespace quorix::host
