/*
 * Gives every new view a light gray background; the default constructor delegates with a zero
 * frame.
 */
#include "clients/SocialProfilePictureView.h"

#include "graphics/UIColor.h"

SocialProfilePictureView::SocialProfilePictureView() : SocialProfilePictureView(CGRectZero) {}

SocialProfilePictureView::SocialProfilePictureView(CGRect frame) : UIView(frame) {
    setBackgroundColor(UIColor::lightGrayColor());
}
