#pragma once
// The shared catalogue the back end serves to every device: cities, brands, offer categories, special offers
// and links. Each kind is one JSON document, checked on the way in, kept in the database and in memory.
// Picture addresses inside the documents start with "{media}/" and are completed with the media server's
// address when a reply is made, so the data does not depend on the port the server got.
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

#include "Database.h"

namespace backend {

class Catalogue {
public:
    static const std::vector<std::string>& kinds();
    static constexpr const char* mediaPlaceholder = "{media}";

    // Loads every kind from the database; when the database holds none (a new database), loads the seed
    // files "<kind>.json" of seedDir and stores them. Throws with the file and the reason for a bad seed.
    void load(Database& db, const std::string& seedDir, double now);
    // Replaces the stored catalogue with the seed files; the caller holds a transaction.
    void reseed(Database& db, const std::string& seedDir, double now);
    // Checks a document of one kind and stores it (HttpError 422 with the reason when it is not valid).
    void replace(Database& db, const std::string& kind, nlohmann::json document, double now);

    const nlohmann::json& cities() const { return documents_.at("cities"); }
    const nlohmann::json& brands() const { return documents_.at("brands"); }
    const nlohmann::json& categories() const { return documents_.at("categories"); }
    const nlohmann::json& offers() const { return documents_.at("offers"); }
    const nlohmann::json& links() const { return documents_.at("links"); }

    bool hasCity(const std::string& nick) const;
    bool hasCategory(const std::string& hash) const;
    // The offer with that hash, or null.
    const nlohmann::json* offer(const std::string& hash) const;

    // Replaces the "{media}" prefix of every text inside value with base.
    static void expandMedia(nlohmann::json& value, const std::string& base);

private:
    nlohmann::json checked(const std::string& kind, nlohmann::json document, double now) const;
    void store(Database& db, const std::string& kind, const nlohmann::json& document);
    void index();

    std::map<std::string, nlohmann::json> documents_;
    std::map<std::string, std::size_t> offerIndex_;
};

}  // namespace backend
