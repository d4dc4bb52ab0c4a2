#pragma once
// Inside the audio layer: the jack controls of an ALSA card ("Headset Mic Jack", "Mic Jack", "Headphone
// Jack", ...), read through its control device, and their change events.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <poll.h>

#include "audio/AudioSessionDevice.h"

class ALSAJackControls {
public:
    // What a jack control reports plugged in, from its element name.
    struct Kind {
        bool microphone = false;
        bool headphones = false;
        bool operator==(const Kind&) const = default;
    };
    static Kind kindOf(std::string_view elementName);

    // Opens the control device; null when it cannot be opened or has no jack control. With `events`, the
    // handle is non-blocking and subscribed to element events.
    static std::unique_ptr<ALSAJackControls> open(const std::string& name, bool events);
    ~ALSAJackControls();
    ALSAJackControls(const ALSAJackControls&) = delete;
    ALSAJackControls& operator=(const ALSAJackControls&) = delete;

    // The route the jacks describe now. A card without a microphone jack, whose headphone jack is plugged
    // in, counts as a headset (a combo jack that cannot tell a microphone apart). A card that went away
    // has nothing plugged in.
    AudioSessionRoute route();
    // The descriptors to poll for events.
    std::vector<pollfd> pollDescriptors();
    // Reads every pending event; true when one concerned a jack or the card went away.
    bool takeEvents();

private:
    struct Handle;
    explicit ALSAJackControls(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};
