/*
 * Answers which carrier the SIM has from one process-wide setting guarded by a mutex: a simulated
 * value wins over the environment variable until it is reset. Each query builds a new carrier, so
 * one handed out earlier does not change.
 */
#include "location/CTTelephonyNetworkInfo.h"

#include <cstdlib>
#include <mutex>

namespace {
struct CarrierSetting {
    std::mutex lock;
    bool overridden = false;
    std::optional<std::string> country;
};
// Never freed: other threads may ask during exit.
CarrierSetting& setting() {
    static auto* s = new CarrierSetting;
    return *s;
}
}  // namespace

std::shared_ptr<CTCarrier> CTTelephonyNetworkInfo::subscriberCellularProvider() const {
    std::optional<std::string> country;
    {
        auto& s = setting();
        std::lock_guard guard(s.lock);
        // An override of nullopt still wins, so a test can have no SIM while the variable is set.
        if (s.overridden) {
            country = s.country;
        } else if (const char* v = std::getenv("ZENDAROX_CARRIER_COUNTRY")) {
            country = std::string(v);
        }
    }
    if (!country) return nullptr;
    std::string code = *country;
    // ASCII letters only, whatever the locale: "DE" becomes "de".
    for (char& c : code)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return std::make_shared<CTCarrier>(code.empty() ? std::nullopt : std::optional<std::string>(code));
}

void CTTelephonyNetworkInfo::setSimulatedCarrierCountry(std::optional<std::string> isoCountryCode) {
    auto& s = setting();
    std::lock_guard guard(s.lock);
    s.overridden = true;
    s.country = std::move(isoCountryCode);
}

void CTTelephonyNetworkInfo::resetSimulatedCarrier() {
    auto& s = setting();
    std::lock_guard guard(s.lock);
    s.overridden = false;
    s.country.reset();
}
