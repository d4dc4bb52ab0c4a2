#pragma once
// A shared library opened while the program runs rather than at its start: the libraries of what the first
// screen does not use (a camera, a microphone, a phone number's rules, the window of a desktop) are opened when
// they are first needed, so that starting the program does not map and relocate them.
#include <initializer_list>
#include <memory>
#include <string>

class SharedLibrary {
public:
    // The first of the names (file names looked up as the dynamic loader does, or paths) that opens, with its
    // symbols bound at once and kept to itself; nullptr when none does, with the loader's reason in *error.
    static std::shared_ptr<SharedLibrary> open(std::initializer_list<const char*> names, std::string* error = nullptr);
    // One of the program's own modules, in the main bundle's library folder (lib/).
    static std::shared_ptr<SharedLibrary> openModule(const std::string& fileName, std::string* error = nullptr);
    // Where the program's own modules lie.
    static std::string moduleFolder();
    // The table of functions that one of the program's own modules offers through its entry (a function
    // `const Module* entry()`), when the module opens and the table has the version the program was built
    // with (its `version` member); the module then stays open to the end of the process. nullptr otherwise,
    // with the reason in *error.
    template <class Module>
    static const Module* openModuleEntry(const std::string& fileName, const char* entry, int version,
                                         std::string* error = nullptr) {
        auto library = openModule(fileName, error);
        if (!library) return nullptr;
        const Module* (*function)() = nullptr;
        const Module* module = library->bind(function, entry) ? function() : nullptr;
        if (!module || module->version != version) {
            if (error) *error = library->name() + " is not this program's module (no " + entry + " of its version)";
            return nullptr;
        }
        keepToTheEnd(std::move(library));
        return module;
    }

    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    const std::string& name() const { return name_; }
    // The address of a symbol, nullptr when the library has none by that name.
    void* symbol(const char* name) const;
    // Sets *function to the function of that name; false (and *function null) when there is none.
    template <class Function>
    bool bind(Function*& function, const char* name) const {
        function = reinterpret_cast<Function*>(symbol(name));
        return function != nullptr;
    }

private:
    static void keepToTheEnd(std::shared_ptr<SharedLibrary> library);
    SharedLibrary(void* handle, std::string name) : handle_(handle), name_(std::move(name)) {}
    void* handle_;
    std::string name_;
};
