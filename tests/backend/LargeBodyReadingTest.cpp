// Events whose JSON is a list of many empty objects, the largest the call takes, from several addresses at once:
// each is taken, and they cost the server's processors about what as many events of the same size of plain
// text do. (A reader slower than linear, such as the JSON library's parse with a callback, costs a hundred
// times that and more.)
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EmptyObjects.h"
#include "RawClientTest.h"

namespace zdtest {
namespace {

// The processor time the server takes for eight events with that JSON, two on each of four addresses at once,
// the least of three rounds (what else the server does meanwhile only adds to a round).
double secondsForEvents(BackendProcess& server, const std::string& json,
                        const std::function<std::unique_ptr<RawConnection>(const std::string&)>& connect) {
    // Events need no token, so anyone with the client certificate may send them.
    const std::string form = BackendClient::formEncode({{"app_key", "Zx81PqLmNoRsTuVwXyZa0123456789AbCdEfGhIj"},
                                                        {"event_type", "app_open"},
                                                        {"event_time_abs", "1780000000.25"},
                                                        {"event_json_data", json}});
    const std::string event = "POST /apiZendarox/events/creation HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                              std::to_string(form.size()) + "\r\n\r\n" + form;
    double least = 0;
    for (int round = 0; round < 3; ++round) {
        std::vector<std::unique_ptr<RawConnection>> events;
        for (int address = 2; address < 6; ++address)
            for (int i = 0; i < 2; ++i) events.push_back(connect("127.0.0." + std::to_string(address)));
        const double before = server.processorSeconds();
        for (auto& connection : events) EXPECT_TRUE(connection->send(event));
        for (auto& connection : events)
            EXPECT_EQ(RawConnection::statusOf(connection->readUntilFound("\r\n\r\n", 300)), 200);
        const double used = server.processorSeconds() - before;
        if (round == 0 || used < least) least = used;
    }
    return least;
}

TEST_F(RawClientTest, EventsOfManyEmptyObjectsFromSeveralAddressesCostAboutWhatTheirSizeDoes) {
    auto connectFrom = [this](const std::string& from) { return connect(from, true); };
    const std::string objects = emptyObjects(EmptyObjectsShape::List, 64 * 1024);
    // A text as long, every byte of it written out as three in the form, as the objects' are.
    const std::string text = "\"" + std::string(objects.size() - 2, ',') + "\"";
    const double forText = secondsForEvents(backend.process(), text, connectFrom);
    const double forObjects = secondsForEvents(backend.process(), objects, connectFrom);
    EXPECT_LT(forObjects, 8 * forText + 0.1) << "objects " << forObjects << " s, text " << forText << " s";
    EXPECT_EQ(stats()["events"], 48);
}

}  // namespace
}  // namespace zdtest
