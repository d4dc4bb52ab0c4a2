#include "testing/CaseReport.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

namespace zdtest {

namespace {

constexpr std::string_view kCData = "<![CDATA[";
constexpr std::string_view kCaseEnd = "</testcase>";
constexpr std::string_view kSkippedEnd = "</skipped>";

// Text for an XML attribute or element: markup escaped, tabs and line ends as references, other control
// characters left out (XML 1.0 has no way to write them).
std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            case '\t': out += "&#x09;"; break;
            case '\n': out += "&#x0A;"; break;
            case '\r': out += "&#x0D;"; break;
            default:
                if (static_cast<unsigned char>(c) >= 0x20) out += c;
        }
    }
    return out;
}

// As GoogleTest writes times: seconds with milliseconds, and local time to the millisecond.
std::string seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", s);
    return text;
}

std::string timestamp(std::chrono::system_clock::time_point at) {
    const std::time_t whole = std::chrono::system_clock::to_time_t(at);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() % 1000;
    std::tm local{};
    ::localtime_r(&whole, &local);
    char text[40];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    std::snprintf(text + n, sizeof text - n, ".%03d", static_cast<int>(millis));
    return text;
}

// Where the next of the tags named `tag` ("<failure", "</testcase>") starts in `xml` from `from`, passing over
// character data (which may hold any text, a test's own XML too); npos when none does.
std::size_t findTag(const std::string& xml, std::string_view tag, std::size_t from) {
    for (std::size_t at = xml.find('<', from); at != std::string::npos; at = xml.find('<', at + 1)) {
        if (xml.compare(at, kCData.size(), kCData) == 0) {
            at = xml.find("]]>", at + kCData.size());
            if (at == std::string::npos) return at;
        } else if (xml.compare(at, tag.size(), tag) == 0) {
            return at;
        }
    }
    return std::string::npos;
}

// The first <testcase> element of a report GoogleTest wrote; empty when there is none whole.
std::string caseElement(const std::string& xml) {
    const std::size_t start = findTag(xml, "<testcase ", 0);
    if (start == std::string::npos) return "";
    // Attribute values have their '>' escaped: the start tag ends at the first.
    const std::size_t tagEnd = xml.find('>', start);
    if (tagEnd == std::string::npos) return "";
    if (xml[tagEnd - 1] == '/') return xml.substr(start, tagEnd + 1 - start);
    const std::size_t end = findTag(xml, kCaseEnd, tagEnd);
    if (end == std::string::npos) return "";
    return xml.substr(start, end + kCaseEnd.size() - start);
}

// The element with a failure that says why the runner failed the case, unless it has one of its own. A case
// GoogleTest skipped (as it does when its suite's SetUpTestSuite failed) is failed, not skipped: its <skipped>
// gives way to the failure, which keeps what it said.
std::string withFailure(std::string element, const std::string& why) {
    if (findTag(element, "<failure ", 0) != std::string::npos) return element;
    std::string said;
    const std::size_t skipped = findTag(element, "<skipped", 0);
    const std::size_t tagEnd = skipped == std::string::npos ? skipped : element.find('>', skipped);
    if (tagEnd != std::string::npos) {
        std::size_t end = tagEnd + 1;
        if (element[tagEnd - 1] != '/') {
            const std::size_t close = findTag(element, kSkippedEnd, tagEnd);
            if (close != std::string::npos) {
                said = element.substr(tagEnd + 1, close - tagEnd - 1);
                end = close + kSkippedEnd.size();
            }
        }
        std::size_t from = skipped;
        while (from > 0 && (element[from - 1] == ' ' || element[from - 1] == '\n')) --from;
        element.erase(from, end - from);
        // In the case's own start tag (attribute values have their '>' escaped).
        constexpr std::string_view kSkippedResult = " result=\"skipped\"";
        if (const std::size_t at = element.find(kSkippedResult); at < element.find('>'))
            element.replace(at, kSkippedResult.size(), " result=\"completed\"");
    }
    const std::string failure = "<failure message=\"" + escaped(why) + "\" type=\"\">" + escaped(why) +
                                (said.empty() ? "" : "&#x0A;" + said) + "</failure>\n    ";
    if (element.size() > 2 && element.compare(element.size() - 2, 2, "/>") == 0) {
        element.resize(element.size() - 2);
        while (!element.empty() && element.back() == ' ') element.pop_back();
        return element + ">\n      " + failure + std::string(kCaseEnd);
    }
    return element.insert(element.size() - kCaseEnd.size(), "  " + failure);
}

}  // namespace

std::string CaseReport::pathFor(const std::string& flag, const std::string& program, std::string& error) {
    if (flag.empty()) return "";
    const std::size_t colon = flag.find(':');
    const std::string format = flag.substr(0, colon);
    if (format != "xml") {
        error = "--gtest_output=" + format + ": each case runs in a process of its own, and their reports are " +
                "gathered in XML only: give --gtest_output=xml:FILE, or add --zd_one_process";
        return "";
    }
    std::string given = colon == std::string::npos ? "test_detail.xml" : flag.substr(colon + 1);
    std::filesystem::path path = std::filesystem::path(given).is_absolute()
                                     ? std::filesystem::path(given)
                                     : std::filesystem::current_path() / given;
    if (given.empty() || given.back() == '/') {
        // A folder: the program's name in it, with the first number free when the name is taken.
        std::filesystem::path named = path / (program + ".xml");
        for (int number = 1; std::filesystem::exists(named); ++number)
            named = path / (program + "_" + std::to_string(number) + ".xml");
        path = named;
    }
    return path.string();
}

void CaseReport::clear() const {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

void CaseReport::add(const std::string& name, char verdict, const std::string& why,
                     std::chrono::system_clock::time_point started, double took) {
    std::string written;
    if (std::ifstream in{path_}) {
        std::ostringstream text;
        text << in.rdbuf();
        written = text.str();
    }
    const std::size_t dot = name.find('.');
    const std::string suite = name.substr(0, dot);
    std::string element = caseElement(written);
    if (element.empty()) {
        // Its process wrote no report: the runner's own entry.
        element = "<testcase name=\"" + escaped(dot == std::string::npos ? name : name.substr(dot + 1)) +
                  "\" status=\"run\" result=\"" + (verdict == 'S' ? "skipped" : "completed") + "\" time=\"" +
                  seconds(took) + "\" timestamp=\"" + timestamp(started) + "\" classname=\"" + escaped(suite) +
                  "\" />";
    }
    if (verdict == 'F') element = withFailure(element, why);
    entries_.push_back(Entry{suite, std::move(element), verdict, took, started});
}

bool CaseReport::write() const {
    int failures = 0;
    double total = 0;
    for (const auto& e : entries_) {
        failures += e.verdict == 'F';
        total += e.seconds;
    }
    const auto start = entries_.empty() ? std::chrono::system_clock::now() : entries_.front().started;
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites tests=\"" << entries_.size() << "\" failures=\""
        << failures << "\" disabled=\"0\" errors=\"0\" time=\"" << seconds(total) << "\" timestamp=\""
        << timestamp(start) << "\" name=\"AllTests\">\n";
    // The cases of a suite that ran one after another make one <testsuite>, as GoogleTest groups them.
    for (std::size_t first = 0; first < entries_.size();) {
        std::size_t end = first;
        int suiteFailures = 0, skipped = 0;
        double time = 0;
        for (; end < entries_.size() && entries_[end].suite == entries_[first].suite; ++end) {
            suiteFailures += entries_[end].verdict == 'F';
            skipped += entries_[end].verdict == 'S';
            time += entries_[end].seconds;
        }
        out << "  <testsuite name=\"" << escaped(entries_[first].suite) << "\" tests=\"" << end - first
            << "\" failures=\"" << suiteFailures << "\" disabled=\"0\" skipped=\"" << skipped
            << "\" errors=\"0\" time=\"" << seconds(time) << "\" timestamp=\"" << timestamp(entries_[first].started)
            << "\">\n";
        for (; first < end; ++first) out << "    " << entries_[first].element << "\n";
        out << "  </testsuite>\n";
    }
    out << "</testsuites>\n";

    std::error_code error;
    const auto folder = std::filesystem::path(path_).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder, error);
    std::ofstream file(path_, std::ios::trunc);
    file << out.str();
    file.close();
    if (!file) {
        std::fprintf(stderr, "could not write the XML report %s\n", path_.c_str());
        return false;
    }
    return true;
}

}  // namespace zdtest
