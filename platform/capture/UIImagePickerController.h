#pragma once
// The keys of the platform's media dictionaries (what an image picker or a camera screen hands on): the
// picture as taken and the picture after editing, each a UIImage.
#include <string_view>

inline constexpr std::string_view UIImagePickerControllerOriginalImage = "UIImagePickerControllerOriginalImage";
inline constexpr std::string_view UIImagePickerControllerEditedImage = "UIImagePickerControllerEditedImage";
