/*
 * Keeps text as UTF-16 units beside a list of runs, each a length and a dictionary, with no stored
 * positions: lookups and walks find where a run starts by adding up the lengths before it. Edits
 * over part of the text cut runs at both ends of the range, change or swap whole runs, then join
 * neighbours that have become alike. Substrings and ranged edits check their range before touching
 * anything, while lookups and enumerations outside the text answer empty or call nothing.
 */
#include "graphics/NSAttributedString.h"

#include <algorithm>
#include <stdexcept>

#include "foundation/UTF16.h"

namespace {

// Adds a run at the end of a run list, merged into the last one when their attributes are alike.
template <typename R>
void appendRun(std::vector<R>& runs, R run) {
    // Dropping empty runs here keeps them out of every list built through this helper.
    if (run.length == 0) return;
    if (!runs.empty() && runs.back().attributes == run.attributes)
        runs.back().length += run.length;
    else
        runs.push_back(std::move(run));
}

}  // namespace

NSAttributedString::NSAttributedString(std::string_view text, const NSAttributes& attributes)
    : text_(UTF16::fromUTF8(text)) {
    // Empty text gets no run, so the attributes given with it are not kept.
    if (!text_.empty()) runs_.push_back({text_.size(), attributes});
}

NSAttributedString::NSAttributedString(const NSAttributedString& other)
    : NSObject(), text_(other.text_), runs_(other.runs_) {}

std::string NSAttributedString::string() const { return UTF16::toUTF8(text_); }

// Restores the rule that neighbours differ: lengths 2 and 3 with equal attributes followed by a
// different 1 become 5 and 1. isEqual relies on this, as it compares run by run.
void NSAttributedString::normalize() {
    std::vector<Run> out;
    for (auto& r : runs_) appendRun(out, std::move(r));
    runs_ = std::move(out);
}

// With runs of 3 and 4, index 3 gives run 1 starting at 3, since a boundary belongs to the later
// run. Index 7 or more gives the run count, with the start set to the total length.
std::size_t NSAttributedString::runAt(NSUInteger index, NSUInteger* runStart) const {
    NSUInteger start = 0;
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        if (index < start + runs_[i].length) {
            if (runStart) *runStart = start;
            return i;
        }
        start += runs_[i].length;
    }
    if (runStart) *runStart = start;
    return runs_.size();
}

// Cutting a run of 5 at its offset 2 leaves runs of 2 and 3 with equal attributes, so callers must
// normalize afterwards.
void NSAttributedString::splitAt(NSUInteger index) {
    if (index == 0 || index >= text_.size()) return;
    NSUInteger start = 0;
    std::size_t i = runAt(index, &start);
    // Already a boundary: cutting here would leave a run of length zero.
    if (i >= runs_.size() || start == index) return;
    // Built before the run is shortened, because its length comes from the old one.
    Run tail{runs_[i].length - (index - start), runs_[i].attributes};
    runs_[i].length = index - start;
    runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(tail));
}

NSAttributes NSAttributedString::attributesAtIndex(NSUInteger index, NSRange* effectiveRange) const {
    if (index >= text_.size()) {
        if (effectiveRange) *effectiveRange = {NSNotFound, 0};
        return {};
    }
    NSUInteger start = 0;
    std::size_t i = runAt(index, &start);
    // A single run is the longest such range, because neighbours differ.
    if (effectiveRange) *effectiveRange = {start, runs_[i].length};
    return runs_[i].attributes;
}

Value NSAttributedString::attributeAtIndex(std::string_view name, NSUInteger index, NSRange* effectiveRange) const {
    if (index >= text_.size()) {
        if (effectiveRange) *effectiveRange = {NSNotFound, 0};
        return Value();
    }
    NSUInteger start = 0;
    std::size_t i = runAt(index, &start);
    // An absent attribute reads as a null Value, so neighbouring runs that both lack it also count
    // as the same.
    auto find = [&](std::size_t k) -> Value {
        auto it = runs_[k].attributes.find(name);
        return it == runs_[k].attributes.end() ? Value() : it->second;
    };
    Value v = find(i);
    if (effectiveRange) {
        // Widen over neighbouring runs with the same value of this attribute.
        NSUInteger s = start, e = start + runs_[i].length;
        for (std::size_t k = i; k > 0 && find(k - 1) == v; --k) s -= runs_[k - 1].length;
        for (std::size_t k = i + 1; k < runs_.size() && find(k) == v; ++k) e += runs_[k].length;
        *effectiveRange = {s, e - s};
    }
    return v;
}

std::shared_ptr<NSAttributedString> NSAttributedString::attributedSubstringFromRange(NSRange range) const {
    // Subtracting instead of adding location and length avoids overflow, and the first test keeps
    // the subtraction from wrapping.
    if (range.location > text_.size() || range.length > text_.size() - range.location)
        throw std::out_of_range("attributedSubstringFromRange: range beyond the text");
    auto out = std::make_shared<NSAttributedString>();
    out->text_ = text_.substr(range.location, range.length);
    NSUInteger start = 0;
    for (const auto& r : runs_) {
        // Runs of 3 and 4 cut by the range {2, 3} give parts {2, 1} and {3, 2}.
        NSRange part = NSIntersectionRange({start, r.length}, range);
        if (part.length > 0) out->runs_.push_back({part.length, r.attributes});
        start += r.length;
    }
    out->normalize();
    return out;
}

// The block gets references into the live run list, so it must not change this string while the
// walk goes on.
void NSAttributedString::enumerateAttributesInRange(
    NSRange range, const std::function<void(const NSAttributes&, NSRange, bool&)>& block) const {
    NSUInteger start = 0;
    bool stop = false;
    for (const auto& r : runs_) {
        NSRange part = NSIntersectionRange({start, r.length}, range);
        if (part.length > 0) {
            block(r.attributes, part, stop);
            if (stop) return;
        }
        start += r.length;
    }
}

void NSAttributedString::enumerateAttribute(std::string_view name, NSRange range,
                                            const std::function<void(const Value&, NSRange, bool&)>& block) const {
    // Neighbouring runs with the same value of this attribute come as one range.
    NSUInteger start = 0;
    // Empty means nothing gathered yet, which differs from holding a null Value: stretches without
    // the attribute are reported too.
    std::optional<Value> pending;
    NSRange pendingRange{};
    bool stop = false;
    for (const auto& r : runs_) {
        NSRange part = NSIntersectionRange({start, r.length}, range);
        // Advanced before the early continues below, which would otherwise skip it.
        start += r.length;
        if (part.length == 0) continue;
        auto it = r.attributes.find(name);
        Value v = it == r.attributes.end() ? Value() : it->second;
        if (pending && *pending == v && NSMaxRange(pendingRange) == part.location) {
            pendingRange.length += part.length;
            continue;
        }
        // A range is reported only once a differing one follows: lengths 2 and 3 with one value,
        // then 4 with another, give {0, 5} and later {5, 4}.
        if (pending) {
            block(*pending, pendingRange, stop);
            if (stop) return;
        }
        pending = v;
        pendingRange = part;
    }
    // No later run remains to push out the last range.
    if (pending) block(*pending, pendingRange, stop);
}

// Called on a mutable string, this still gives a plain NSAttributedString, built from its text and
// runs alone.
std::shared_ptr<NSAttributedString> NSAttributedString::copy() const {
    return std::make_shared<NSAttributedString>(*this);
}

std::shared_ptr<NSMutableAttributedString> NSAttributedString::mutableCopy() const {
    auto out = std::make_shared<NSMutableAttributedString>();
    out->setAttributedString(*this);
    return out;
}

// A mutable and an immutable string with the same text and runs are equal, as the cast accepts
// both.
bool NSAttributedString::isEqual(const NSObject& other) const {
    auto* o = dynamic_cast<const NSAttributedString*>(&other);
    if (!o || o->text_ != text_ || o->runs_.size() != runs_.size()) return false;
    for (std::size_t i = 0; i < runs_.size(); ++i)
        if (runs_[i].length != o->runs_[i].length || !(runs_[i].attributes == o->runs_[i].attributes)) return false;
    return true;
}

std::string NSAttributedString::description() const {
    std::string out;
    NSUInteger start = 0;
    for (const auto& r : runs_) {
        out += UTF16::toUTF8(std::u16string_view(text_).substr(start, r.length));
        out += Value(r.attributes).description();
        start += r.length;
    }
    return out;
}

// ---- mutation ----

void NSMutableAttributedString::checkRange(NSRange range) const {
    if (range.location > text_.size() || range.length > text_.size() - range.location)
        throw std::out_of_range("NSMutableAttributedString: range beyond the text");
}

// After the two cuts each run lies wholly inside or outside the range. A run of 10 with range {3,
// 4} becomes 3, 4, 3, and f sees only the middle one; normalize joins them again if f changed
// nothing.
template <class F>
void NSMutableAttributedString::modifyRuns(NSRange range, F f) {
    checkRange(range);
    if (range.length == 0) return;
    splitAt(range.location);
    splitAt(NSMaxRange(range));
    NSUInteger start = 0;
    for (auto& r : runs_) {
        if (start >= range.location && start + r.length <= NSMaxRange(range)) f(r.attributes);
        start += r.length;
    }
    normalize();
}

// Runs inside the range are dropped and the new ones take the place of the first. An insertion has
// none to drop, so the new runs go before the first run starting at or past the location.
void NSMutableAttributedString::replaceCharactersInRange(NSRange range, const NSAttributedString& text) {
    checkRange(range);
    splitAt(range.location);
    splitAt(NSMaxRange(range));
    std::vector<Run> out;
    NSUInteger start = 0;
    bool inserted = false;
    auto insert = [&] {
        for (const auto& r : text.runs()) out.push_back(r);
        inserted = true;
    };
    for (auto& r : runs_) {
        if (start >= range.location && start + r.length <= NSMaxRange(range) && r.length > 0 &&
            range.length > 0) {
            if (!inserted) insert();
        } else {
            if (!inserted && start >= NSMaxRange(range)) insert();
            out.push_back(r);
        }
        start += r.length;
    }
    // Reached when inserting at the end of the text, or into an empty one.
    if (!inserted) insert();
    // The text changes only after the cuts, since splitAt measures against its length.
    text_.replace(range.location, range.length, text.utf16());
    runs_ = std::move(out);
    normalize();
}

void NSMutableAttributedString::replaceCharactersInRange(NSRange range, std::string_view text) {
    checkRange(range);
    NSAttributes attributes;
    if (range.length > 0)
        attributes = attributesAtIndex(range.location);
    else if (range.location > 0)
        attributes = attributesAtIndex(range.location - 1);
    else if (!text_.empty())
        attributes = attributesAtIndex(0);
    // The attributes were copied out beforehand, as the runs they came from may vanish here. Empty
    // text brings no runs, which makes this a deletion.
    replaceCharactersInRange(range, NSAttributedString(text, attributes));
}

void NSMutableAttributedString::deleteCharactersInRange(NSRange range) {
    replaceCharactersInRange(range, NSAttributedString());
}

void NSMutableAttributedString::insertAttributedString(const NSAttributedString& text, NSUInteger location) {
    replaceCharactersInRange({location, 0}, text);
}

void NSMutableAttributedString::appendAttributedString(const NSAttributedString& text) {
    // Appending to the run list while looping over it would invalidate the loop, so a copy is
    // appended instead; being another object, it recurses only once.
    if (&text == this) {
        NSAttributedString copy(text);
        return appendAttributedString(copy);
    }
    // At the end nothing is split or moved: the new runs follow, the first merged into the last when alike.
    text_ += text.utf16();
    for (const auto& r : text.runs()) appendRun(runs_, r);
}

// The source's runs already follow the rules, so they are taken without normalizing.
void NSMutableAttributedString::setAttributedString(const NSAttributedString& text) {
    text_ = text.utf16();
    runs_ = text.runs();
}

void NSMutableAttributedString::setAttributes(const NSAttributes& attributes, NSRange range) {
    modifyRuns(range, [&](NSAttributes& a) { a = attributes; });
}

void NSMutableAttributedString::addAttribute(std::string_view name, Value value, NSRange range) {
    // Copied rather than moved, since this may be called for several runs.
    modifyRuns(range, [&](NSAttributes& a) { a[std::string(name)] = value; });
}

void NSMutableAttributedString::addAttributes(const NSAttributes& attributes, NSRange range) {
    modifyRuns(range, [&](NSAttributes& a) {
        for (const auto& [k, v] : attributes) a[k] = v;
    });
}

// Runs without the attribute stay as they are; those left alike by the removal are merged.
void NSMutableAttributedString::removeAttribute(std::string_view name, NSRange range) {
    modifyRuns(range, [&](NSAttributes& a) {
        if (auto it = a.find(name); it != a.end()) a.erase(it);
    });
}
