// What a connection holds for its client: in memory within a budget, then in a file within a disk budget;
// heads in memory whatever the budgets hold; what is read once gives its room back.
#include <gtest/gtest.h>

#include <string>

#include "Spool.h"
#include "testing/TestSupport.h"

namespace zdtest {
namespace {

std::string heldBytes(const backend::Spool& spool, std::uint64_t from = 0) {
    std::string bytes(static_cast<std::size_t>(spool.size() - from), '\0');
    bytes.resize(spool.copy(from, bytes.data(), bytes.size()));
    return bytes;
}

TEST(SpoolTest, AHeadStaysInMemoryAfterBytesOnAFullDisk) {
    // 4 bytes of memory, 4 of disk.
    backend::Spool::Budget budget(4, makeTempFolder("spool"), 4);
    backend::Spool spool(budget);
    ASSERT_TRUE(spool.append("abcdefgh"));
    EXPECT_FALSE(spool.append("i"));
    // What the file held comes back to memory before the head, which is kept past both budgets.
    ASSERT_TRUE(spool.appendInMemory("HEAD"));
    EXPECT_EQ(heldBytes(spool), "abcdefghHEAD");
    // Its file is gone: another spool has the disk budget whole, and no memory.
    backend::Spool other(budget);
    EXPECT_TRUE(other.append("wxyz"));
    EXPECT_FALSE(other.append("1"));
    // Forgotten, the memory goes back.
    spool.drop(spool.size());
    EXPECT_EQ(budget.used(), 0u);
}

TEST(SpoolTest, BytesReadOnceGiveTheirRoomBackAndKeepTheirOffsets) {
    constexpr std::size_t kMiB = 1024 * 1024;
    // No memory: everything goes to the file, which may hold 3 MiB.
    backend::Spool::Budget budget(0, makeTempFolder("spool"), 3 * kMiB);
    backend::Spool spool(budget);
    std::string bytes;
    for (std::size_t i = 0; i < 3 * kMiB; ++i) bytes += static_cast<char>('a' + i % 23);
    ASSERT_TRUE(spool.append(bytes));
    EXPECT_FALSE(spool.append("more"));

    // Read past its first 2 MiB: those need no room any more, and the rest is where it was.
    spool.release(2 * kMiB + 10);
    EXPECT_EQ(spool.size(), 3 * kMiB);
    EXPECT_EQ(heldBytes(spool, 2 * kMiB + 10), bytes.substr(2 * kMiB + 10));
    std::string before(4, '\0');
    EXPECT_EQ(spool.copy(2 * kMiB, before.data(), before.size()), 0u);
    ASSERT_TRUE(spool.append(std::string(kMiB + kMiB / 2, 'z')));

    // Forgetting what was read makes the next byte the first.
    spool.drop(2 * kMiB + 10);
    EXPECT_EQ(heldBytes(spool).substr(0, 16), bytes.substr(2 * kMiB + 10, 16));
}

}  // namespace
}  // namespace zdtest
