/*
 * Builds errors and derives their texts from the user info, domain and code.
 */
#include "foundation/NSError.h"

NSError::NSError(std::string d, long c, std::string desc, ValueDictionary info)
    : domain(std::move(d)), code(c), userInfo(std::move(info)) {
    // A non-empty description replaces one already in info; an empty one leaves info as given.
    if (!desc.empty()) userInfo[std::string(NSLocalizedDescriptionKey)] = Value(std::move(desc));
}

std::string NSError::localizedDescription() const {
    auto it = userInfo.find(NSLocalizedDescriptionKey);
    // A value that is not a string is passed over for the generic text.
    if (it != userInfo.end() && it->second.isString()) return *it->second.stringPtr();
    return "The operation couldn't be completed. (" + domain + " error " + std::to_string(code) + ".)";
}

std::string NSError::description() const {
    return "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"" + localizedDescription() + "\"";
}

NSErrorException::NSErrorException(NSError error) : error_(std::move(error)), what_(error_.description()) {}
