#pragma once
// Private to the UI kit: what its sources share and its headers do not show.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

class UIView;

// The constraint pass of a view's layout: places the subviews that constraints concern.
void zdApplyConstraintsToSubviews(UIView& container);
// The bottom constraint gap between a subview and its container (0 when none).
float zdBottomGap(const UIView& container, const UIView& subview);

// Whether an animation block is running (its property changes are recorded).
bool zdRecordingAnimation();

#include "graphics/CGGeometry.h"
enum class UIViewContentMode;

// Where content of a size goes in a rectangle for a content mode.
CGRect zdContentRect(CGSize content, CGRect bounds, UIViewContentMode mode);
// Box-blurs premultiplied ARGB words in place, `passes` times across then down, each channel on its own: a
// pixel becomes the rounded mean of the `radius` pixels on either side and itself, the end pixels standing
// for those past the edge.
void zdBoxBlur(std::uint32_t* pixels, int width, int height, std::ptrdiff_t stride, int radius, int passes);
// Whole points upward (the platform rounds measured text sizes so).
inline CGFloat zdCeil(CGFloat v) { return static_cast<CGFloat>(std::ceil(double(v) - 1e-4)); }

#include <optional>
#include <vector>

#include "foundation/NSIndexPath.h"

// A batch of list changes: deletions and reloads in the old indexes, insertions in the new ones.
struct ZDListUpdate {
    std::vector<NSInteger> deletedSections, insertedSections, reloadedSections;
    std::vector<NSIndexPath> deletedRows, insertedRows, reloadedRows;
    bool empty() const {
        return deletedSections.empty() && insertedSections.empty() && reloadedSections.empty() &&
               deletedRows.empty() && insertedRows.empty() && reloadedRows.empty();
    }
};

// Where the old rows went: each old section's new index (-1 when deleted), each old row's new row (-1 when
// deleted), and whether an old row is to be asked for again (reloaded).
struct ZDListMapping {
    std::vector<NSInteger> sectionMap;
    std::vector<std::vector<NSInteger>> rowMap;
    std::vector<std::vector<bool>> reloaded;
    std::optional<NSIndexPath> map(const NSIndexPath& old) const;
    bool isReloaded(const NSIndexPath& old) const;
};

// Checks the batch against the counts before and after (as the data source now answers them) and maps the
// old rows. Throws NSException (NSInternalInconsistencyException) naming the section whose count does not
// add up, or an index out of range.
ZDListMapping zdMapListUpdate(const std::vector<NSInteger>& oldCounts, const std::vector<NSInteger>& newCounts,
                              const ZDListUpdate& update, const char* rowWord);

#include <algorithm>
#include <string>
#include <string_view>

#include "graphics/NSAttributedString.h"

// The text attributes' names as keys of an attribute dictionary.
inline const std::string kFont(NSFontAttributeName);
inline const std::string kColor(NSForegroundColorAttributeName);
inline const std::string kStyle(NSParagraphStyleAttributeName);

// The attribute of that name when it holds an object of type T, else null.
template <class T>
std::shared_ptr<T> zdAttribute(const std::optional<NSAttributes>& attributes, std::string_view name) {
    if (!attributes) return nullptr;
    auto it = attributes->find(name);
    return it == attributes->end() ? nullptr : it->second.objectAs<T>();
}

// Whether the list holds the object.
template <class T>
bool zdContains(const std::vector<std::shared_ptr<T>>& list, const std::shared_ptr<T>& object) {
    return std::find(list.begin(), list.end(), object) != list.end();
}

// Shows the labels and image views below the view highlighted or not, as a cell's content follows the cell.
void zdSetHighlightedInTree(UIView& view, bool highlighted);
