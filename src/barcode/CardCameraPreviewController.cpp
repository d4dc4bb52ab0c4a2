/*
 * Shows the taken photo in a scroll view under a fixed crop window and, on finish, renders what
 * lies under that window into a new image. The state lives in the views: the scroll view holds
 * zoom and position, while the photo's own view holds the rotation. Loading builds the content
 * view, and each appearance or layout pass then sets zoom limits and centring. The gesture
 * handlers change only those views, and the cut is computed from them when the user finishes. The
 * media dictionary must therefore be set before the view loads, since the photo is read from it
 * there.
 */
#include "barcode/CardCameraPreviewController.h"

#include <algorithm>
#include <cmath>

#include "analytics/EventsTracker.h"
#include "barcode/CameraCropView.h"
#include "barcode/CardCameraController.h"
#include "capture/UIImagePickerController.h"
#include "foundation/Log.h"
#include "graphics/CIImage.h"
#include "graphics/UIColor.h"
#include "graphics/UIGraphics.h"
#include "graphics/UIImage.h"
#include "ui/Core/InterfaceScheme.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationController.h"

void CardCameraPreviewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    if (titleLabel_) titleLabel_->setFont(regularBrandedFontOfSize(16));
    if (topLabel_) topLabel_->setFont(lightBrandedFontOfSize(16));
    if (titleLabel_) {
        auto navigation = navigationController();
        titleLabel_->setText(navigation ? navigation->title() : std::nullopt);
    }
    // Touches go through the window to the scroll view under it.
    cropView_->setEditable(false);
    imageView_ = std::make_shared<UIImageView>(CGRectZero);
    contentView_ = std::make_shared<UIView>(CGRectZero);

    // Delegate and gesture targets need a shared pointer to this object, so the controller must
    // already be owned by one when its view loads.
    auto self = std::static_pointer_cast<CardCameraPreviewController>(shared_from_this());
    if (mediaInfo_) {
        std::shared_ptr<UIImage> photo;
        if (auto it = mediaInfo_->find(UIImagePickerControllerOriginalImage); it != mediaInfo_->end())
            photo = it->second.objectAs<UIImage>();
        CGSize size = photo ? photo->size() : CGSizeZero;
        UIEdgeInsets m = marginsForSize(size);
        // With margins of 1 on each side the content is three times the photo in both directions:
        // a 1200 by 1600 photo gives 3600 by 4800. The empty border lets any edge or corner of the
        // photo be dragged under the window.
        contentView_->setFrame(CGRectMake(0, 0, size.width + m.left + m.right, size.height + m.top + m.bottom));
        scrollView_->setContentSize(contentView_->frame().size);
        scrollView_->setBounces(false);
        scrollView_->setBouncesZoom(false);
        scrollView_->addSubview(contentView_);
        imageView_->setImage(photo);
        CGSize content = contentView_->frame().size;
        // The photo is centred here, while editedImage subtracts the left and top margins to find
        // it. The two agree only as long as opposite margins are equal.
        imageView_->setFrame(CGRectMake((content.width - size.width) * 0.5, (content.height - size.height) * 0.5,
                                        size.width, size.height));
        imageView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        contentView_->addSubview(imageView_);
    } else {
        NSLog("Missed media info dictionary");
    }
    // The delegate supplies the view to zoom and re-centres it after each zoom change; without it
    // the scroll view has nothing to zoom.
    scrollView_->setDelegate(self);

    auto doubleTap = UIGestureRecognizer::make<UITapGestureRecognizer>(self, &CardCameraPreviewController::scrollViewDoubleTapped);
    doubleTap->setNumberOfTapsRequired(2);
    doubleTap->setNumberOfTouchesRequired(1);
    scrollView_->addGestureRecognizer(doubleTap);
    auto twoFingerTap =
        UIGestureRecognizer::make<UITapGestureRecognizer>(self, &CardCameraPreviewController::scrollViewTwoFingerTapped);
    twoFingerTap->setNumberOfTapsRequired(1);
    twoFingerTap->setNumberOfTouchesRequired(2);
    scrollView_->addGestureRecognizer(twoFingerTap);
    auto rotation =
        UIGestureRecognizer::make<UIRotationGestureRecognizer>(self, &CardCameraPreviewController::scrollViewRotated);
    // As its delegate this controller allows simultaneous recognition, so one two-finger movement
    // can turn the photo while the scroll view pinches and drags it.
    rotation->setDelegate(self);
    scrollView_->addGestureRecognizer(rotation);

    EventsTracker::sharedTracker()->sendTagScreenView(kScreenName);
}

// Margins are fractions of the photo's size, so the same method serves points at load and pixels
// in editedImage.
UIEdgeInsets CardCameraPreviewController::marginsForSize(CGSize size) const {
    return UIEdgeInsetsMake(size.height * margins_.top, size.width * margins_.left, size.height * margins_.bottom,
                            size.width * margins_.right);
}

// Only the height of the bounds is used, so they are taken to start at zero. With a height of
// 3200, a rectangle at y 200 and 500 high moves to 3200 - 200 - 500 = 2500.
CGRect CardCameraPreviewController::flippedRect(CGRect rect, CGRect bounds) {
    return CGRectMake(rect.origin.x, bounds.size.height - rect.origin.y - rect.size.height, rect.size.width,
                      rect.size.height);
}

// A view turned by 30 degrees gives -60 + 30 = -30. With y pointing up a positive angle turns the
// other way, so the sign must change for the picture to look the same. This holds for a pure
// rotation, which is all scrollViewRotated puts into the transform.
CGAffineTransform CardCameraPreviewController::flippedTransform(const CGAffineTransform& transform) {
    CGFloat theta = std::atan2(transform.b, transform.a);
    return CGAffineTransformConcat(CGAffineTransformMakeRotation(-2 * theta), transform);
}

void CardCameraPreviewController::centerScrollViewOffset() {
    CGSize photo = imageView_ ? imageView_->bounds().size : CGSizeZero;
    // Without a photo there is no zoom that fills the view: the scroll view is left as it is.
    if (photo.width <= 0 || photo.height <= 0) return;
    CGRect frame = scrollView_->frame();
    // The larger ratio makes the photo cover the view in both directions. For a 300 by 600 view
    // and a 1200 by 1600 photo the ratios are 0.25 and 0.375, so fill is 0.375 and the minimum
    // zoom 0.1875.
    CGFloat fill = std::max(frame.size.width / photo.width, frame.size.height / photo.height);
    scrollView_->setMinimumZoomScale(fill * zoomOutDecrease_);
    // A photo smaller than the view is shown at its fill zoom, which is then the largest.
    scrollView_->setMaximumZoomScale(std::max<CGFloat>(1.0, fill));
    // The limits come first because the scroll view holds the zoom within them. The content size
    // is read afterwards, as zooming changes it.
    scrollView_->setZoomScale(fill);
    CGSize content = scrollView_->contentSize();
    CGSize b = scrollView_->bounds().size;
    scrollView_->setContentOffset(CGPointMake(std::max<CGFloat>((content.width - b.width) * 0.5, 0),
                                              std::max<CGFloat>((content.height - b.height) * 0.5, 0)));
}

void CardCameraPreviewController::centerScrollViewContents() {
    if (!scrollView_ || scrollView_->subviews().empty()) return;
    // The first subview has to be the content view added at load, because this is the view that
    // gets moved.
    auto content = scrollView_->subviews().front();
    CGSize size = scrollView_->contentSize();
    CGSize b = scrollView_->bounds().size;
    // Half of the spare room, or zero when the content is larger. Content 200 wide in a 300 wide
    // view gets dx 50 and its centre at 150.
    CGFloat dx = std::max<CGFloat>((b.width - size.width) * 0.5, 0);
    CGFloat dy = std::max<CGFloat>((b.height - size.height) * 0.5, 0);
    content->setCenter(CGPointMake(size.width * 0.5 + dx, size.height * 0.5 + dy));
}

void CardCameraPreviewController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    // The order matters: the first call sets the zoom and with it the content size, which the
    // second call reads.
    centerScrollViewOffset();
    centerScrollViewContents();
}

void CardCameraPreviewController::viewWillLayoutSubviews() {
    UIViewController::viewWillLayoutSubviews();
    // The fill zoom depends on the scroll view's frame, which can change at layout, so it is
    // worked out again here. A layout pass thus also returns the photo to its fill zoom and
    // centred position.
    centerScrollViewOffset();
    centerScrollViewContents();
}

void CardCameraPreviewController::scrollViewDoubleTapped(UITapGestureRecognizer& recognizer) {
    // The tap is taken in the content view's unzoomed coordinates, the space zoomToRect expects.
    // Going from zoom 0.375 to 0.75 in a 300 by 600 view asks for a 400 by 800 rectangle around
    // the tap.
    CGPoint p = recognizer.locationInView(contentView_);
    CGFloat z = std::min<CGFloat>(scrollView_->zoomScale() * 2.0, scrollView_->maximumZoomScale());
    if (z <= 0) return;
    CGSize b = scrollView_->bounds().size;
    scrollView_->zoomToRect(CGRectMake(p.x - b.width / z / 2.0, p.y - b.height / z / 2.0, b.width / z, b.height / z), true);
}

void CardCameraPreviewController::scrollViewTwoFingerTapped(UITapGestureRecognizer&) {
    scrollView_->setZoomScale(std::max<CGFloat>(scrollView_->zoomScale() / 2.0, scrollView_->minimumZoomScale()), true);
}

void CardCameraPreviewController::scrollViewRotated(UIRotationGestureRecognizer& recognizer) {
    // The turn goes on the photo's view because the scroll view uses the content view's transform
    // for zooming.
    imageView_->setTransform(CGAffineTransformRotate(imageView_->transform(), recognizer.rotation()));
    // The recognizer reports the angle since the gesture began. Resetting it leaves only the new
    // part for the next call, so no turn is added twice.
    recognizer.setRotation(0);
}

void CardCameraPreviewController::retakeButtonTouched() {
    if (auto navigation = navigationController()) navigation->popViewControllerAnimated(true);
}

std::shared_ptr<UIImage> CardCameraPreviewController::editedImage(const std::shared_ptr<UIImage>& photo) const {
    if (!photo) return nullptr;
    // The photo as shown.
    std::shared_ptr<UIImage> upright = photo;
    // Core Image works on the stored pixels and ignores the orientation flag, so a photo with
    // another orientation is first redrawn upright at its own scale.
    if (photo->imageOrientation() != UIImageOrientation::Up) {
        CGSize size = photo->size();
        UIGraphicsBeginImageContextWithOptions(size, false, photo->scale());
        photo->drawInRect(CGRectMake(0, 0, size.width, size.height));
        upright = UIGraphicsGetImageFromCurrentImageContext();
        UIGraphicsEndImageContext();
        if (!upright) return photo;
    }
    auto image = CIImage::imageWithImage(upright);
    if (!image) return upright;
    const CGRect extent = image->extent();
    // Bounds, unlike the frame, do not change with the rotation, so sx and sy stay plain pixels
    // per point: 2400 pixels shown over 1200 points give 2.
    const CGSize shown = imageView_->bounds().size;
    if (shown.width <= 0 || shown.height <= 0) return upright;
    const CGFloat sx = extent.size.width / shown.width, sy = extent.size.height / shown.height;

    // The window in the photo's own space, undoing zoom and scrolling. The conversion leaves rounding
    // noise on whole values, which must not cost a pixel when rounding up and down.
    CGRect window = contentView_->convertRectFrom(cropView_->windowRect(), cropView_);
    auto snap = [](CGFloat v) {
        CGFloat whole = std::round(v);
        return std::abs(v - whole) < 1e-3f ? whole : v;
    };
    // Here the margins are in pixels, and subtracting them makes the origin relative to the
    // photo's top left corner. A window at 1300 points with sx 2 and a left margin of 2400 starts
    // at pixel 200; a negative result means it begins outside the photo.
    UIEdgeInsets m = marginsForSize(extent.size);
    CGRect r = CGRectMake(std::ceil(snap(sx * window.origin.x)) - m.left, std::ceil(snap(sy * window.origin.y)) - m.top,
                          std::floor(snap(sx * window.size.width)), std::floor(snap(sy * window.size.height)));
    if (r.size.width <= 0 || r.size.height <= 0) return upright;
    // Into the image plane (origin at the bottom left), about the photo's centre, then about the centre of
    // the photo turned as the screen shows it.
    r = flippedRect(r, extent);
    r.origin.x -= extent.size.width * 0.5;
    r.origin.y -= extent.size.height * 0.5;
    // The image turns about the plane's origin but the view about its centre. A turned rectangle's
    // bounding box keeps the turned centre as its middle, so measuring the window from the centres
    // cancels that shift.
    auto turned = image->imageByApplyingTransform(flippedTransform(imageView_->transform()));
    CGRect turnedExtent = turned->extent();
    r.origin.x += CGRectGetMidX(turnedExtent);
    r.origin.y += CGRectGetMidY(turnedExtent);
    // Cropping keeps only the overlap with the turned image. The result may be smaller than r, or
    // empty when the window lies beside the photo, and then the canvas stays gray.
    auto cut = turned->imageByCroppingToRect(r);
    CGRect cutExtent = cut->extent();
    auto pixels = CGRectIsEmpty(cutExtent) ? nullptr : CIContext::context()->createCGImage(*cut, cutExtent);

    // The canvas is the window's size in pixels at the photo's scale, so the result keeps the pixels under
    // the window whatever the photo's scale; gray where no photo lay.
    const CGFloat scale = upright->scale() > 0 ? upright->scale() : 1;
    UIGraphicsBeginImageContextWithOptions(CGSizeMake(r.size.width / scale, r.size.height / scale), false, scale);
    std::shared_ptr<UIImage> edited;
    if (auto c = UIGraphicsGetCurrentContext()) {
        c->setFillColor(UIColor::colorWithRed(kCanvasGray, kCanvasGray, kCanvasGray, 1.0)->CGColor());
        c->fillRect(CGRectMake(0, 0, r.size.width / scale, r.size.height / scale));
        if (pixels) {
            // The canvas's top is the window's top (the region's maximum y in the image plane).
            CGRect place = CGRectMake((cutExtent.origin.x - r.origin.x) / scale,
                                      (CGRectGetMaxY(r) - CGRectGetMaxY(cutExtent)) / scale,
                                      cutExtent.size.width / scale, cutExtent.size.height / scale);
            UIImage::imageWithCGImage(pixels, scale)->drawInRect(place);
        }
        edited = UIGraphicsGetImageFromCurrentImageContext();
    }
    UIGraphicsEndImageContext();
    return edited;
}

void CardCameraPreviewController::finishButtonTouched() {
    if (!mediaInfo_) return;
    // The edited image goes into a copy, so the controller's own dictionary keeps only what it was
    // given and a second finish starts from the same photo.
    ValueDictionary info = *mediaInfo_;
    std::shared_ptr<UIImage> photo;
    if (auto it = info.find(UIImagePickerControllerOriginalImage); it != info.end()) photo = it->second.objectAs<UIImage>();
    if (photo) {
        // When no edited image could be made, the dictionary goes on without that entry.
        if (auto edited = editedImage(photo)) info[std::string(UIImagePickerControllerEditedImage)] = Value(edited);
    }
    auto flow = std::dynamic_pointer_cast<CardCameraController>(navigationController());
    if (flow && flow->completion()) {
        // The local copy keeps the callback alive while it runs, even if the flow drops or
        // replaces its own.
        auto completion = flow->completion();
        completion(false, info);
    }
}
