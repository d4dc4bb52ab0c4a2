#pragma once
// UISearchBar: a text field for a search, with an optional cancel button. Typing into its field tells the
// delegate searchBarTextDidChange (text set in code does not); the field's return key is the search
// button; the cancel button tells searchBarCancelButtonClicked. The bar's first responder is its field.
// The field shows a magnifier before its text, and the placeholder (the platform's word for "Search" when
// none is set) while it is empty; the platform's texts follow UIKitLocalization. The minimal style draws no
// bar background.
#include <memory>
#include <optional>
#include <string>

#include "uikit/UIButton.h"
#include "uikit/UITextField.h"
#include "uikit/UIView.h"

class UISearchBar;

enum class UISearchBarStyle { Default = 0, Prominent = 1, Minimal = 2 };

class UISearchBarDelegate {
public:
    virtual ~UISearchBarDelegate() = default;
    virtual bool searchBarShouldBeginEditing(UISearchBar&) { return true; }
    virtual void searchBarTextDidBeginEditing(UISearchBar&) {}
    virtual bool searchBarShouldEndEditing(UISearchBar&) { return true; }
    virtual void searchBarTextDidEndEditing(UISearchBar&) {}
    virtual bool searchBarShouldChangeTextInRange(UISearchBar&, NSRange, const std::string&) { return true; }
    virtual void searchBarTextDidChange(UISearchBar&, const std::string& /*searchText*/) {}
    virtual void searchBarSearchButtonClicked(UISearchBar&) {}
    virtual void searchBarCancelButtonClicked(UISearchBar&) {}
};

class UISearchBar : public UIView {
public:
    UISearchBar();
    explicit UISearchBar(CGRect frame);
    ~UISearchBar() override;

    std::shared_ptr<UISearchBarDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<UISearchBarDelegate>& d) { delegate_ = d; }

    const std::string& text() const;
    void setText(std::string text);
    // The placeholder set (none: the field shows the platform's word for "Search").
    const std::optional<std::string>& placeholder() const { return placeholder_; }
    void setPlaceholder(std::optional<std::string> p);
    UISearchBarStyle searchBarStyle() const { return style_; }
    void setSearchBarStyle(UISearchBarStyle s) { style_ = s; }
    const std::shared_ptr<UIColor>& barTintColor() const { return barTint_; }
    void setBarTintColor(std::shared_ptr<UIColor> c) { barTint_ = std::move(c); }
    bool showsCancelButton() const { return showsCancel_; }
    void setShowsCancelButton(bool shows, bool animated = false);

    // The text field inside the bar, and the cancel button (made when first shown).
    const std::shared_ptr<UITextField>& searchField() const { return field_; }
    std::shared_ptr<UIButton> cancelButton() const { return cancel_; }
    // What tapping the cancel button does.
    void cancelButtonTapped();

    bool canBecomeFirstResponder() const override { return true; }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    bool isFirstResponderOrEditing() const;

    CGSize sizeThatFits(CGSize size) const override;
    void layoutSubviews() override;
    // Back in a window: laid out again, so that its own texts say the language of the moment.
    void didMoveToWindow() override;
    // The grey of the magnifier and the placeholder.
    static std::shared_ptr<UIColor> iconColor();
    void drawRect(CGRect rect) override;

private:
    struct FieldDelegate;
    std::weak_ptr<UISearchBarDelegate> delegate_;
    std::shared_ptr<UITextField> field_;
    std::shared_ptr<FieldDelegate> fieldDelegate_;
    std::shared_ptr<UIButton> cancel_;
    std::optional<std::string> placeholder_;
    UISearchBarStyle style_ = UISearchBarStyle::Default;
    std::shared_ptr<UIColor> barTint_;
    bool showsCancel_ = false;
};
