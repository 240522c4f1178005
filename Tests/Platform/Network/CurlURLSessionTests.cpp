#include "Platform/Network/CurlURLSession.h"
#include "Platform/Network/ResponseHeader.h"
#include "Platform/Storage/FileDescriptor.h"

#include "Tests/Fakes/Bytes.h"
#include "Tests/Fakes/TemporaryFolder.h"
#include "Tools/Backend/TestBackend.h"

#include <fmt/format.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <latch>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

using namespace Platform;
using namespace std::chrono_literals;
using testing::AllOf;
using testing::Contains;
using testing::HasSubstr;
using testing::IsSupersetOf;
using testing::Not;
using testing::Pair;
using testing::SizeIs;

namespace {

using Code = URLError::Code;
using Ending = TestBackend::Ending;
using Outcome = URLSession::Outcome;
using Reply = TestBackend::Reply;

/// A port that accepts connections and never responds.
class SilentPort {
public:
    SilentPort()
    {
        sockaddr_in address{AF_INET, 0, {htonl(INADDR_LOOPBACK)}, {}};
        socklen_t size = sizeof address;
        auto* generic = reinterpret_cast<sockaddr*>(&address);
        if (::bind(m_socket.get(), generic, size) != 0 || ::listen(m_socket.get(), SOMAXCONN) != 0 ||
            ::getsockname(m_socket.get(), generic, &size) != 0)
            throw std::runtime_error("no port");
        m_port = ntohs(address.sin_port);
    }
    [[nodiscard]] int number() const { return m_port; }

private:
    Storage::FileDescriptor m_socket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    int m_port = 0;
};

/// A backend and a session that trusts it.
struct Line {
    explicit Line(TestBackend::Certificate certificate = TestBackend::Certificate::good,
                  TestBackend::ClientCertificate clientCertificate = TestBackend::ClientCertificate::ignored)
        : backend(
              {.certificate = certificate, .clientCertificate = clientCertificate, .folder = folder.path()})
    {
        ::setenv("SSL_CERT_FILE", backend.certificateAuthority().c_str(), 1);
        ::setenv("no_proxy", "*", 1);
        session = std::make_unique<Network::CurlURLSession>();
    }

    [[nodiscard]] std::future<Outcome> start(URLRequest request) const
    {
        const auto promise = std::make_shared<std::promise<Outcome>>();
        session->start(std::move(request),
                       [promise](Outcome outcome) { promise->set_value(std::move(outcome)); });
        return promise->get_future();
    }
    /// Requests a path of the backend.
    [[nodiscard]] std::future<Outcome> get(const std::string& path, std::chrono::seconds timeout = 20s) const
    {
        return start({.url = backend.baseURL() + path, .timeoutInterval = timeout});
    }
    /// Replaces "{same}" and "{other}" with URLs of the backend, "{port}" and "{silent}" with the ports.
    [[nodiscard]] std::string expand(const std::string& text) const
    {
        return fmt::format(fmt::runtime(text), fmt::arg("same", backend.baseURL()),
                           fmt::arg("other", fmt::format("https://127.0.0.1:{}", backend.port())),
                           fmt::arg("port", backend.port()), fmt::arg("silent", silent.number()));
    }
    [[nodiscard]] std::string lastTarget() { return backend.takeRequests().back().target; }

    TemporaryFolder folder;
    SilentPort silent;
    TestBackend backend;
    std::unique_ptr<Network::CurlURLSession> session;
};

/// Returns the status of a response or the code of an error, for comparison with a table row.
std::int64_t result(const Outcome& outcome)
{
    const auto* response = std::get_if<URLResponse>(&outcome);
    return response == nullptr ? std::get<URLError>(outcome).errorCode() : response->http->statusCode;
}

std::string description(const Outcome& outcome)
{
    const auto* error = std::get_if<URLError>(&outcome);
    return error == nullptr ? "" : error->what();
}

constexpr std::int64_t number(Code code)
{
    return static_cast<std::int64_t>(code);
}

TEST(CurlURLSessionTest, AcceptsACertificateOrExplainsWhyNot)
{
    using Certificate = TestBackend::Certificate;
    using Demand = TestBackend::ClientCertificate;
    struct Case {
        std::optional<Code> error;
        const char* message;
        Certificate certificate;
        Demand demand = Demand::ignored;
    };
    const Case cases[] = {
        {{}, "", Certificate::good},
        {Code::serverCertificateHasBadDate, "expired", Certificate::expired},
        {Code::serverCertificateUntrusted, "another host", Certificate::wrongHost},
        {Code::serverCertificateUntrusted, "self-signed", Certificate::selfSigned},
        {Code::serverCertificateUntrusted, "issuer", Certificate::untrusted},
        {Code::clientCertificateRequired, "requested a", Certificate::good, Demand::demandedInTLS12},
        {Code::clientCertificateRequired, "requested a", Certificate::good, Demand::demandedInTLS13},
    };
    // The client may notice the closed connection while sending or while receiving.
    constexpr int attemptCount = 20;
    for (const Case& row : cases) {
        Line line(row.certificate, row.demand);
        const URLRequest request{.url = line.backend.baseURL(), .httpMethod = "POST", .httpBody = Data(4)};
        for (int attempt = 0; attempt < attemptCount; ++attempt) {
            const Outcome outcome = line.start(request).get();
            EXPECT_EQ(result(outcome), row.error ? number(*row.error) : 200);
            EXPECT_THAT(description(outcome), HasSubstr(row.message));
        }
        EXPECT_THAT(line.backend.takeRequests(), SizeIs(row.error ? 0 : attemptCount));
    }
}

TEST(CurlURLSessionTest, NamesTheProxyInErrorsWithoutCredentials)
{
    struct Case {
        std::string proxy;
        Code code;
        std::string message;
        TestBackend::Certificate certificate = TestBackend::Certificate::good;
    };
    const Case cases[] = {
        {"http://user:secret@localhost:1", Code::cannotConnectToHost,
         "localhost:1 (https_proxy): Connection"},
        {"socks5h://user:secret@localhost:1", Code::cannotConnectToHost,
         "localhost:1 (https_proxy): Connection"},
        {"user:secret@" + std::string(64, 'a') + ".invalid:3128", Code::cannotFindHost,
         "invalid:3128 (https_proxy) cannot be found"},
        {"user:secret@localhost:{port}", Code::cannotConnectToHost,
         "localhost:{port} (https_proxy) did not open a tunnel to backend.example:443"},
        {"https://user:secret@localhost:{port}", Code::cannotConnectToHost,
         "localhost:{port} (https_proxy) responded with status 4"},
        {"https://user:secret@localhost:{port}", Code::serverCertificateHasBadDate,
         "localhost:{port} (https_proxy) has expired", TestBackend::Certificate::expired},
        {"user:secret@localhost:{silent}", Code::timedOut, "localhost:{silent} (https_proxy) within 1 s"},
        {"ftp://user:secret@localhost:1", Code::cannotConnectToHost, "proxy of an unsupported scheme"},
        {"http://user:secret", Code::cannotConnectToHost, "https_proxy has an invalid port"}};
    for (const Case& row : cases) {
        Line line(row.certificate);
        ::setenv("https_proxy", line.expand(row.proxy).c_str(), 1);
        ::unsetenv("no_proxy");
        const Outcome outcome = line.start({.url = "https://backend.example/", .timeoutInterval = 1s}).get();
        ::unsetenv("https_proxy");
        EXPECT_EQ(result(outcome), number(row.code)) << row.message;
        EXPECT_THAT(description(outcome),
                    AllOf(HasSubstr(line.expand(row.message)), Not(HasSubstr("secret"))));
    }
}

/// Returns distinct fields that precede "Location" in the response.
std::multimap<std::string, std::string> manyFields(int count)
{
    std::multimap<std::string, std::string> fields;
    for (int index = 0; index < count; ++index)
        fields.emplace("A-" + std::to_string(index), "");
    return fields;
}

TEST(CurlURLSessionTest, ReplyBecomesTheOutcome)
{
    struct Case {
        Reply reply;
        /// If absent, the outcome has the status and the body of the reply.
        std::optional<Code> error = {};
    };
    constexpr std::size_t limit = URLSession::maximumBodyBytes;
    const Case cases[] = {
        {{.status = 204, .body = ""}},
        {{.status = 300, .headerFields = {{"Location", "/other"}}}},
        {{.status = 302}},
        {{.status = 302, .headerFields = {{"Location", ""}}}},
        {{.status = 304, .headerFields = {{"Location", "/other"}}, .body = ""}},
        {{.status = 404, .body = "none"}},
        {{.status = 500, .body = ""}},
        {{.body = "\xff\xfe\x80"}},
        {{.body = std::string(limit, 'x')}},
        {{.body = std::string(limit + 1, 'x')}, Code::dataLengthExceedsMaximum},
        {{.ending = Ending::endless}, Code::dataLengthExceedsMaximum},
        {{.status = 302, .headerFields = {{"Location", "/other"}}, .ending = Ending::endless},
         Code::dataLengthExceedsMaximum},
        // About 265 and 120 KB.
        {{.headerFields = manyFields(26'000)}, Code::dataLengthExceedsMaximum},
        {{.headerFields = {{"X-Long", std::string(120'000, 'x')}}}, Code::dataLengthExceedsMaximum},
        {{.body = "0123456789", .ending = Ending::truncated}, Code::networkConnectionLost},
        {{.ending = Ending::closedBefore}, Code::networkConnectionLost},
        {{.headerFields = {{"Content-Encoding", "gzip"}}, .body = "not gzip"}, Code::cannotDecodeContentData},
        {{.delay = 1h}, Code::timedOut},
        {{.body = "slowly", .delay = 300ms, .ending = Ending::dripping}},
        {{.body = "slowly", .delay = 1h, .ending = Ending::dripping}, Code::timedOut}};
    Line line;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.reply.status);
        const std::string path = "/" + std::to_string(&row - cases);
        line.backend.setReply(path, row.reply);
        const Outcome outcome = line.get(path, 1s).get();
        EXPECT_EQ(result(outcome), row.error ? number(*row.error) : row.reply.status) << description(outcome);
        if (const auto* response = std::get_if<URLResponse>(&outcome))
            EXPECT_EQ(response->body, bytesOf(row.reply.body));
        else
            EXPECT_THAT(description(outcome), HasSubstr("localhost:" + std::to_string(line.backend.port())));
    }
}

TEST(CurlURLSessionTest, FollowsRedirectsToHttpsOnly)
{
    struct Case {
        int status;
        std::string location;
        const char* method;
        /// Method, body and number of credentials of the last request.
        std::string sent;
        std::int64_t result = 200;
    };
    constexpr std::int64_t insecure = number(Code::appTransportSecurityRequiresSecureConnection);
    const Case cases[] = {{302, "to", "POST", "GET  3"},
                          {303, "/to", "HEAD", "HEAD  3"},
                          {307, "{same}/to", "PUT", "PUT body 3"},
                          {307, "{other}/to", "POST", "POST body 0"},
                          {307, "{other}/back", "GET", "GET  0"},
                          {302, "/from", "GET", "", number(Code::httpTooManyRedirects)},
                          {302, "http://localhost/to", "GET", "", insecure},
                          {302, "file:///etc/hosts", "GET", "", insecure},
                          {302, "https://[", "GET", "", number(Code::badURL)}};
    for (const Case& row : cases) {
        SCOPED_TRACE(row.location);
        Line line;
        line.backend.setReply("/from", {.status = row.status,
                                        .headerFields = {{"Location", line.expand(row.location)}},
                                        .body = "to be dropped"});
        line.backend.setReply("/back",
                              {.status = 307, .headerFields = {{"Location", line.expand("{same}/to")}}});
        URLRequest request{.url = line.backend.baseURL() + "/from",
                           .httpMethod = row.method,
                           .headerFields = {{"authorization", "secret"},
                                            {"COOKIE", "secret"},
                                            {"X-Device-ID", "secret"},
                                            {"X-Other", "kept"}}};
        if (request.httpMethod.starts_with('P'))
            request.httpBody = bytesOf("body");
        const Outcome outcome = line.start(request).get();

        ASSERT_EQ(result(outcome), row.result) << description(outcome);
        EXPECT_THAT(description(outcome), Not(HasSubstr("secret")));
        const auto* response = std::get_if<URLResponse>(&outcome);
        if (response == nullptr)
            continue;
        EXPECT_EQ(response->body, bytesOf(request.httpMethod == "HEAD" ? "" : "{}"));
        const auto last = line.backend.takeRequests().back();
        EXPECT_EQ(last.target, "/to");
        const auto credentials = std::count_if(last.headerFields.begin(), last.headerFields.end(),
                                               [](const auto& field) { return field.second == "secret"; });
        EXPECT_EQ(last.method + " " + last.body + " " + std::to_string(credentials), row.sent);
        EXPECT_THAT(last.headerFields, Contains(Pair("X-Other", "kept")));
    }
}

TEST(CurlURLSessionTest, FailsRequestsThatCannotBeSent)
{
    const std::tuple<std::string, Code, const char*> cases[] = {
        {"{same}/a b", Code::badURL, "space"},
        {"http://localhost/", Code::appTransportSecurityRequiresSecureConnection, "https"},
        {"https://localhost:1/", Code::cannotConnectToHost, "localhost:1: Conn"},
        // The label is too long, so no name server is queried.
        {"https://" + std::string(64, 'a') + ".invalid/", Code::cannotFindHost, "invalid:443"},
        {"{same}", Code::unknown, "X-API-Key"},
    };
    Line line;
    for (const auto& [url, code, message] : cases) {
        const HeaderFields fields{{"X-API-Key", code == Code::unknown ? "secret\nX-Evil: 1" : "secret"}};
        const Outcome outcome = line.start({.url = line.expand(url), .headerFields = fields}).get();
        EXPECT_EQ(result(outcome), number(code)) << url;
        EXPECT_THAT(description(outcome), AllOf(HasSubstr(message), Not(HasSubstr("secret"))));
    }
    EXPECT_THAT(line.backend.takeRequests(), SizeIs(0));
}

TEST(CurlURLSessionTest, SendsTargetsUnchanged)
{
    Line line;
    for (const std::string target : {"/a%2Fb/%2e%2E%2f..%2Fc/%2e%2e/%2E/t", "/%41%2F/", "/%25/%00/%7e~",
                                     "/a%2fb?q=%2F/../%41&%c3", "//a///b//", "/!$&'()*+,;=:@", "/?/../"}) {
        line.backend.setReply(
            "/from", {.status = 302, .headerFields = {{"Location", line.backend.baseURL() + target}}});
        for (const std::string& requested : {target, std::string("/from")}) {
            const Outcome outcome = line.get(requested).get();
            EXPECT_EQ(result(outcome), 200) << description(outcome);
            EXPECT_EQ(line.lastTarget(), target);
        }
    }
    EXPECT_EQ(result(line.get("/a/./../b").get()), 200);
    EXPECT_EQ(line.lastTarget(), "/a/./../b") << "only resolution removes dot segments";
}

/// Returns the fields, except those that depend on the version of libcurl, as lines "Name: value".
std::string textOf(const std::multimap<std::string, std::string>& fields)
{
    std::string text;
    for (const auto& [name, value] : fields)
        text += name.starts_with("Accept") ? "" : name + ": " + value + "\n";
    return text;
}

TEST(CurlURLSessionTest, SendsEachMethodAsRequested)
{
    struct Case {
        const char* method;
        std::optional<std::string> body;
        /// The header line, or nothing.
        const char* length = "";
    };
    const std::string large(3'000'000, 'x');
    const Case cases[] = {{"GET", {}},
                          {"DELETE", {}},
                          {"POST", {}, "Content-Length: 0\n"},
                          {"POST", std::string("a\0b", 3), "Content-Length: 3\n"},
                          {"POST", large, "Content-Length: 3000000\n"},
                          {"PUT", {}, "Content-Length: 0\n"},
                          {"PUT", large, "Content-Length: 3000000\n"},
                          {"PATCH", "change", "Content-Length: 6\n"}};
    for (const Case& row : cases) {
        SCOPED_TRACE(row.method);
        Line line;
        line.backend.setReply(
            "/path",
            {.headerFields = {{"X-Twice", "a"}, {"X-Twice", "a"}, {"X-Void", ""}, {"X-Folded", "a\r\n  b"}}});
        const std::string host = "localhost:" + std::to_string(line.backend.port());
        URLRequest request{
            .url = "https://user:p@ssword@" + host + "/path?query=1#fragment",
            .httpMethod = row.method,
            .headerFields = {{"X-Given", " as it is"}, {"Host", "evil"}, {"Content-Length", "1"}}};
        if (row.body)
            request.httpBody = bytesOf(*row.body);
        std::promise<Outcome> first;
        std::promise<std::future<Outcome>> second;
        line.session->start(request, [&](Outcome completed) {
            first.set_value(std::move(completed));
            second.set_value(line.get("/second"));
        });
        const Outcome outcome = first.get_future().get();
        ASSERT_EQ(result(outcome), 200) << description(outcome);
        ASSERT_EQ(second.get_future().get().wait_for(20s), std::future_status::ready)
            << "started by a completion";
        EXPECT_THAT(std::get<URLResponse>(outcome).http->headerFields,
                    IsSupersetOf({Pair("X-Twice", "a, a"), Pair("X-Void", ""), Pair("X-Folded", "a b")}));

        const auto requests = line.backend.takeRequests();
        ASSERT_THAT(requests, SizeIs(2));
        const std::string common = "Host: " + host + "\nUser-Agent: quorvane-mdm\n";
        EXPECT_EQ(requests[0].method + requests[0].target, row.method + std::string("/path?query=1"));
        EXPECT_EQ(requests[0].body, row.body.value_or(""));
        EXPECT_EQ(textOf(requests[0].headerFields), row.length + common + "X-Given: as it is\n");
        EXPECT_EQ(requests[1].method + requests[1].target + requests[1].body, "GET/second");
        EXPECT_EQ(textOf(requests[1].headerFields), common);
    }
}

TEST(CurlURLSessionTest, CompletesManyConcurrentRequestsOnItsThread)
{
    constexpr int count = 1000;
    std::latch done(count);
    int successCount = 0;
    std::set<std::thread::id> threads;
    Line line;
    for (int index = 0; index < count; ++index)
        line.session->start({.url = line.backend.baseURL()}, [&](const Outcome& outcome) {
            successCount += result(outcome) == 200 ? 1 : 0;
            threads.insert(std::this_thread::get_id());
            done.count_down();
        });
    done.wait();
    EXPECT_EQ(successCount, count);
    EXPECT_THAT(threads, AllOf(SizeIs(1), Not(Contains(std::this_thread::get_id()))));
    EXPECT_THAT(line.backend.takeRequests(), SizeIs(count));
}

TEST(CurlURLSessionTest, FollowsSixteenRedirectsWithLargeHeaders)
{
    Line line;
    Reply reply{.headerFields = manyFields(4'000)}; // libcurl 8 takes 5000.
    line.backend.setReply("/17", reply);
    reply.status = 302;
    for (int step = 0; step <= 16; ++step) {
        const auto location = reply.headerFields.emplace("Location", "/" + std::to_string(step + 1));
        line.backend.setReply("/" + std::to_string(step), reply);
        reply.headerFields.erase(location);
    }
    const Outcome outcome = line.get("/1").get();
    ASSERT_EQ(result(outcome), 200) << description(outcome);
    EXPECT_THAT(std::get<URLResponse>(outcome).http->headerFields,
                SizeIs(Network::ResponseHeader::maximumFieldCount));
    EXPECT_EQ(line.lastTarget(), "/17");
    EXPECT_EQ(result(line.get("/0").get()), number(Code::httpTooManyRedirects));
    EXPECT_EQ(line.lastTarget(), "/16");
}

TEST(CurlURLSessionTest, WaitingForAConnectionIsNotIdleWhileOthersReceive)
{
    Line line;
    line.backend.setReply("/drip", {.body = "slowly, slowly", .delay = 200ms, .ending = Ending::dripping});
    std::vector<std::future<Outcome>> outcomes;
    for (int count = 0; count < 7; ++count)
        outcomes.push_back(line.get("/drip", 2s));
    const std::string hanging = line.expand("https://localhost:{silent}");
    EXPECT_EQ(result(line.start({.url = hanging, .timeoutInterval = 1s}).get()), number(Code::timedOut));
    EXPECT_EQ(outcomes.back().wait_for(0s), std::future_status::timeout) << "A handshake waits for others.";
    for (auto& outcome : outcomes)
        EXPECT_EQ(result(outcome.get()), 200);
}

TEST(CurlURLSessionTest, CancelsPendingRequestsWhenDestroyed)
{
    std::promise<void> arrived;
    Line line;
    line.backend.setReply("*", {.delay = 1h});
    line.backend.onRequest([&](const TestBackend::Request& request) {
        if (request.target == "/first")
            arrived.set_value();
    });
    std::promise<Outcome> first;
    std::promise<Outcome> startedDuringDestruction;
    URLSession& session = *line.session;
    session.start({.url = line.backend.baseURL() + "/first"}, [&](Outcome outcome) {
        first.set_value(std::move(outcome));
        session.start({.url = line.backend.baseURL()},
                      [&](Outcome last) { startedDuringDestruction.set_value(std::move(last)); });
    });
    arrived.get_future().wait();
    auto second = line.get("/second");
    line.session.reset();
    EXPECT_EQ(result(first.get_future().get()), number(Code::cancelled));
    EXPECT_EQ(result(startedDuringDestruction.get_future().get()), number(Code::cancelled));
    EXPECT_EQ(result(second.get()), number(Code::cancelled));
}

} // namespace
