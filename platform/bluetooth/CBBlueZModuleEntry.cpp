// The BlueZ module's entry (see CBBlueZModule.h). The module's log lines, the radio's and its D-Bus loop's,
// go to the program's log through the host of the radio: the two entry points of the logging macros are
// defined here over it, so the module links none of the program's logging.
#include <atomic>
#include <cstdio>

#include "bluetooth/CBBlueZModule.h"
#include "bluetooth/CBBlueZRadio.h"
#include "foundation/Log.h"

namespace {

std::atomic<CBBlueZHost*> logHost{nullptr};

bool isAvailable(const std::string& busAddress) { return CBBlueZRadio::isAvailable(busAddress); }

CBRadio* makeRadio(CBBlueZHost* host) {
    CBBlueZHost* none = nullptr;
    logHost.compare_exchange_strong(none, host);
    return new CBBlueZRadio(*host);
}

constexpr CBBlueZModule kModule{kCBBlueZModuleVersion, isAvailable, makeRadio};

}  // namespace

bool Log::enabled(LogLevel level) {
    CBBlueZHost* host = logHost.load();
    return host ? host->logEnabled(level) : level == LogLevel::Error;
}

void Log::write(LogLevel level, const char* file, const char* function, int line, std::string_view message) {
    if (CBBlueZHost* host = logHost.load()) return host->log(level, file, function, line, message);
    // Before any radio: only errors, on the standard error.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
}

extern "C" __attribute__((visibility("default"))) const CBBlueZModule* zd_bluez_module() { return &kModule; }
