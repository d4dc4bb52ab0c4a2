/*
 * Stores linear relations between view attributes, turns them into sizes and centres for subviews,
 * and parses the visual format strings that build them. Activation hands a constraint to a view
 * above or equal to its items. The layout pass then restates each constraint from the side of the
 * subview being placed, sorts the results by axis, and resolves size before position. There is no
 * simultaneous solving: each subview is placed once, in list order, from the container's bounds
 * and its siblings' current frames. Constraints made from a format string must still be activated.
 */
#include "uikit/NSLayoutConstraint.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <sstream>

#include "foundation/NSException.h"
#include "uikit/UIKitInternal.h"
#include "uikit/UIView.h"

// Only the first item is required; a null second item makes a constant-only relation such as width
// == 100. Nothing is attached to a view here, setActive does that.
std::shared_ptr<NSLayoutConstraint> NSLayoutConstraint::constraintWithItem(const std::shared_ptr<UIView>& firstItem,
                                                                           NSLayoutAttribute firstAttribute,
                                                                           NSLayoutRelation relation,
                                                                           const std::shared_ptr<UIView>& secondItem,
                                                                           NSLayoutAttribute secondAttribute,
                                                                           CGFloat multiplier, CGFloat constant) {
    if (!firstItem) NSException::raise(NSInvalidArgumentException, "a constraint needs a first item");
    auto c = std::make_shared<NSLayoutConstraint>();
    c->first_ = firstItem;
    c->second_ = secondItem;
    c->firstAttribute_ = firstAttribute;
    c->secondAttribute_ = secondAttribute;
    c->relation_ = relation;
    c->multiplier_ = multiplier;
    c->constant_ = constant;
    return c;
}

// Superviews are marked as well as the items, because an item is placed by the pass over its
// superview's subviews, while an item that is itself the container needs its own pass. Items that
// no longer exist are skipped.
void NSLayoutConstraint::requestLayout() const {
    for (auto item : {first_.lock(), second_.lock()}) {
        if (!item) continue;
        item->setNeedsLayout();
        if (auto s = item->superviewPointer()) s->setNeedsLayout();
    }
}

void NSLayoutConstraint::setConstant(CGFloat constant) {
    // An unchanged constant asks for no layout, so code that sets it again during layout does not
    // keep causing new passes.
    if (constant == constant_) return;
    constant_ = constant;
    requestLayout();
}

bool NSLayoutConstraint::isActive() const { return owner_ != nullptr; }

// Gets a shared pointer from the raw owner_ through the view's own weak handle. That reads the
// view, so owner_ must be cleared before the view is destroyed.
std::shared_ptr<UIView> NSLayoutConstraint::owner() const {
    return owner_ ? std::dynamic_pointer_cast<UIView>(owner_->weak_from_this().lock()) : nullptr;
}

void NSLayoutConstraint::setActive(bool active) {
    // The views take constraints by shared pointer, so one that is not held by a shared_ptr cannot
    // be attached or detached and the call does nothing.
    auto self = std::dynamic_pointer_cast<NSLayoutConstraint>(weak_from_this().lock());
    if (!self) return;
    if (!active) {
        if (auto o = owner()) o->removeConstraint(self);
        return;
    }
    // An active constraint keeps the holder it has, even if its items have moved in the view tree
    // since.
    if (owner_) return;
    auto a = first_.lock();
    auto b = second_.lock();
    if (!a) return;
    // With one item, or the same item twice, the first item holds the constraint itself: a fixed
    // width or an aspect ratio lives on its own view.
    std::shared_ptr<UIView> holder = a;
    if (b && b != a) {
        // The closest common ancestor of the two items.
        holder = nullptr;
        // Climbs from the first item, starting with that item, and stops at the first view the
        // second one sits under. For two siblings this is their shared superview; when b lies
        // inside a, it is a itself.
        for (UIView* v = a.get(); v; v = v->superviewPointer()) {
            if (b->isDescendantOfView(v)) {
                holder = std::dynamic_pointer_cast<UIView>(v->weak_from_this().lock());
                break;
            }
        }
        if (!holder)
            NSException::raise(NSInvalidArgumentException,
                               "cannot activate a constraint between views without a common ancestor");
    }
    holder->addConstraint(self);
}

void NSLayoutConstraint::activateConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& cs) {
    for (auto& c : cs)
        if (c) c->setActive(true);
}

void NSLayoutConstraint::deactivateConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& cs) {
    for (auto& c : cs)
        if (c) c->setActive(false);
}

namespace {
const char* attributeName(NSLayoutAttribute a) {
    switch (a) {
        case NSLayoutAttribute::Left: return "left";
        case NSLayoutAttribute::Right: return "right";
        case NSLayoutAttribute::Top: return "top";
        case NSLayoutAttribute::Bottom: return "bottom";
        case NSLayoutAttribute::Leading: return "leading";
        case NSLayoutAttribute::Trailing: return "trailing";
        case NSLayoutAttribute::Width: return "width";
        case NSLayoutAttribute::Height: return "height";
        case NSLayoutAttribute::CenterX: return "centerX";
        case NSLayoutAttribute::CenterY: return "centerY";
        case NSLayoutAttribute::Baseline: return "baseline";
        default: return "notAnAttribute";
    }
}
}  // namespace

std::string NSLayoutConstraint::description() const {
    std::ostringstream out;
    out << "<NSLayoutConstraint";
    if (!identifier_.empty()) out << " '" << identifier_ << "'";
    out << " first." << attributeName(firstAttribute_)
        << (relation_ == NSLayoutRelation::Equal ? " == " : relation_ == NSLayoutRelation::LessThanOrEqual ? " <= " : " >= ");
    // The second term is printed only while that item exists, so a lone width reads as first.width
    // == 100.
    if (second_.lock()) out << multiplier_ << " * second." << attributeName(secondAttribute_) << " + ";
    out << constant_ << ">";
    return out.str();
}

// ---- The layout pass

namespace {

// Chooses the axis a relation is filed under. Whatever is not listed counts as vertical, including
// Baseline; NotAnAttribute does too, but the pass has no slot for it and drops it.
bool horizontal(NSLayoutAttribute a) {
    switch (a) {
        case NSLayoutAttribute::Left:
        case NSLayoutAttribute::Right:
        case NSLayoutAttribute::Leading:
        case NSLayoutAttribute::Trailing:
        case NSLayoutAttribute::Width:
        case NSLayoutAttribute::CenterX: return true;
        default: return false;
    }
}

// A constraint seen from one view: view.attribute (relation) multiplier × other.otherAttribute + constant.
struct Relation {
    NSLayoutAttribute attribute;
    NSLayoutRelation relation;
    // Null when there is no other item, and the view itself when one of its sizes depends on the
    // other. It does not own the view, so a Relation must be used while the views are alive.
    const UIView* other;
    NSLayoutAttribute otherAttribute;
    CGFloat multiplier;
    CGFloat constant;
};

std::optional<Relation> relationFor(const NSLayoutConstraint& c, const UIView* view) {
    auto first = c.firstItem();
    auto second = c.secondItem();
    // Tested first, so a constraint between two attributes of the same view keeps its written
    // direction.
    if (first.get() == view)
        return Relation{c.firstAttribute(), c.relation(), second.get(), c.secondAttribute(), c.multiplier(),
                        c.constant()};
    // Solves first = m * second + c for the second item: second = first / m - c / m. From
    // container.bottom == 1 * label.bottom + 20 the label gets label.bottom == container.bottom -
    // 20. A zero multiplier cannot be divided by, so it gives no relation.
    if (second.get() == view && c.multiplier() != 0) {
        // Swapping the sides turns an inequality around: a >= b + 10 becomes b <= a - 10.
        NSLayoutRelation r = c.relation() == NSLayoutRelation::Equal ? NSLayoutRelation::Equal
                             : c.relation() == NSLayoutRelation::LessThanOrEqual
                                 ? NSLayoutRelation::GreaterThanOrEqual
                                 : NSLayoutRelation::LessThanOrEqual;
        // Dividing by a negative multiplier turns it once more, back to the written direction: a
        // <= -2 * b gives b <= -0.5 * a.
        if (c.multiplier() < 0 && r != NSLayoutRelation::Equal)
            r = r == NSLayoutRelation::LessThanOrEqual ? NSLayoutRelation::GreaterThanOrEqual
                                                       : NSLayoutRelation::LessThanOrEqual;
        return Relation{c.secondAttribute(), r, first.get(), c.firstAttribute(), 1 / c.multiplier(),
                        -c.constant() / c.multiplier()};
    }
    return std::nullopt;
}

// The value of an attribute of the container (in its bounds space) or of a sibling (by its frame).
std::optional<CGFloat> attributeValue(const UIView* item, NSLayoutAttribute a, const UIView& container) {
    // Without another item the attribute term is zero and only the constant is left.
    if (!item) return 0;
    CGRect r;
    if (item == &container) {
        r = container.bounds();
    } else if (item->superviewPointer() == &container) {
        r = item->frame();
    } else {
        // Only the container's bounds and the frames of its direct subviews share the coordinates
        // of the view being placed. A relation to any other view yields no value, and the pass
        // skips it.
        return std::nullopt;
    }
    switch (a) {
        case NSLayoutAttribute::Left:
        // Leading is read as left and trailing as right, without mirroring for right-to-left text.
        // Baseline is likewise read as the bottom edge.
        case NSLayoutAttribute::Leading: return r.origin.x;
        case NSLayoutAttribute::Right:
        case NSLayoutAttribute::Trailing: return r.origin.x + r.size.width;
        case NSLayoutAttribute::Top: return r.origin.y;
        case NSLayoutAttribute::Bottom:
        case NSLayoutAttribute::Baseline: return r.origin.y + r.size.height;
        case NSLayoutAttribute::Width: return r.size.width;
        case NSLayoutAttribute::Height: return r.size.height;
        case NSLayoutAttribute::CenterX: return r.origin.x + r.size.width / 2;
        case NSLayoutAttribute::CenterY: return r.origin.y + r.size.height / 2;
        default: return std::nullopt;
    }
}

void collect(const std::vector<std::shared_ptr<NSLayoutConstraint>>& list, const UIView* view,
             std::vector<Relation>& out) {
    for (const auto& c : list)
        if (auto r = relationFor(*c, view)) out.push_back(*r);
}

// What the constraints say about one axis; an empty field means nothing was said. It serves both
// axes: start is the left or top edge, end the right or bottom one.
struct AxisResult {
    std::optional<CGFloat> size, start, end, center;
    std::optional<CGFloat> minSize, maxSize;
};

}  // namespace

void zdApplyConstraintsToSubviews(UIView& container) {
    // Works on a copy of the list, so a view that has left the container by its turn is caught by
    // the check below.
    auto subviews = container.subviews();
    for (const auto& s : subviews) {
        if (s->superviewPointer() != &container) continue;
        if (s->constraints().empty() && container.constraints().empty()) continue;
        std::vector<Relation> relations;
        collect(s->constraints(), s.get(), relations);
        // Collected after the view's own constraints. Where two equalities fill the same slot the
        // later one overwrites the earlier, so the container's wins.
        collect(container.constraints(), s.get(), relations);
        if (relations.empty()) continue;

        AxisResult x, y;
        std::vector<Relation> aspects;
        for (const auto& r : relations) {
            if (r.other == s.get()) {
                aspects.push_back(r);  // a size tied to the view's own other size
                continue;
            }
            auto v = attributeValue(r.other, r.otherAttribute, container);
            if (!v) continue;
            // Half of a container width of 320 plus a constant of 10 gives 0.5 * 320 + 10 = 170.
            CGFloat value = r.multiplier * *v + r.constant;
            if (!r.other) value = r.constant;  // a constant alone (the multiplier of a lone item is not used)
            AxisResult& axis = horizontal(r.attribute) ? x : y;
            bool isSize = r.attribute == NSLayoutAttribute::Width || r.attribute == NSLayoutAttribute::Height;
            // Size limits are gathered rather than overwritten, keeping the tightest: >= 40 and >=
            // 60 leave a minimum of 60, <= 200 and <= 150 a maximum of 150.
            if (isSize && r.relation != NSLayoutRelation::Equal) {
                if (r.relation == NSLayoutRelation::GreaterThanOrEqual)
                    axis.minSize = std::max(axis.minSize.value_or(value), value);
                else
                    axis.maxSize = std::min(axis.maxSize.value_or(value), value);
                continue;
            }
            // Only equalities place an edge or a centre; inequalities count for sizes alone.
            if (r.relation != NSLayoutRelation::Equal) continue;
            switch (r.attribute) {
                case NSLayoutAttribute::Width:
                case NSLayoutAttribute::Height: axis.size = value; break;
                case NSLayoutAttribute::Left:
                case NSLayoutAttribute::Leading:
                case NSLayoutAttribute::Top: axis.start = value; break;
                case NSLayoutAttribute::Right:
                case NSLayoutAttribute::Trailing:
                case NSLayoutAttribute::Bottom:
                case NSLayoutAttribute::Baseline: axis.end = value; break;
                case NSLayoutAttribute::CenterX:
                case NSLayoutAttribute::CenterY: axis.center = value; break;
                default: break;
            }
        }

        CGSize current = s->bounds().size;
        CGPoint center = s->center();
        CGSize intrinsic = s->intrinsicContentSize();
        // An explicit size wins, then the distance between two fixed edges, then the intrinsic
        // length, and last the current length. A start of 10 and an end of 110 give 100, which a
        // maximum of 80 then cuts to 80.
        auto resolveSize = [](const AxisResult& a, CGFloat intrinsicLen, CGFloat currentLen) -> CGFloat {
            CGFloat len;
            if (a.size) len = *a.size;
            else if (a.start && a.end) len = *a.end - *a.start;
            else if (intrinsicLen != UIViewNoIntrinsicMetric) len = intrinsicLen;
            else len = currentLen;
            if (a.minSize) len = std::max(len, *a.minSize);
            // Applied after the minimum, so the maximum wins if the two contradict each other.
            if (a.maxSize) len = std::min(len, *a.maxSize);
            // An end edge that lies before the start edge would give a negative length; it becomes
            // 0.
            return std::max<CGFloat>(len, 0);
        };
        CGFloat w = resolveSize(x, intrinsic.width, current.width);
        CGFloat h = resolveSize(y, intrinsic.height, current.height);
        // These need a resolved length to start from, so they run after both axes. With height ==
        // 0.5 * width and w = 200, h becomes 100. The written direction decides which side is
        // derived, and an explicit size on that side is kept.
        for (const auto& r : aspects) {
            if (r.relation != NSLayoutRelation::Equal) continue;
            if (r.attribute == NSLayoutAttribute::Height && r.otherAttribute == NSLayoutAttribute::Width && !y.size)
                h = std::max<CGFloat>(0, r.multiplier * w + r.constant);
            else if (r.attribute == NSLayoutAttribute::Width && r.otherAttribute == NSLayoutAttribute::Height &&
                     !x.size)
                w = std::max<CGFloat>(0, r.multiplier * h + r.constant);
        }

        // Position along each axis, on the untransformed rectangle around the centre.
        auto place = [](const AxisResult& a, CGFloat len, CGFloat currentCenter) -> CGFloat {
            // The start edge outranks the end edge, and both outrank the centre, so a view with
            // two fixed edges and a different explicit size keeps its start. An end of 90 with
            // length 30 puts the centre at 75.
            if (a.start) return *a.start + len / 2;
            if (a.end) return *a.end - len / 2;
            if (a.center) return *a.center;
            return currentCenter;
        };
        // A view placed by its current edges keeps its leading or top edge when only its size changes.
        CGFloat cx = (x.start || x.end || x.center) ? place(x, w, center.x) : center.x - current.width / 2 + w / 2;
        // Example: centre 50 and height 40 put the top at 30. Growing to 60 gives 50 - 20 + 30 =
        // 60 as the new centre, and the top is still at 30.
        CGFloat cy = (y.start || y.end || y.center) ? place(y, h, center.y) : center.y - current.height / 2 + h / 2;
        // Under a transform, the centre minus half the size is not the visible edge, so an axis
        // that no constraint places keeps its centre instead.
        if (!CGAffineTransformIsIdentity(s->transform()) && !(x.start || x.end || x.center)) cx = center.x;
        if (!CGAffineTransformIsIdentity(s->transform()) && !(y.start || y.end || y.center)) cy = center.y;
        // Bounds size and centre keep their meaning under a transform, whereas the frame is then
        // only the box around the transformed view.
        s->setBoundsSizeAndCenter({w, h}, {cx, cy});
    }
}

// Finds the space the constraints keep between the two bottom edges, or 0 if none ties them. Seen
// from the subview the relation is bottom == container.bottom + constant, so the gap is the
// negated constant: container.bottom == subview.bottom + 20 is restated with -20 and gives 20.
float zdBottomGap(const UIView& container, const UIView& subview) {
    auto look = [&](const std::vector<std::shared_ptr<NSLayoutConstraint>>& list) -> std::optional<float> {
        for (const auto& c : list) {
            auto r = relationFor(*c, &subview);
            if (!r || r->other != &container || r->relation != NSLayoutRelation::Equal) continue;
            if (r->attribute == NSLayoutAttribute::Bottom && r->otherAttribute == NSLayoutAttribute::Bottom)
                return -r->constant;
        }
        return std::nullopt;
    };
    // The first match in the container's list decides, even when it is clamped to 0; the subview's
    // own list is searched only if there is none.
    if (auto g = look(container.constraints())) return std::max(0.0f, *g);
    if (auto g = look(subview.constraints())) return std::max(0.0f, *g);
    return 0;
}

// ---- The visual format language

namespace {

// A cursor over the format text, which must already be free of whitespace. The text and the
// metrics belong to the caller and have to outlive the reader.
struct FormatReader {
    std::string_view s;
    std::size_t i = 0;
    const std::map<std::string, CGFloat>& metrics;

    // Callers count on this not returning: they use a looked-up iterator or a pointer straight
    // after the check that calls it.
    [[noreturn]] void fail(const std::string& why) const {
        NSException::raise(NSInvalidArgumentException,
                           "unable to parse the format \"" + std::string(s) + "\": " + why);
    }
    bool at(char c) const { return i < s.size() && s[i] == c; }
    bool eat(char c) {
        if (!at(c)) return false;
        ++i;
        return true;
    }
    // Returns an empty string and leaves the cursor in place when no name starts here.
    std::string name() {
        std::size_t b = i;
        while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_')) ++i;
        return std::string(s.substr(b, i - b));
    }
    // A number or a metric's name.
    CGFloat value() {
        // A digit, dot or minus starts a literal number; anything else has to be the name of a
        // known metric.
        if (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.' || s[i] == '-')) {
            std::size_t b = i;
            if (s[i] == '-') ++i;
            while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
            return static_cast<CGFloat>(std::stod(std::string(s.substr(b, i - b))));
        }
        std::string n = name();
        auto it = metrics.find(n);
        if (n.empty() || it == metrics.end()) fail("no metric named \"" + n + "\"");
        return it->second;
    }
    struct Predicate {
        NSLayoutRelation relation = NSLayoutRelation::Equal;
        CGFloat constant = 0;
        std::optional<UILayoutPriority> priority;
    };
    // Without an operator the relation is equality, so 100 and ==100 mean the same. The priority
    // after @ is read like any value and may be a metric's name as well.
    Predicate predicate() {
        Predicate p;
        if (eat('=')) {
            if (!eat('=')) fail("expected ==");
        } else if (eat('>')) {
            if (!eat('=')) fail("expected >=");
            p.relation = NSLayoutRelation::GreaterThanOrEqual;
        } else if (eat('<')) {
            if (!eat('=')) fail("expected <=");
            p.relation = NSLayoutRelation::LessThanOrEqual;
        }
        p.constant = value();
        if (eat('@')) p.priority = value();
        return p;
    }
};

}  // namespace

std::vector<std::shared_ptr<NSLayoutConstraint>> NSLayoutConstraint::constraintsWithVisualFormat(
    std::string_view format, unsigned, const std::map<std::string, CGFloat>& metrics,
    const std::map<std::string, std::shared_ptr<UIView>>& views) {
    std::string compact;
    for (char c : format)
        if (!std::isspace(static_cast<unsigned char>(c))) compact += c;
    FormatReader r{compact, 0, metrics};
    bool vertical = false;
    // Without a prefix the format is horizontal. The cursor skips the two prefix characters, and
    // the three attributes chosen next let the rest of the parser work for either axis.
    if (compact.rfind("V:", 0) == 0) {
        vertical = true;
        r.i = 2;
    } else if (compact.rfind("H:", 0) == 0) {
        r.i = 2;
    }
    const auto lead = vertical ? NSLayoutAttribute::Top : NSLayoutAttribute::Leading;
    const auto trail = vertical ? NSLayoutAttribute::Bottom : NSLayoutAttribute::Trailing;
    const auto size = vertical ? NSLayoutAttribute::Height : NSLayoutAttribute::Width;

    std::vector<std::shared_ptr<NSLayoutConstraint>> out;
    std::shared_ptr<UIView> previous;
    bool previousIsSuperview = r.eat('|');
    // The spacing before the next element: none (adjacent), standard, or a predicate.
    auto readConnection = [&](bool toSuperview) -> std::optional<FormatReader::Predicate> {
        if (!r.eat('-')) return FormatReader::Predicate{NSLayoutRelation::Equal, 0, std::nullopt};
        // A dash directly followed by the next element stands for a standard gap: 20 between an
        // opening bar and the first view, 8 between two views.
        if (r.at('[') || r.at('|')) return FormatReader::Predicate{NSLayoutRelation::Equal, toSuperview ? 20.0f : 8.0f, std::nullopt};
        FormatReader::Predicate p;
        if (r.eat('(')) {
            p = r.predicate();
            if (!r.eat(')')) r.fail("expected )");
        } else {
            p = r.predicate();
        }
        // A gap with a value is enclosed by dashes on both sides, as in -10- or -(>=10)-.
        if (!r.eat('-')) r.fail("expected -");
        return p;
    };
    std::shared_ptr<UIView> firstView;
    while (r.i < compact.size()) {
        // True only ahead of the first view. previousIsSuperview stays set for the whole string,
        // so previous has to be checked too.
        bool fromSuperview = previousIsSuperview && !previous;
        auto gap = readConnection(fromSuperview);
        if (r.eat('|')) {
            if (!previous) r.fail("a superview bar needs a view before it");
            auto super = previous->superview();
            if (!super) r.fail("the view has no superview");
            // The superview is the first item here, so a positive gap lies inside it and >= keeps
            // its direction: superview.trailing >= previous.trailing + 10 leaves at least 10 free.
            auto c = constraintWithItem(super, trail, gap->relation, previous, trail, 1, gap->constant);
            if (gap->priority) c->setPriority(*gap->priority);
            out.push_back(c);
            break;
        }
        if (!r.eat('[')) r.fail("expected [");
        std::string n = r.name();
        auto it = views.find(n);
        if (it == views.end() || !it->second) r.fail("no view named \"" + n + "\"");
        auto view = it->second;
        if (r.eat('(')) {
            // Each predicate in the list becomes a constraint of its own, so [a(>=40,<=80)] yields
            // a minimum and a maximum.
            do {
                auto p = r.predicate();
                auto c = constraintWithItem(view, size, p.relation, nullptr, NSLayoutAttribute::NotAnAttribute, 1,
                                            p.constant);
                if (p.priority) c->setPriority(*p.priority);
                out.push_back(c);
            } while (r.eat(','));
            if (!r.eat(')')) r.fail("expected )");
        }
        if (!r.eat(']')) r.fail("expected ]");
        // A first view without an opening bar has nothing to connect to, so it gets no spacing
        // constraint, only those for its size.
        if (previous) {
            auto c = constraintWithItem(view, lead, gap->relation, previous, trail, 1, gap->constant);
            if (gap->priority) c->setPriority(*gap->priority);
            out.push_back(c);
        } else if (previousIsSuperview) {
            // The bar stands for the superview the view has at this moment, so views must be in
            // the tree before such a format is parsed.
            auto super = view->superview();
            if (!super) r.fail("the view has no superview");
            auto c = constraintWithItem(view, lead, gap->relation, super, lead, 1, gap->constant);
            if (gap->priority) c->setPriority(*gap->priority);
            out.push_back(c);
        }
        previous = view;
    }
    return out;
}
