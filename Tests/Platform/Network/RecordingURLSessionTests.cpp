#include "Platform/Network/RecordingURLSession.h"

#include "Tests/Fakes/FakeURLSession.h"
#include "Tests/Fakes/FakeUserDefaults.h"
#include "Tests/Fakes/ManualScheduler.h"

#include <gmock/gmock.h>

using namespace Platform;
using namespace Platform::Network;

namespace {

using Code = URLError::Code;

class RecordingURLSessionTest : public testing::Test {
protected:
    /// Performs one request. Returns whether its outcome was delivered.
    bool perform(const std::string& url, const URLSession::Outcome& outcome, const char* method = "POST")
    {
        network->outcome = outcome;
        bool isDelivered = false;
        session.start({.url = url, .httpMethod = method}, [&](const URLSession::Outcome& delivered) {
            isDelivered = delivered.index() == outcome.index();
        });
        scheduler.runUntilIdle();
        return isDelivered;
    }
    static URLSession::Outcome status(std::int64_t code)
    {
        return URLResponse{{}, HTTPURLResponse{.statusCode = code}};
    }

    ManualScheduler scheduler;
    FakeUserDefaults store;
    FakeURLSession* network = new FakeURLSession(scheduler.mainQueue);
    RecordingURLSession session{std::unique_ptr<URLSession>(network), store, scheduler};
};

TEST_F(RecordingURLSessionTest, WritesOnlyNewResultsWithoutConfiguredValues)
{
    struct Case {
        const char* name;
        std::chrono::seconds delay;
        const char* url;
        URLSession::Outcome outcome;
        const char* method;
        /// The number of recorded servers afterwards; 0 if nothing is written.
        std::size_t serverCount;
        std::string server = {};
        ExchangeRecord record = {};
    };
    const char* upload = "https://canary:canary@Host.example/canary/devices/canary%2F/token?canary=canary";
    const char* server = "host.example:443";
    const Case cases[] = {
        {"first", {}, upload, status(503), "POST", 1, server, {{}, "POST", 4, 503, 0}},
        {"the same within a minute", std::chrono::seconds(59), upload, status(503), "POST", 0},
        {"the same later",
         std::chrono::seconds(1),
         upload,
         status(503),
         "POST",
         1,
         server,
         {{}, "POST", 4, 503, 0}},
        {"another status", {}, upload, status(200), "POST", 1, server, {{}, "POST", 4, 200, 0}},
        {"no response",
         {},
         upload,
         URLError(Code::timedOut, "canary"),
         "POST",
         1,
         server,
         {{}, "POST", 4, 0, -1001}},
        {"no HTTP", {}, upload, URLResponse{}, "POST", 1, server, {{}, "POST", 4, 0, 0}},
        {"another method", {}, upload, URLResponse{}, "GET", 1, server, {{}, "GET", 4, 0, 0}},
        {"another path", {}, "https://host.example", URLResponse{}, "GET", 1, server, {{}, "GET", 0, 0, 0}},
        {"another port",
         {},
         "https://host.example:8443/",
         status(200),
         "GET",
         2,
         "host.example:8443",
         {{}, "GET", 1, 200, 0}},
        {"no server", {}, "canary", URLError(Code::badURL, "canary"), "GET", 0},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        scheduler.advance(row.delay);
        const int commitCount = store.commitCount;
        EXPECT_TRUE(perform(row.url, row.outcome, row.method));
        EXPECT_EQ(store.commitCount - commitCount, row.serverCount > 0 ? 1 : 0);
        if (row.serverCount == 0)
            continue;
        const ExchangeRecords records = storedExchanges(store);
        EXPECT_EQ(records.size(), row.serverCount);
        ASSERT_TRUE(records.contains(row.server));
        ExchangeRecord expected = row.record;
        expected.time = scheduler.now();
        EXPECT_EQ(records.at(row.server), expected);
        for (const auto& [key, value] : store.values)
            EXPECT_EQ(value.description().find("canary"), std::string::npos) << value.description();
    }
}

TEST_F(RecordingURLSessionTest, KeepsTheNewestServersAcrossRestarts)
{
    constexpr std::size_t limit = RecordingURLSession::maximumServerCount;
    for (std::size_t i = 0; i <= limit; ++i) {
        scheduler.advance(std::chrono::seconds(1));
        perform("https://" + std::to_string(i) + ".example/", status(200));
    }
    auto servers = *store.values["URLSession.LastExchanges"].dictionary();
    servers.emplace("!", "damaged");
    store.values["URLSession.LastExchanges"] = servers;
    RecordingURLSession next(std::make_unique<FakeURLSession>(scheduler.mainQueue), store, scheduler);
    next.start({.url = "https://next.example/"}, [](const URLSession::Outcome&) {});
    scheduler.runUntilIdle();
    const ExchangeRecords records = storedExchanges(store);
    EXPECT_EQ(records.size(), limit);
    for (const char* dropped : {"0.example:443", "1.example:443"})
        EXPECT_FALSE(records.contains(dropped));
    EXPECT_TRUE(records.contains("next.example:443"));
}

TEST_F(RecordingURLSessionTest, PerformsRequestsWhenTheStoreFails)
{
    store.isWritable = false;
    EXPECT_TRUE(perform("https://host.example/", status(200)));
    store.isWritable = true;
    for (const PropertyList& damaged :
         {PropertyList(5), PropertyList(PropertyList::Dictionary{{"host.example:443", "canary"}})}) {
        store.values["URLSession.LastExchanges"] = damaged;
        EXPECT_TRUE(storedExchanges(store).empty());
    }
}

} // namespace
