// Batch updates of tables and collections: checking a batch against the counts and mapping old rows.
#include <algorithm>
#include <set>
#include <string>

#include "foundation/NSException.h"
#include "uikit/UIKitInternal.h"

// Answers nothing for a path out of range, a deleted row or a row in a deleted section. A reloaded
// row still maps as long as it has a place in the new list.
std::optional<NSIndexPath> ZDListMapping::map(const NSIndexPath& old) const {
    if (old.section < 0 || old.section >= NSInteger(sectionMap.size())) return std::nullopt;
    NSInteger s = sectionMap[static_cast<std::size_t>(old.section)];
    if (s < 0) return std::nullopt;
    const auto& rows = rowMap[static_cast<std::size_t>(old.section)];
    if (old.row < 0 || old.row >= NSInteger(rows.size())) return std::nullopt;
    NSInteger r = rows[static_cast<std::size_t>(old.row)];
    if (r < 0) return std::nullopt;
    return NSIndexPath{s, r};
}

// Asked with the old path, like map. Deleted rows answer false even if the batch also reloads
// them, because the flag is set only for rows that survive.
bool ZDListMapping::isReloaded(const NSIndexPath& old) const {
    if (old.section < 0 || old.section >= NSInteger(reloaded.size())) return false;
    const auto& rows = reloaded[static_cast<std::size_t>(old.section)];
    return old.row >= 0 && old.row < NSInteger(rows.size()) && rows[static_cast<std::size_t>(old.row)];
}

namespace {
// Must not return: the code after each check indexes with the values just checked.
[[noreturn]] void fail(const std::string& why) {
    NSException::raise(NSInternalInconsistencyException, "Invalid update: " + why);
}
}  // namespace

// Builds the new order as a list, first of sections and then of the rows in each surviving
// section: the survivors in their old order, with -1 put in at each inserted index. An element's
// position in the list is its new index, which is then written back under its old one. Sections
// come first because the rows need the new section index to find their insertions and their
// expected count. The result is built locally, so a failed check leaves the caller's data as it
// was.
ZDListMapping zdMapListUpdate(const std::vector<NSInteger>& oldCounts, const std::vector<NSInteger>& newCounts,
                              const ZDListUpdate& u, const char* rowWord) {
    const NSInteger oldSections = NSInteger(oldCounts.size()), newSections = NSInteger(newCounts.size());
    // Sets make an index named twice count once in the sums below, and they are walked in
    // ascending order, which the insertions rely on.
    std::set<NSInteger> deletedS(u.deletedSections.begin(), u.deletedSections.end());
    std::set<NSInteger> reloadedS(u.reloadedSections.begin(), u.reloadedSections.end());
    std::set<NSInteger> insertedS(u.insertedSections.begin(), u.insertedSections.end());
    for (NSInteger s : deletedS)
        if (s < 0 || s >= oldSections) fail("attempt to delete section " + std::to_string(s) + ", but there are only " + std::to_string(oldSections) + " sections before the update");
    for (NSInteger s : reloadedS)
        if (s < 0 || s >= oldSections) fail("attempt to reload section " + std::to_string(s) + ", but there are only " + std::to_string(oldSections) + " sections before the update");
    for (NSInteger s : insertedS)
        if (s < 0 || s >= newSections) fail("attempt to insert section " + std::to_string(s) + ", but there are only " + std::to_string(newSections) + " sections after the update");
    // Reloads do not enter the sum, as they leave the number of sections alone.
    if (oldSections - NSInteger(deletedS.size()) + NSInteger(insertedS.size()) != newSections)
        fail("invalid number of sections. The number of sections contained in the list after the update (" +
             std::to_string(newSections) + ") must be equal to the number of sections contained in the list before the update (" +
             std::to_string(oldSections) + "), plus or minus the number of sections inserted or deleted (" +
             std::to_string(insertedS.size()) + " inserted, " + std::to_string(deletedS.size()) + " deleted).");

    ZDListMapping m;
    m.sectionMap.assign(oldCounts.size(), -1);
    m.rowMap.resize(oldCounts.size());
    m.reloaded.resize(oldCounts.size());
    // Surviving old sections in order, with the inserted ones put in at their new indexes.
    std::vector<NSInteger> order;  // old section id, or -1 for an inserted one
    for (NSInteger s = 0; s < oldSections; ++s)
        if (!deletedS.count(s)) order.push_back(s);
    // Ascending order makes each position final, since later insertions land further right. With
    // old sections 0, 1, 2, where 1 is deleted and 0 and 2 are inserted, the list goes from [0, 2]
    // to [-1, 0, 2] to [-1, 0, -1, 2], so old 0 maps to 1 and old 2 to 3.
    for (NSInteger s : insertedS) order.insert(order.begin() + std::min<std::ptrdiff_t>(s, std::ptrdiff_t(order.size())), -1);
    for (std::size_t i = 0; i < order.size(); ++i)
        if (order[i] >= 0) m.sectionMap[static_cast<std::size_t>(order[i])] = NSInteger(i);

    for (NSInteger s = 0; s < oldSections; ++s) {
        auto& rows = m.rowMap[static_cast<std::size_t>(s)];
        auto& reload = m.reloaded[static_cast<std::size_t>(s)];
        NSInteger count = oldCounts[static_cast<std::size_t>(s)];
        rows.assign(static_cast<std::size_t>(std::max<NSInteger>(count, 0)), -1);
        reload.assign(rows.size(), false);
        NSInteger ns = m.sectionMap[static_cast<std::size_t>(s)];
        // The rows of a deleted section stay at -1, and row changes named for it are not looked
        // at.
        if (ns < 0) continue;
        if (reloadedS.count(s)) {
            // A reloaded section is asked for again whole.
            NSInteger n = std::min(count, newCounts[static_cast<std::size_t>(ns)]);
            // Rows keep their index as far as both counts reach, and the section's row changes and
            // count check are skipped, so its count may change freely. Going from 5 rows to 3 maps
            // rows 0 to 2 and leaves 3 and 4 at -1.
            for (NSInteger r = 0; r < n; ++r) {
                rows[static_cast<std::size_t>(r)] = r;
                reload[static_cast<std::size_t>(r)] = true;
            }
            continue;
        }
        std::set<NSInteger> deleted, inserted, reloadedRows;
        for (auto& p : u.deletedRows)
            if (p.section == s) {
                if (p.row < 0 || p.row >= count)
                    fail("attempt to delete " + std::string(rowWord) + " " + std::to_string(p.row) + " from section " + std::to_string(s) + " which only contains " + std::to_string(count) + " " + rowWord + "s before the update");
                deleted.insert(p.row);
            }
        for (auto& p : u.reloadedRows)
            if (p.section == s) {
                if (p.row < 0 || p.row >= count)
                    fail("attempt to reload " + std::string(rowWord) + " " + std::to_string(p.row) + " from section " + std::to_string(s) + " which only contains " + std::to_string(count) + " " + rowWord + "s before the update");
                reloadedRows.insert(p.row);
            }
        // Insertions are matched by the new section index, whereas deletions and reloads above use
        // the old one.
        for (auto& p : u.insertedRows)
            if (p.section == ns) inserted.insert(p.row);
        std::vector<NSInteger> list;  // old row, or -1 for an inserted one
        for (NSInteger r = 0; r < count; ++r)
            if (!deleted.count(r)) list.push_back(r);
        for (NSInteger r : inserted) {
            // Checked against the list as grown so far, where an index equal to its size appends.
            // With two surviving rows, inserting 2 and 3 together passes, but 3 alone fails.
            if (r < 0 || r > NSInteger(list.size()))
                fail("attempt to insert " + std::string(rowWord) + " " + std::to_string(r) + " into section " + std::to_string(ns) + ", but there are only " + std::to_string(list.size()) + " " + rowWord + "s in section " + std::to_string(ns) + " after the update");
            list.insert(list.begin() + r, -1);
        }
        NSInteger expected = newCounts[static_cast<std::size_t>(ns)];
        // The list now holds the old rows less the deleted plus the inserted: 5 rows with 2
        // deleted and 1 inserted must match a new count of 4.
        if (NSInteger(list.size()) != expected)
            fail("invalid number of " + std::string(rowWord) + "s in section " + std::to_string(ns) + ". The number of " + rowWord +
                 "s contained in an existing section after the update (" + std::to_string(expected) +
                 ") must be equal to the number of " + rowWord + "s contained in that section before the update (" +
                 std::to_string(count) + "), plus or minus the number of " + rowWord + "s inserted or deleted from that section (" +
                 std::to_string(inserted.size()) + " inserted, " + std::to_string(deleted.size()) + " deleted).");
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i] < 0) continue;
            // Turns the list round, from new position to old row into old row to new position;
            // rows missing from it keep the -1 set above.
            rows[static_cast<std::size_t>(list[i])] = NSInteger(i);
            if (reloadedRows.count(list[i])) reload[static_cast<std::size_t>(list[i])] = true;
        }
    }
    return m;
}
