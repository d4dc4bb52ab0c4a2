#pragma once
// Country: one country of the phone sign-in (its code, name, international dialling code and the allowed
// length of the full international number), and Country::List(), the shipped list loaded once from the
// bundle's countries.json. Records compare by identity (NSObject); == compares their codes.
#include <memory>
#include <string>
#include <vector>

#include "foundation/NSObject.h"

class Country : public NSObject {
public:
    // The national digit counts: [start, end), end being the first count that is too long.
    struct Range {
        long start = 0;
        long end = 0;
        bool contains(long count) const { return count >= start && count < end; }
    };

    Country() = default;

    const std::string& countryCode() const { return countryCode_; }
    void setCountryCode(std::string value) { countryCode_ = std::move(value); }
    const std::string& countryName() const { return countryName_; }
    void setCountryName(std::string value) { countryName_ = std::move(value); }
    long phoneIntlPrefix() const { return phoneIntlPrefix_; }
    void setPhoneIntlPrefix(long value) { phoneIntlPrefix_ = value; }
    long phoneMinLength() const { return phoneMinLength_; }
    void setPhoneMinLength(long value) { phoneMinLength_ = value; }
    long phoneMaxLength() const { return phoneMaxLength_; }
    void setPhoneMaxLength(long value) { phoneMaxLength_ = value; }

    // The international lengths less the digits of the dialling code.
    Range regionalPhoneRange() const;

    // The shared list, in the resource's order; every call returns the same objects. A missing or broken
    // resource is a fault of the build: it is logged and the list holds what could be read (perhaps nothing).
    static const std::vector<std::shared_ptr<Country>>& List();
    // Parses a countries document ({"countries": [...]}); entries lacking a field are skipped and logged.
    static std::vector<std::shared_ptr<Country>> parseList(const std::string& json);

private:
    std::string countryCode_;
    std::string countryName_;
    long phoneIntlPrefix_ = 0;
    long phoneMinLength_ = 0;
    long phoneMaxLength_ = 0;
};

bool operator==(const Country& a, const Country& b);
