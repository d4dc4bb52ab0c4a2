#pragma once
// The SDL functions the display tests call, from the library the window opened: these programs link no SDL of
// their own, as the application does not.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>

#include "foundation/SharedLibrary.h"

struct SdlCalls {
    decltype(&::SDL_PushEvent) PushEvent = nullptr;
    decltype(&::SDL_GetError) GetError = nullptr;
    decltype(&::SDL_IsTextInputActive) IsTextInputActive = nullptr;
    decltype(&::SDL_SetClipboardText) SetClipboardText = nullptr;
    decltype(&::SDL_GetClipboardText) GetClipboardText = nullptr;
    decltype(&::SDL_free) free = nullptr;
    decltype(&::SDL_GetKeyFromScancode) GetKeyFromScancode = nullptr;
    decltype(&::SDL_SetHint) SetHint = nullptr;
    decltype(&::SDL_InitSubSystem) InitSubSystem = nullptr;
    decltype(&::SDL_QuitSubSystem) QuitSubSystem = nullptr;
};

inline const SdlCalls& sdl() {
    static const SdlCalls calls = [] {
        SdlCalls c;
        std::string error;
        static auto library = SharedLibrary::open({"libSDL2-2.0.so.0"}, &error);
        if (!library) ADD_FAILURE() << error;
        bool bound = library && library->bind(c.PushEvent, "SDL_PushEvent") && library->bind(c.GetError, "SDL_GetError") &&
                     library->bind(c.IsTextInputActive, "SDL_IsTextInputActive") &&
                     library->bind(c.SetClipboardText, "SDL_SetClipboardText") &&
                     library->bind(c.GetClipboardText, "SDL_GetClipboardText") && library->bind(c.free, "SDL_free") &&
                     library->bind(c.GetKeyFromScancode, "SDL_GetKeyFromScancode") &&
                     library->bind(c.SetHint, "SDL_SetHint") && library->bind(c.InitSubSystem, "SDL_InitSubSystem") &&
                     library->bind(c.QuitSubSystem, "SDL_QuitSubSystem");
        if (!bound) ADD_FAILURE() << "SDL lacks a function the tests call";
        return c;
    }();
    return calls;
}

// The desktop's clipboard as SDL reads it ("" when it holds no text).
inline std::string clipboardText() {
    char* text = sdl().GetClipboardText();
    std::string copy = text ? text : "";
    if (text) sdl().free(text);
    return copy;
}

// A key pressed in the window, as SDL reports it.
inline SDL_Event keyDown(Uint32 windowID, SDL_Scancode scancode, Uint16 modifiers) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = windowID;
    e.key.state = SDL_PRESSED;
    e.key.keysym.scancode = scancode;
    e.key.keysym.sym = sdl().GetKeyFromScancode(scancode);
    e.key.keysym.mod = modifiers;
    return e;
}
