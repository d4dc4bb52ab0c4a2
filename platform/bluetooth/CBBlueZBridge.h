#pragma once
// The program's side of the BlueZ module (CBBlueZModule.h): loading it, and the host through which its radio
// reaches the centrals and peripherals of this process and its log.
#include <string>

struct CBBlueZModule;
class CBBlueZHost;

namespace bluez {

// The module, loaded at the first call and kept for the rest of the process; null when it cannot be loaded,
// with the loader's reason in *reason (each call that fails gives it).
const CBBlueZModule* loadModule(std::string* reason = nullptr);
// The host the program gives the module's radios.
CBBlueZHost& programHost();

}  // namespace bluez
