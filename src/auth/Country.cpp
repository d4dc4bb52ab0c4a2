/*
 * Reads the countries from a JSON resource and works out how many national digits a number may
 * have. List() finds and reads the file once and leaves the checking to parseList, which drops bad
 * entries one by one.
 */
#include "auth/Country.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "foundation/Log.h"
#include "foundation/NSBundle.h"

// With prefix 7 and both lengths 11, the prefix takes one digit and the range is [10, 11), so
// exactly ten digits fit. The added one turns the inclusive maximum into the exclusive end.
Country::Range Country::regionalPhoneRange() const {
    const long digits = static_cast<long>(std::to_string(phoneIntlPrefix_).size());
    return Range{phoneMinLength_ - digits, phoneMaxLength_ - digits + 1};
}

bool operator==(const Country& a, const Country& b) { return a.countryCode() == b.countryCode(); }

std::vector<std::shared_ptr<Country>> Country::parseList(const std::string& text) {
    std::vector<std::shared_ptr<Country>> list;
    // The false turns exceptions off: broken text yields a discarded value, tested below.
    auto document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object() || !document.contains("countries") ||
        !document["countries"].is_array()) {
        ZDLogError("The country list is not a document with a \"countries\" array");
        return list;
    }
    for (const auto& element : document["countries"]) {
        // Presence is tested before element[key], because reading a missing key of a constant JSON
        // object is undefined.
        auto isText = [&](const char* key) { return element.is_object() && element.contains(key) && element[key].is_string(); };
        auto isInteger = [&](const char* key) {
            return element.is_object() && element.contains(key) && element[key].is_number_integer();
        };
        // The integer test also turns away 7.0 and "7".
        if (!isText("countryCode") || !isText("countryName") || !isInteger("phoneCode") ||
            !isInteger("phoneMinLength") || !isInteger("phoneMaxLength")) {
            ZDLogError("A country entry lacks a field or has one of the wrong type; skipped");
            continue;
        }
        auto country = std::make_shared<Country>();
        country->setCountryCode(element["countryCode"].get<std::string>());
        country->setCountryName(element["countryName"].get<std::string>());
        country->setPhoneIntlPrefix(element["phoneCode"].get<long>());
        country->setPhoneMinLength(element["phoneMinLength"].get<long>());
        country->setPhoneMaxLength(element["phoneMaxLength"].get<long>());
        list.push_back(std::move(country));
    }
    return list;
}

const std::vector<std::shared_ptr<Country>>& Country::List() {
    // A local static is initialised once, even with several threads calling; an empty result is
    // kept too.
    static const std::vector<std::shared_ptr<Country>> list = [] {
        auto path = NSBundle::mainBundle()->pathForResource("countries", "json");
        if (!path) {
            ZDLogError("The bundle has no countries.json");
            return std::vector<std::shared_ptr<Country>>{};
        }
        std::ifstream file(*path, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return parseList(text.str());
    }();
    return list;
}
