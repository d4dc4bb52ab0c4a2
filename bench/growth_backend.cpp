// What the local back end's readers of outside input cost, in this process through the server's own request
// handling (no sockets):
// - BM_ClientJson/<shape>/<bytes> beside BM_PlainJson/<shape>/<bytes>: the back end's JSON reading of a client's
//   text (with its nesting and list limits) against the JSON library's own plain parse of the same bytes, for
//   the shapes that cost most (many empty objects); bytes_per_second gives the time per MB;
// - BM_Growth_<reader>_<shape>/<n> and /<16n>: whole calls whose body is that reader's worst shape, at a size
//   and at 16 times it. Work that grows with its input gives about 16x; the goal leaves room for the cache.
//   Each row measures one answer (a stored event, a refused card list): a row whose call is answered with
//   another status fails, since its figure would then compare other work.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchGoals.h"
#include "Support.h"
#include "backend/EmptyObjects.h"
#include "backend/InProcessBackend.h"
#include "support/BackendClient.h"

namespace {

using nlohmann::json;

// What the server takes from a sender without an account: more than all the runs send, so that the event rows
// store every event rather than meeting the quota part of the way.
constexpr backend::WriteQuota::Limits kWritesBeyondTheRuns{std::size_t(1) << 40, std::uint64_t(1) << 50, 3600};

// One in-process server for the whole run, on a data folder removed at exit.
class Server {
public:
    Server() : folder_(makeFolder()), server_(folder_, ZD_BACKEND_SEED_DIR, kWritesBeyondTheRuns) {}
    ~Server() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    zdtest::InProcessBackend& operator*() { return server_; }
    zdtest::InProcessBackend* operator->() { return &server_; }

private:
    static std::string makeFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zd-bench-growth-XXXXXX";
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        return pattern;
    }

    std::string folder_;
    zdtest::InProcessBackend server_;
};

Server& server() {
    static Server instance;
    return instance;
}

using zdtest::emptyObjects;
using Shape = zdtest::EmptyObjectsShape;

struct NamedShape {
    std::string name;
    Shape shape;
};
const std::vector<NamedShape> kShapes{{"list", Shape::List}, {"listInList", Shape::ListInList}, {"object", Shape::Object}};
constexpr std::size_t kJsonBytes = 1 << 20;
// The first runs of a size touch memory the process has not used yet: they do not count.
constexpr int kWarmUpRuns = 2;

void BM_ClientJson(benchmark::State& state, Shape shape) {
    const std::string text = emptyObjects(shape, kJsonBytes);
    for (int i = 0; i < kWarmUpRuns; ++i) benchmark::DoNotOptimize(backend::parseClientJson(text));
    for (auto _ : state) benchmark::DoNotOptimize(backend::parseClientJson(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_PlainJson(benchmark::State& state, Shape shape) {
    const std::string text = emptyObjects(shape, kJsonBytes);
    for (int i = 0; i < kWarmUpRuns; ++i) benchmark::DoNotOptimize(json::parse(text));
    for (auto _ : state) benchmark::DoNotOptimize(json::parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

std::string percentEncoded(const std::string& text) { return zdtest::BackendClient::percentEncode(text); }

const std::string kBoundary = "Boundary-5C1D3F2A";

// The request of one reader's worst shape with a body of about `bytes` bytes.
struct GrowthCase {
    std::string name;
    std::size_t size;  // the smaller size; the larger is 16 times it
    int status;        // the answer the row measures
    std::function<std::string(std::size_t)> request;
};

std::string formCall(const std::string& path, const std::string& body, bool bearer = true) {
    return server()->request("POST", "/apiZendarox" + path, "application/x-www-form-urlencoded", body, bearer);
}

std::string eventWith(const std::string& json) {
    return formCall("/events/creation",
                    "app_key=Zx81PqLmNoRsTuVwXyZa0123456789AbCdEfGhIj&event_type=app_open&"
                    "event_time_abs=1780000000.25&event_json_data=" +
                        percentEncoded(json),
                    false);
}

std::string multipartCall(const std::string& body) {
    return server()->request("POST", "/apiZendarox/cards/imageCreation", "multipart/form-data; boundary=" + kBoundary,
                             body);
}

const std::vector<GrowthCase>& growthCases() {
    static const std::vector<GrowthCase> cases{
        // Form decoding: many tiny fields, and one field all of percent escapes.
        {"form_manyFields", 64 * 1024, 422,
         [](std::size_t bytes) {
             std::string body;
             for (std::size_t i = 0; body.size() < bytes; ++i) body += (i ? "&f" : "f") + std::to_string(i) + "=";
             return formCall("/cards/creation", body);
         }},
        {"form_escapes", 64 * 1024, 422,
         [](std::size_t bytes) {
             std::string body = "cards=";
             while (body.size() < bytes) body += "%5B";
             return formCall("/cards/creation", body);
         }},
        // JSON fields: the card list (the largest) and an event's JSON (64 KiB at most).
        {"cards_listInList", 64 * 1024, 422,
         [](std::size_t bytes) {
             return formCall("/cards/creation", "cards=" + percentEncoded(emptyObjects(Shape::ListInList, bytes)));
         }},
        {"cards_object", 64 * 1024, 422,
         [](std::size_t bytes) {
             return formCall("/cards/creation", "cards=" + percentEncoded(emptyObjects(Shape::Object, bytes)));
         }},
        {"event_list", 4 * 1024, 200, [](std::size_t bytes) { return eventWith(emptyObjects(Shape::List, bytes)); }},
        {"event_object", 4 * 1024, 200,
         [](std::size_t bytes) { return eventWith(emptyObjects(Shape::Object, bytes)); }},
        // Multipart: a part whose content is all near-boundaries, a long header line, many header lines.
        {"multipart_nearBoundaries", 64 * 1024, 422,
         [](std::size_t bytes) {
             std::string content;
             while (content.size() < bytes) content += "\r\n--" + kBoundary.substr(0, kBoundary.size() - 1) + "x";
             return multipartCall("--" + kBoundary +
                                  "\r\nContent-Disposition: form-data; name=\"cardImage\"; filename=\"a.jpg\"\r\n"
                                  "Content-Type: image/jpeg\r\n\r\n" +
                                  content + "\r\n--" + kBoundary + "--\r\n");
         }},
        // A header line to take apart, nearly as long as a part header line may be (8 KiB).
        {"multipart_longHeaderLine", 500, 422,
         [](std::size_t bytes) {
             std::string line = "Content-Disposition: form-data; name=\"a";
             while (line.size() < bytes) line += "\"; filename=\"a";
             return multipartCall("--" + kBoundary + "\r\n" + line + "\"x\r\n\r\nnot a picture\r\n--" + kBoundary +
                                  "--\r\n");
         }},
        {"multipart_headerLines", 64 * 1024, 422,
         [](std::size_t bytes) {
             std::string headers;
             while (headers.size() < bytes)
                 headers += "Content-Disposition: form-data; name=\"cardImage\"; filename=\"a.jpg\"\r\n";
             return multipartCall("--" + kBoundary + "\r\n" + headers + "\r\nnot a picture\r\n--" + kBoundary +
                                  "--\r\n");
         }},
    };
    return cases;
}

void BM_Growth(benchmark::State& state, const GrowthCase& c, std::size_t bytes) {
    const std::string request = c.request(bytes);
    for (int i = 0; i < kWarmUpRuns; ++i) server()->serve(request);
    for (auto _ : state) {
        const int status = zdtest::InProcessBackend::statusOf(server()->serve(request));
        if (status != c.status) {
            std::fprintf(stderr, "%s/%zu: answered %d, where the row measures %d\n", c.name.c_str(), bytes, status,
                         c.status);
            state.SkipWithError("the call was not answered with the status the row measures");
            break;
        }
    }
    state.counters["status"] = c.status;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * request.size()));
}

std::string growthName(const GrowthCase& c, std::size_t bytes) {
    return "BM_Growth_" + c.name + "/" + std::to_string(bytes);
}

}  // namespace

int main(int argc, char** argv) {
    // The figures compare the readers' own work: the system allocator keeps what a run frees for the next,
    // instead of handing it back and taking fresh pages again (on a virtual machine those page faults alone
    // make a run of tens of megabytes cost several times its share).
    ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
    ::mallopt(M_MMAP_THRESHOLD, 1 << 30);
    if (!server()->ready()) {
        std::fprintf(stderr, "the in-process back end did not register its device\n");
        return 1;
    }
    std::vector<benchgoals::Goal> goals;
    for (const auto& shape : kShapes) {
        const std::string suffix = "/" + shape.name + "/" + std::to_string(kJsonBytes);
        benchmark::RegisterBenchmark(("BM_ClientJson" + suffix).c_str(), BM_ClientJson, shape.shape)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_PlainJson" + suffix).c_str(), BM_PlainJson, shape.shape)
            ->Unit(benchmark::kMillisecond);
        goals.push_back(benchgoals::ratioTo("BM_ClientJson" + suffix, "BM_PlainJson" + suffix, 1.5));
    }
    for (const auto& c : growthCases()) {
        for (std::size_t bytes : {c.size, 16 * c.size})
            benchmark::RegisterBenchmark(growthName(c, bytes).c_str(), BM_Growth, c, bytes)
                ->Unit(benchmark::kMicrosecond);
        goals.push_back(benchgoals::ratioTo(growthName(c, 16 * c.size), growthName(c, c.size), 20));
    }
    return benchgoals::runWithGoals(argc, argv, goals);
}
