#pragma once
// UIButton: a control with a title, an image and a background image per control state. A state without
// its own value shows the normal state's. The title is shown by titleLabel and the image by imageView
// (subviews made on first use), laid out side by side (image first) as one group within the bounds less
// contentEdgeInsets, placed by the content alignments and moved by the title and image edge insets; the
// background image fills the bounds. A custom button's titles are white unless set; a system button's
// follow the tint colour.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "graphics/NSAttributedString.h"
#include "graphics/UIImage.h"
#include "uikit/UIControl.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"

enum class UIButtonType { Custom = 0, System = 1, DetailDisclosure = 2, InfoLight = 3, InfoDark = 4, ContactAdd = 5 };

class UIButton : public UIControl {
public:
    UIButton();
    explicit UIButton(CGRect frame);
    static std::shared_ptr<UIButton> buttonWithType(UIButtonType type);
    UIButtonType buttonType() const { return type_; }

    void setTitle(std::optional<std::string> title, UIControlState state);
    std::optional<std::string> titleForState(UIControlState state) const;
    void setTitleColor(std::shared_ptr<UIColor> color, UIControlState state);
    std::shared_ptr<UIColor> titleColorForState(UIControlState state) const;
    void setAttributedTitle(std::shared_ptr<NSAttributedString> title, UIControlState state);
    std::shared_ptr<NSAttributedString> attributedTitleForState(UIControlState state) const;
    void setImage(std::shared_ptr<UIImage> image, UIControlState state);
    std::shared_ptr<UIImage> imageForState(UIControlState state) const;
    void setBackgroundImage(std::shared_ptr<UIImage> image, UIControlState state);
    std::shared_ptr<UIImage> backgroundImageForState(UIControlState state) const;

    std::optional<std::string> currentTitle() const { return titleForState(state()); }
    std::shared_ptr<UIColor> currentTitleColor() const { return titleColorForState(state()); }
    std::shared_ptr<NSAttributedString> currentAttributedTitle() const { return attributedTitleForState(state()); }
    std::shared_ptr<UIImage> currentImage() const { return imageForState(state()); }
    std::shared_ptr<UIImage> currentBackgroundImage() const { return backgroundImageForState(state()); }

    // Made on first use.
    std::shared_ptr<UILabel> titleLabel();
    std::shared_ptr<UIImageView> imageView();

    UIEdgeInsets contentEdgeInsets() const { return contentInsets_; }
    void setContentEdgeInsets(UIEdgeInsets i);
    UIEdgeInsets titleEdgeInsets() const { return titleInsets_; }
    void setTitleEdgeInsets(UIEdgeInsets i);
    UIEdgeInsets imageEdgeInsets() const { return imageInsets_; }
    void setImageEdgeInsets(UIEdgeInsets i);
    bool adjustsImageWhenHighlighted() const { return adjustsImageWhenHighlighted_; }
    void setAdjustsImageWhenHighlighted(bool a) { adjustsImageWhenHighlighted_ = a; }

    virtual CGRect backgroundRectForBounds(CGRect bounds) const { return bounds; }
    virtual CGRect contentRectForBounds(CGRect bounds) const;
    virtual CGRect titleRectForContentRect(CGRect contentRect) const;
    virtual CGRect imageRectForContentRect(CGRect contentRect) const;

    CGSize sizeThatFits(CGSize size) const override;
    CGSize intrinsicContentSize() const override;
    void layoutSubviews() override;
    void drawRect(CGRect rect) override;
    void tintColorDidChange() override;

    // The point test: the platform's test of the bounds, unless the application replaced it for every
    // button (the replacement may call the platform's test it is given).
    bool pointInside(CGPoint point, const UIEvent* event) const override;
    using PointInsideReplacement = std::function<bool(const UIButton& button, CGPoint point, const UIEvent* event,
                                                      const std::function<bool()>& platformTest)>;
    static void setPointInsideReplacement(PointInsideReplacement replacement);

protected:
    // For subclasses that are buttons of a type other than Custom.
    explicit UIButton(UIButtonType type) : UIButton() { type_ = type; }
    void stateDidChange() override;

private:
    template <class T>
    using PerState = std::map<UIControlState, T>;
    template <class T>
    static T lookup(const PerState<T>& m, UIControlState s) {
        auto it = m.find(s);
        if (it != m.end()) return it->second;
        it = m.find(UIControlStateNormal);
        return it == m.end() ? T{} : it->second;
    }
    void updateContent();
    CGSize titleSize(CGFloat maxWidth) const;
    CGSize imageSize() const;
    // The image's and the title's rectangles in the content rectangle, before the edge insets.
    void groupLayout(CGRect content, CGRect* imageRect, CGRect* titleRect) const;

    UIButtonType type_ = UIButtonType::Custom;
    PerState<std::optional<std::string>> titles_;
    PerState<std::shared_ptr<UIColor>> titleColors_;
    PerState<std::shared_ptr<NSAttributedString>> attributedTitles_;
    PerState<std::shared_ptr<UIImage>> images_;
    PerState<std::shared_ptr<UIImage>> backgroundImages_;
    std::shared_ptr<UILabel> titleLabel_;
    std::shared_ptr<UIImageView> imageView_;
    UIEdgeInsets contentInsets_, titleInsets_, imageInsets_;
    bool adjustsImageWhenHighlighted_ = true;
};
