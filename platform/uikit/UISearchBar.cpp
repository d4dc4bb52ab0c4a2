/*
 * Wraps a text field, and a cancel button made on demand, in a bar that reports to one weakly held
 * delegate. Field events go through a small helper object holding a raw pointer back to the bar,
 * which asks or tells the bar's delegate. The constructor wires the helper up and the destructor
 * cuts its pointer, so late events from a surviving field or button end there. Layout gives the
 * button its width first and the field what remains, and refreshes the localized texts on the way.
 */
#include "uikit/UISearchBar.h"

#include "graphics/UIBezierPath.h"
#include "graphics/UIGraphics.h"
#include "uikit/CALayer.h"
#include "uikit/UIKitLocalization.h"

namespace {
// The magnifier before the field's text.
class MagnifierView final : public UIView {
public:
    MagnifierView() : UIView(CGRectMake(0, 0, 28, 28)) {
        setOpaque(false);
        setUserInteractionEnabled(false);
    }
    void drawRect(CGRect) override {
        CGRect b = bounds();
        // Sits a little up and left of the middle to leave room for the handle: in the 28-point
        // view the centre is 12.5, the ring spans 7.5 to 17.5 and the handle ends at 20.5.
        CGPoint c{b.size.width / 2 - 1.5f, b.size.height / 2 - 1.5f};
        auto ring = UIBezierPath::bezierPathWithOvalInRect(CGRectMake(c.x - 5, c.y - 5, 10, 10));
        ring->lineWidth = 1.5f;
        auto handle = std::make_shared<UIBezierPath>();
        handle->moveToPoint({c.x + 3.7f, c.y + 3.7f});
        handle->addLineToPoint({c.x + 8, c.y + 8});
        handle->lineWidth = 1.8f;
        UISearchBar::iconColor()->setStroke();
        ring->stroke();
        handle->stroke();
    }
};
}  // namespace

// The field's delegate and change handler, which speak for the bar (the bar clears the back pointer when
// it goes, so a field that outlives its bar tells no one).
struct UISearchBar::FieldDelegate : UITextFieldDelegate {
    UISearchBar* bar = nullptr;
    // Null when the bar is gone or has no living delegate, so a non-null result also proves that
    // bar may be dereferenced. The returned pointer keeps the delegate alive during the call.
    std::shared_ptr<UISearchBarDelegate> d() const { return bar ? bar->delegate() : nullptr; }
    // With no delegate to ask, the answer is yes; the other questions below follow the same rule.
    bool textFieldShouldBeginEditing(UITextField&) override {
        auto x = d();
        return !x || x->searchBarShouldBeginEditing(*bar);
    }
    void textFieldDidBeginEditing(UITextField&) override {
        if (auto x = d()) x->searchBarTextDidBeginEditing(*bar);
    }
    bool textFieldShouldEndEditing(UITextField&) override {
        auto x = d();
        return !x || x->searchBarShouldEndEditing(*bar);
    }
    void textFieldDidEndEditing(UITextField&) override {
        if (auto x = d()) x->searchBarTextDidEndEditing(*bar);
    }
    bool textFieldShouldChangeCharactersInRange(UITextField&, NSRange r, const std::string& s) override {
        auto x = d();
        return !x || x->searchBarShouldChangeTextInRange(*bar, r, s);
    }
    bool textFieldShouldReturn(UITextField&) override {
        if (auto x = d()) x->searchBarSearchButtonClicked(*bar);
        return true;
    }
    void changed(UITextField& field) {
        if (auto x = d()) x->searchBarTextDidChange(*bar, field.text());
    }
};

UISearchBar::UISearchBar() : UISearchBar(CGRectMake(0, 0, 320, 44)) {}

UISearchBar::UISearchBar(CGRect frame) : UIView(frame) {
    field_ = std::make_shared<UITextField>();
    field_->setFont(UIFont::systemFontOfSize(14));
    field_->setReturnKeyType(UIReturnKeyType::Search);
    field_->setBackgroundColor(UIColor::colorWithRed(0.89f, 0.89f, 0.91f, 1));
    field_->layer()->setCornerRadius(5);
    field_->setLeftView(std::make_shared<MagnifierView>());
    field_->setLeftViewMode(UITextFieldViewMode::Always);
    field_->setPlaceholderColor(iconColor());
    field_->setPlaceholder(UIKitLocalization::text("Search"));
    fieldDelegate_ = std::make_shared<FieldDelegate>();
    fieldDelegate_->bar = this;
    field_->setDelegate(fieldDelegate_);
    // The field stores this handler, so it holds the helper weakly: once the helper is gone,
    // typing does nothing.
    std::weak_ptr<FieldDelegate> weak = fieldDelegate_;
    field_->addHandler(UIControlEventEditingChanged, [weak](UIControl& c) {
        if (auto fd = weak.lock()) fd->changed(static_cast<UITextField&>(c));
    });
    addSubview(field_);
}

UISearchBar::~UISearchBar() { fieldDelegate_->bar = nullptr; }

const std::string& UISearchBar::text() const { return field_->text(); }
void UISearchBar::setText(std::string text) { field_->setText(std::move(text)); }
void UISearchBar::setPlaceholder(std::optional<std::string> p) {
    placeholder_ = std::move(p);
    // An empty string counts as a placeholder that was set; only nullopt brings back the localized
    // word.
    field_->setPlaceholder(placeholder_ ? placeholder_ : UIKitLocalization::text("Search"));
}

std::shared_ptr<UIColor> UISearchBar::iconColor() { return UIColor::colorWithRed(0.47f, 0.47f, 0.5f, 1); }

void UISearchBar::setShowsCancelButton(bool shows, bool) {
    showsCancel_ = shows;
    // Made once, then hidden and shown again, so its handler is added a single time.
    if (shows && !cancel_) {
        cancel_ = UIButton::buttonWithType(UIButtonType::System);
        cancel_->setTitle(UIKitLocalization::text("Cancel"), UIControlStateNormal);
        // Captures the helper rather than the bar, because a caller may keep the button longer
        // than the bar; the pointer is then null and a tap is ignored.
        auto fd = fieldDelegate_;
        cancel_->addHandler(UIControlEventTouchUpInside, [fd](UIControl&) {
            if (fd->bar) fd->bar->cancelButtonTapped();
        });
        addSubview(cancel_);
    }
    if (cancel_) cancel_->setHidden(!shows);
    setNeedsLayout();
}

void UISearchBar::cancelButtonTapped() {
    if (auto d = delegate()) d->searchBarCancelButtonClicked(*this);
}

bool UISearchBar::becomeFirstResponder() { return field_->becomeFirstResponder(); }
bool UISearchBar::resignFirstResponder() { return field_->resignFirstResponder(); }
bool UISearchBar::isFirstResponderOrEditing() const { return field_->isFirstResponder(); }

CGSize UISearchBar::sizeThatFits(CGSize size) const { return {size.width > 0 ? size.width : bounds().size.width, 44}; }

void UISearchBar::didMoveToWindow() {
    UIView::didMoveToWindow();
    if (window()) setNeedsLayout();
}

void UISearchBar::layoutSubviews() {
    UIView::layoutSubviews();
    CGRect b = bounds();
    // The platform's texts in the language of the moment.
    if (!placeholder_) {
        auto search = UIKitLocalization::text("Search");
        if (field_->placeholder() != search) field_->setPlaceholder(search);
    }
    CGFloat right = 8;
    if (cancel_ && showsCancel_) {
        // The title is brought up to date before measuring, since the button's width depends on
        // it.
        auto title = UIKitLocalization::text("Cancel");
        if (cancel_->titleForState(UIControlStateNormal) != title) cancel_->setTitle(title, UIControlStateNormal);
        CGSize s = cancel_->sizeThatFits(CGSizeZero);
        cancel_->setFrame(CGRectMake(b.size.width - s.width - 8, (b.size.height - s.height) / 2, s.width, s.height));
        // At 320 wide with a 50-wide button, the button starts at 262 and right becomes 66; the
        // field is then 246 wide and ends at 254, 8 short of the button.
        right += s.width + 8;
    }
    // Keeps 8 points above and below, up to 28 high: a 44-high bar gives 28, a 30-high one 14, and
    // 16 or less gives 0, never a negative height.
    CGFloat h = std::min<CGFloat>(28, std::max<CGFloat>(b.size.height - 16, 0));
    field_->setFrame(CGRectMake(8, (b.size.height - h) / 2, std::max<CGFloat>(b.size.width - 8 - right, 0), h));
}

void UISearchBar::drawRect(CGRect) {
    if (style_ == UISearchBarStyle::Minimal) return;
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    ctx->setFillColor((barTint_ ? barTint_ : UIColor::colorWithRed(0.79f, 0.79f, 0.81f, 1))->CGColor());
    ctx->fillRect(bounds());
}
