#pragma once
// The partner filter of the hardware card: when the application is locked to its partner ("Card locked for
// partner" in the Info dictionary), a device whose name is a card identifier of another partner than
// "Partner Code" gets no service. A name that is no card identifier, and every device while the lock is
// off, pass. Both keys are read at every call.
#include <optional>
#include <string>
#include <string_view>

#include "Hardware/HWHardwareServiceManager.h"

// The decision for one device name.
bool HWCardPartnerFilterAccepts(const std::optional<std::string>& name, std::string_view partnerCode, bool locked);
// The filter to install as the manager's filteringBlock; it holds no reference to any screen.
HWHardwareServiceManager::FilteringBlock HWCardPartnerFilter();
