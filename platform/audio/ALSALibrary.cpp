/*
 * Keeps the process's one table of libasound functions: bind() fills it from the macro list, and
 * both alsaLibrary() and the reopening for tests work on the same static table.
 */
#include "audio/ALSALibrary.h"

#include "foundation/LibraryTable.h"

namespace {

bool bind(const SharedLibrary& library, ALSALibrary& table, std::string* error) {
    return ZD_BIND_FUNCTIONS(ZD_ALSA_FUNCTIONS, library, table, error);
}

LibraryTable<ALSALibrary>& table() {
    // Never freed: the input/output thread may still read during exit.
    static auto* t = new LibraryTable<ALSALibrary>(
        "No sound input: libasound cannot be opened; the capture device counts as missing", {"libasound.so.2"}, bind);
    return *t;
}

}  // namespace

const ALSALibrary* alsaLibrary() { return table().get(); }

void reopenALSALibraryForTesting(std::initializer_list<const char*> names) { table().reopenForTesting(names); }
