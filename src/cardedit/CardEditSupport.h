#pragma once
// What the card-editing screens share: opening a segue whose destination may be missing (the partner-bank
// card choice is another folder's scene) without taking the screen down.
#include <memory>
#include <string_view>

class NSObject;
class UIViewController;

// Performs the segue; when its destination scene is not registered the fault is logged and nothing opens.
// Answers whether the segue ran.
bool performSegueIfAvailable(UIViewController& controller, std::string_view identifier,
                             const std::shared_ptr<NSObject>& sender);
