/*
 * Holds one process-wide map from names to shared transformers; registering and looking up both
 * lock the same mutex.
 */
#include "foundation/NSValueTransformer.h"

#include <map>
#include <mutex>

namespace {
std::mutex& mutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, std::shared_ptr<NSValueTransformer>, std::less<>>& transformers() {
    static auto* r = new std::map<std::string, std::shared_ptr<NSValueTransformer>, std::less<>>;  // never freed
    return *r;
}
}  // namespace

void NSValueTransformer::setValueTransformer(std::shared_ptr<NSValueTransformer> transformer, std::string_view name) {
    std::lock_guard lock(mutex());
    // A name already registered gets the new transformer; a null one removes the name.
    if (transformer) transformers()[std::string(name)] = std::move(transformer);
    else transformers().erase(std::string(name));
}

std::shared_ptr<NSValueTransformer> NSValueTransformer::valueTransformerForName(std::string_view name) {
    std::lock_guard lock(mutex());
    auto it = transformers().find(name);
    // The caller receives its own shared reference, which outlasts a later removal or replacement.
    return it == transformers().end() ? nullptr : it->second;
}
