#pragma once
// Localisation events of screens: while a screen generates them, every change of the application language
// calls its userLocaleManagerDidChangeCurrentLocale (synchronously, on the thread that changed the language).
// Screens begin when they appear and end when they disappear.
#include <memory>

class UIViewController;

// Beginning again while already generating keeps one registration.
void beginGeneratingLocalizationEvents(const std::shared_ptr<UIViewController>& controller);
void endGeneratingLocalizationEvents(const UIViewController& controller);
