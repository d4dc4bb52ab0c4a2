#include "foundation/SharedLibrary.h"

#include <dlfcn.h>

#include "foundation/NSBundle.h"

std::shared_ptr<SharedLibrary> SharedLibrary::open(std::initializer_list<const char*> names, std::string* error) {
    std::string reasons;
    for (const char* name : names) {
        // Bound at once: a missing function shows here, not as a crash at its first call.
        if (void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL))
            return std::shared_ptr<SharedLibrary>(new SharedLibrary(handle, name));
        const char* reason = ::dlerror();
        if (!reasons.empty()) reasons += "; ";
        reasons += reason ? reason : std::string(name) + " does not open";
    }
    if (error) *error = names.size() ? reasons : "no library named";
    return nullptr;
}

std::string SharedLibrary::moduleFolder() { return NSBundle::mainBundle()->bundlePath() + "/lib"; }

std::shared_ptr<SharedLibrary> SharedLibrary::openModule(const std::string& fileName, std::string* error) {
    const std::string path = moduleFolder() + "/" + fileName;
    return open({path.c_str()}, error);
}

SharedLibrary::~SharedLibrary() {
    if (handle_) ::dlclose(handle_);
}

void* SharedLibrary::symbol(const char* name) const {
    ::dlerror();
    return ::dlsym(handle_, name);
}
