#include "foundation/SharedLibrary.h"

#include <dlfcn.h>

#include <mutex>
#include <vector>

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

void SharedLibrary::keepToTheEnd(std::shared_ptr<SharedLibrary> library) {
    static std::mutex mutex;
    static auto* kept = new std::vector<std::shared_ptr<SharedLibrary>>;  // never freed: their code may run at exit
    std::lock_guard lock(mutex);
    kept->push_back(std::move(library));
}

SharedLibrary::~SharedLibrary() {
    if (handle_) ::dlclose(handle_);
}

void* SharedLibrary::symbol(const char* name) const {
    ::dlerror();
    return ::dlsym(handle_, name);
}

#if defined(ZD_ADDRESS_SANITIZER)
// The address sanitizer's runtime of this compiler misreads the thread-local storage of libraries opened at run
// time under this C library: the leak check at exit then crashes in it. Programs that can open libraries keep
// the sanitizer from following that storage; the libraries whose objects it holds keep them to the end anyway.
extern "C" __attribute__((used)) const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif
