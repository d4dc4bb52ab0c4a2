#pragma once
// CardCameraPreviewController: the second screen of the card-photo flow. The photo lies in a zooming scroll
// view under the fixed crop window; the user drags and pinches it, zooms in with a double tap and out with a
// two-finger tap and turns it with two fingers. Finish cuts out exactly what lies under the window as seen
// (zoom, position and rotation), adds it to the media dictionary as the edited image and hands the
// dictionary to the flow's completion; retake goes back to the capture screen. The storyboard holds it
// under "Preview"; its view loader connects the outlets.
#include <memory>
#include <optional>

#include "foundation/Value.h"
#include "uikit/UIGestureRecognizer.h"
#include "uikit/UIScrollView.h"
#include "uikit/UIViewController.h"

class CameraCropView;
class UIButton;
class UIImage;
class UIImageView;
class UILabel;

class CardCameraPreviewController : public UIViewController,
                                    public UIScrollViewDelegate,
                                    public UIGestureRecognizerDelegate {
public:
    static constexpr const char* kScreenName = "Редактирование фотографии карты";
    // Tags of the storyboard's buttons that are not outlets.
    static constexpr NSInteger kRetakeButtonTag = 401;
    static constexpr NSInteger kFinishButtonTag = 402;
    // The edited image's canvas where the photo does not cover it.
    static constexpr CGFloat kCanvasGray = 0.6;

    CardCameraPreviewController() = default;

    const std::optional<ValueDictionary>& mediaInfo() const { return mediaInfo_; }
    void setMediaInfo(std::optional<ValueDictionary> info) { mediaInfo_ = std::move(info); }

    // Outlets, connected by the storyboard.
    const std::shared_ptr<UIScrollView>& scrollView() const { return scrollView_; }
    void setScrollView(std::shared_ptr<UIScrollView> v) { scrollView_ = std::move(v); }
    const std::shared_ptr<CameraCropView>& cropView() const { return cropView_; }
    void setCropView(std::shared_ptr<CameraCropView> v) { cropView_ = std::move(v); }
    const std::shared_ptr<UILabel>& titleLabel() const { return titleLabel_; }
    void setTitleLabel(std::shared_ptr<UILabel> l) { titleLabel_ = std::move(l); }
    const std::shared_ptr<UILabel>& topLabel() const { return topLabel_; }
    void setTopLabel(std::shared_ptr<UILabel> l) { topLabel_ = std::move(l); }
    // Made at load: the zooming view (the photo with its margins) and the photo's view, which carries the
    // rotation.
    const std::shared_ptr<UIView>& contentView() const { return contentView_; }
    const std::shared_ptr<UIImageView>& imageView() const { return imageView_; }

    virtual void retakeButtonTouched();
    // (x, y, w, h) → (x, H − y − h, w, h) within the height H of the bounds.
    static CGRect flippedRect(CGRect rect, CGRect bounds);
    // The transform with a rotation by −2θ (θ its own angle) before it: the same turn in a y-up space.
    static CGAffineTransform flippedTransform(const CGAffineTransform& transform);
    // The margins around a photo of that size.
    UIEdgeInsets marginsForSize(CGSize size) const;
    bool prefersStatusBarHidden() const override { return true; }
    virtual void finishButtonTouched();
    void viewDidLoad() override;
    // Centres the content when it is smaller than the scroll view.
    void centerScrollViewContents();
    // Zoom limits, the fill zoom and the centred position.
    void centerScrollViewOffset();
    void viewWillAppear(bool animated) override;
    void viewWillLayoutSubviews() override;
    void scrollViewDoubleTapped(UITapGestureRecognizer& recognizer);
    void scrollViewTwoFingerTapped(UITapGestureRecognizer& recognizer);
    void scrollViewRotated(UIRotationGestureRecognizer& recognizer);

    bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(UIGestureRecognizer&,
                                                                             UIGestureRecognizer&) override {
        return true;
    }
    std::shared_ptr<UIView> viewForZoomingInScrollView(UIScrollView&) override { return contentView_; }
    void scrollViewDidZoom(UIScrollView&) override { centerScrollViewContents(); }

    // The cut-out of the photo under the window, as finish computes it; null without a photo.
    std::shared_ptr<UIImage> editedImage(const std::shared_ptr<UIImage>& photo) const;

private:
    std::optional<ValueDictionary> mediaInfo_;
    std::shared_ptr<UIScrollView> scrollView_;
    std::shared_ptr<CameraCropView> cropView_;
    std::shared_ptr<UILabel> titleLabel_;
    std::shared_ptr<UILabel> topLabel_;
    UIEdgeInsets margins_ = UIEdgeInsetsMake(1, 1, 1, 1);
    CGFloat zoomOutDecrease_ = 0.5;
    std::shared_ptr<UIView> contentView_;
    std::shared_ptr<UIImageView> imageView_;
};
