#pragma once
// SocialProfilePictureView: the social-login client's view of a user's profile picture, by profile
// identifier. The stand-in fetches nothing: it keeps the identifier and shows a neutral silhouette colour.
#include <optional>
#include <string>

#include "uikit/UIView.h"

class SocialProfilePictureView : public UIView {
public:
    SocialProfilePictureView();
    explicit SocialProfilePictureView(CGRect frame);

    const std::optional<std::string>& profileID() const { return profileID_; }
    void setProfileID(std::optional<std::string> profileID) { profileID_ = std::move(profileID); }

private:
    std::optional<std::string> profileID_;
};
