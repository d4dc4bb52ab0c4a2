// Events whose JSON is a list of many empty objects, the largest the call takes, from several addresses at once:
// the calls of another address are answered meanwhile, and the events are taken.
#include <memory>
#include <string>
#include <vector>

#include "EmptyObjects.h"
#include "RawClientTest.h"

namespace zdtest {
namespace {

TEST_F(RawClientTest, EventsOfManyEmptyObjectsFromSeveralAddressesKeepNoOtherCallWaiting) {
    // Events need no token, so anyone with the client certificate may send them.
    const std::string form = BackendClient::formEncode({{"app_key", "Zx81PqLmNoRsTuVwXyZa0123456789AbCdEfGhIj"},
                                                        {"event_type", "app_open"},
                                                        {"event_time_abs", "1780000000.25"},
                                                        {"event_json_data", emptyObjects(EmptyObjectsShape::List, 64 * 1024)}});
    const std::string event = "POST /apiZendarox/events/creation HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                              std::to_string(form.size()) + "\r\n\r\n" + form;
    std::vector<std::unique_ptr<RawConnection>> events;
    for (int address = 2; address < 6; ++address)
        for (int i = 0; i < 2; ++i) events.push_back(connect("127.0.0." + std::to_string(address), true));
    for (auto& connection : events) ASSERT_TRUE(connection->send(event));

    // Calls of another address, one after the other until every event is answered: each is answered at once.
    std::vector<std::string> replies(events.size());
    auto allAnswered = [&] {
        for (std::size_t i = 0; i < events.size(); ++i) {
            replies[i] += events[i]->readAvailable(4096);
            if (replies[i].find("\r\n\r\n") == std::string::npos && !events[i]->closedByServer()) return false;
        }
        return true;
    };
    int calls = 0;
    for (; calls < 3 || !allAnswered(); ++calls) {
        ASSERT_LT(calls, 1000) << "the events are not answered";
        const auto start = std::chrono::steady_clock::now();
        auto fresh = connect("127.0.0.10", true);
        ASSERT_TRUE(fresh->send(head("GET", "/cities/actualList")));
        const std::string reply = fresh->readUntilFound("\r\n\r\n", 120);
        const double waited = secondsSince(start);
        ASSERT_EQ(RawConnection::statusOf(reply), 200) << "call " << calls;
        ASSERT_LT(waited, 3.0) << "call " << calls << " waited while the events were read";
    }
    for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(RawConnection::statusOf(replies[i]), 200) << i;
    EXPECT_EQ(stats()["events"], static_cast<int>(events.size()));
}

}  // namespace
}  // namespace zdtest
