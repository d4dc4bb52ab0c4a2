#pragma once
// The application's texts of one language: every entry of every string table (.strings) of the bundle's
// folder for it, read as one table. A table that does not read fails the calling test.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/NSBundle.h"
#include "foundation/NSStringsTable.h"

namespace zdtest {

inline NSStringsTable bundleStringTables(const std::string& language) {
    NSStringsTable texts;
    auto folder = NSBundle::mainBundle()->localizedBundle(language);
    if (!folder) return texts;
    for (const auto& file : std::filesystem::directory_iterator(folder->bundlePath())) {
        if (file.path().extension() != ".strings") continue;
        auto table = NSStringsTableAtPath(file.path().string());
        EXPECT_TRUE(table) << file.path();
        if (table) texts.insert(table->begin(), table->end());
    }
    return texts;
}

}  // namespace zdtest
