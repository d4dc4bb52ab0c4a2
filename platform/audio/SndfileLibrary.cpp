/*
 * Keeps one table of libsndfile functions for the process; sndfileLibrary gets it from there, and
 * the test function reopens that same table under other names.
 */
#include "audio/SndfileLibrary.h"

#include "foundation/LibraryTable.h"

namespace {

bool bind(const SharedLibrary& library, SndfileLibrary& table, std::string* error) {
    // Uses the list that also declares the table's members, so the two stay in step.
    return ZD_BIND_FUNCTIONS(ZD_SNDFILE_FUNCTIONS, library, table, error);
}

LibraryTable<SndfileLibrary>& sndfileTable() {
    static auto* t = new LibraryTable<SndfileLibrary>(  // never freed: sources may be read during exit
        "No sound files: libsndfile cannot be opened; recordings cannot be read", {"libsndfile.so.1"}, bind);
    return *t;
}

}  // namespace

const SndfileLibrary* sndfileLibrary() { return sndfileTable().get(); }

void reopenSndfileLibraryForTesting(std::initializer_list<const char*> names) { sndfileTable().reopenForTesting(names); }
