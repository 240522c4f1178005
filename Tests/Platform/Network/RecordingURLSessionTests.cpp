#include "Platform/Network/RecordingURLSession.h"

#include "Tests/Fakes/FakeURLSession.h"
#include "Tests/Fakes/FakeUserDefaults.h"
#include "Tests/Fakes/ManualScheduler.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace Platform;
using namespace Platform::Network;

namespace {

using Code = URLError::Code;

class RecordingURLSessionTest : public testing::Test {
protected:
    /// Performs one request, such as "GET https://host.example". Returns what is recorded when its outcome is
    /// delivered.
    std::string perform(const std::string& request, const URLSession::Outcome& outcome)
    {
        const auto space = request.find(' ');
        network->outcome = outcome;
        std::string found = "nothing was delivered";
        session.start({.url = request.substr(space + 1), .httpMethod = request.substr(0, space)},
                      [&](const auto& delivered) {
                          EXPECT_EQ(delivered.index(), outcome.index());
                          found = recorded();
                      });
        scheduler.runUntilIdle();
        return found;
    }
    static URLSession::Outcome status(std::int64_t code)
    {
        return URLResponse{{}, HTTPURLResponse{.statusCode = code}};
    }
    /// Returns the stored records as "server method segments status error", with "!" after those of now.
    [[nodiscard]] std::string recorded() const
    {
        std::string text;
        for (const auto& [server, record] : storedExchanges(store))
            text +=
                fmt::format("{} {} {} {} {}{} ", server, record.method, record.pathSegmentCount,
                            record.statusCode, record.errorCode, record.time == scheduler.now() ? "!" : "");
        return text;
    }

    ManualScheduler scheduler;
    FakeUserDefaults store;
    FakeURLSession* network = new FakeURLSession(scheduler.mainQueue);
    RecordingURLSession session{std::unique_ptr<URLSession>(network), store, scheduler};
};

TEST_F(RecordingURLSessionTest, WritesOnlyNewResultsWithoutConfiguredValues)
{
    using namespace std::chrono_literals;
    const std::string upload =
        "POST https://canary:canary@Host.example/canary/devices/canary%2F/token?canary=/canary/";
    const std::string last = "host.example:443 GET 0 0 0 ";
    const std::tuple<std::chrono::seconds, std::string, URLSession::Outcome, std::string> cases[] = {
        {0s, upload, status(503), "host.example:443 POST 4 503 0! "},
        {59s, upload, status(503), "host.example:443 POST 4 503 0 "},
        {1s, upload, status(503), "host.example:443 POST 4 503 0! "},
        {-1h, upload, status(503), "host.example:443 POST 4 503 0! "}, // The clock is set back.
        {0s, upload, status(200), "host.example:443 POST 4 200 0! "},
        {0s, upload, URLError(Code::timedOut, "canary"), "host.example:443 POST 4 0 -1001! "},
        {0s, upload, URLResponse{}, "host.example:443 POST 4 0 0! "},
        {0s, "GET" + upload.substr(4), URLResponse{}, "host.example:443 GET 4 0 0! "},
        {0s, "GET https://host.example:", URLResponse{}, "host.example:443 GET 0 0 0! "},
        {1s, "GET https://host.example:8443/", status(200), last + "host.example:8443 GET 1 200 0! "},
        {1s, "GET canary", URLError(Code::badURL, "canary"), last + "host.example:8443 GET 1 200 0 "},
    };
    for (const auto& [delay, request, outcome, expected] : cases) {
        SCOPED_TRACE(expected);
        scheduler.advance(delay);
        const int commitCount = store.commitCount;
        EXPECT_EQ(perform(request, outcome), expected);
        EXPECT_EQ(store.commitCount - commitCount, expected.ends_with("! ") ? 1 : 0);
        for (const auto& [key, value] : store.values)
            EXPECT_EQ(value.description().find("canary"), std::string::npos) << value.description();
    }
}

TEST_F(RecordingURLSessionTest, KeepsTheNewestServersAcrossRestarts)
{
    constexpr std::size_t limit = RecordingURLSession::maximumServerCount;
    for (std::size_t i = 0; i <= limit; ++i) {
        scheduler.advance(std::chrono::seconds(1));
        perform("GET https://" + std::to_string(i) + ".example/", status(200));
    }
    auto servers = *store.values["URLSession.LastExchanges"].dictionary();
    servers.emplace("!", "damaged");
    for (const char* missing : {"time", "method", "pathSegmentCount", "statusCode", "errorCode"}) {
        auto damaged = *servers["1.example:443"].dictionary();
        damaged.erase(missing);
        servers.emplace(missing, damaged);
    }
    store.values["URLSession.LastExchanges"] = servers;
    RecordingURLSession next(std::make_unique<FakeURLSession>(scheduler.mainQueue), store, scheduler);
    next.start({.url = "https://next.example/"}, [](const URLSession::Outcome&) {});
    scheduler.runUntilIdle();
    const ExchangeRecords records = storedExchanges(store);
    EXPECT_EQ(records.size(), limit);
    EXPECT_FALSE(records.contains("0.example:443") || records.contains("1.example:443"));
    EXPECT_TRUE(records.contains("next.example:443"));

    store.isWritable = false;
    store.values["URLSession.LastExchanges"] = "damaged";
    EXPECT_EQ(perform("GET https://host.example/", status(200)), "") << "performed, but not recorded";
}

} // namespace
