#pragma once
// The device's model name and size class. The model name comes from the machine name that uname reports,
// looked up in a fixed table of phone and tablet identifiers; a name the table lacks is reported as it is
// (on this Linux stand-in, "x86_64" reads "Simulator" as the table says, other machines their own name).
#include <string>
#include <string_view>

class UIDevice;

enum class DetailInterfaceIdiom { Unspecified, PhoneSmall, PhoneMedium, PhoneLarge, PadMedium };

// The platform's user-interface idioms.
inline constexpr long UIUserInterfaceIdiomPhone = 0;
inline constexpr long UIUserInterfaceIdiomPad = 1;

// The model name of the current device.
std::string deviceModel();
// The model name for a hardware identifier: the table's entry, or the identifier unchanged.
std::string deviceModelForIdentifier(std::string_view identifier);

// The size class from the user-interface idiom and the main screen's width in points.
DetailInterfaceIdiom detailInterfaceIdiom(long userInterfaceIdiom, double screenWidth);

// The same, as the device object's properties: the device's model name and its size class (from its idiom and
// the main screen's width).
std::string deviceModel(const UIDevice& device);
DetailInterfaceIdiom detailInterfaceIdiom(const UIDevice& device);
