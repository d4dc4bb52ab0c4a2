#pragma once
// Inside the audio layer: libsndfile, opened when the first sound file is read or written rather than at the
// program's start. Included only by the sources that read or write sound files.
#include <sndfile.h>

#include <initializer_list>

#define ZD_SNDFILE_FUNCTIONS(X) X(sf_open) X(sf_close) X(sf_strerror) X(sf_readf_short) X(sf_writef_short)

// The functions of libsndfile the audio layer calls, bound by name.
struct SndfileLibrary {
#define ZD_SNDFILE_MEMBER(fn) decltype(&::fn) fn = nullptr;
    ZD_SNDFILE_FUNCTIONS(ZD_SNDFILE_MEMBER)
#undef ZD_SNDFILE_MEMBER
};

// The process's libsndfile, opened at the first call (later calls wait for that one); nullptr when it cannot be
// opened, which is logged once: sound files then cannot be read or written.
const SndfileLibrary* sndfileLibrary();

// For tests: the library names the next open tries (the usual one when empty), forgetting the library opened
// so far. Only while no sound file is open.
void reopenSndfileLibraryForTesting(std::initializer_list<const char*> names = {});
