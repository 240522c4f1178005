#include "Platform/Network/CurlURLSession.h"
#include "Platform/Network/ResponseHeader.h"
#include "Platform/Storage/FileDescriptor.h"

#include "Tests/Fakes/Bytes.h"
#include "Tests/Fakes/TemporaryFolder.h"
#include "Tools/Backend/TestBackend.h"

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
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <utility>
#include <vector>

using namespace Platform;
using namespace std::chrono_literals;
using testing::AllOf;
using testing::AnyOf;
using testing::Contains;
using testing::HasSubstr;
using testing::Key;
using testing::Not;
using testing::Pair;
using testing::SizeIs;

namespace {

using Code = URLError::Code;
using Ending = TestBackend::Ending;
using Outcome = URLSession::Outcome;
using Reply = TestBackend::Reply;

/// A backend and a session that trusts it.
struct Line {
    explicit Line(TestBackend::Certificate certificate = TestBackend::Certificate::good,
                  TestBackend::ClientCertificate clientCertificate = TestBackend::ClientCertificate::ignored)
        : backend({.port = 0,
                   .certificate = certificate,
                   .clientCertificate = clientCertificate,
                   .folder = folder.path()})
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
    /// Replaces "SAME" and "OTHER" at the start with the two names of the backend.
    [[nodiscard]] std::string expand(const std::string& url) const
    {
        if (url.starts_with("SAME"))
            return backend.baseURL() + url.substr(4);
        if (url.starts_with("OTHER"))
            return "https://127.0.0.1:" + std::to_string(backend.port()) + url.substr(5);
        return url;
    }

    TemporaryFolder folder;
    TestBackend backend;
    std::unique_ptr<Network::CurlURLSession> session;
};

/// Returns distinct fields that precede "Location" in the response.
std::multimap<std::string, std::string> manyFields(int count)
{
    std::multimap<std::string, std::string> fields;
    for (int index = 0; index < count; ++index)
        fields.emplace("A-" + std::to_string(index), "");
    return fields;
}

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

std::int64_t number(Code code)
{
    return static_cast<std::int64_t>(code);
}

TEST(CurlURLSessionTest, AcceptsACertificateOrExplainsWhyNot)
{
    using Certificate = TestBackend::Certificate;
    struct Case {
        Certificate certificate;
        std::int64_t result;
        const char* message;
    };
    const Case cases[] = {
        {Certificate::good, 200, ""},
        {Certificate::expired, number(Code::serverCertificateHasBadDate), "expired"},
        {Certificate::wrongHost, number(Code::serverCertificateUntrusted), "another host"},
        {Certificate::selfSigned, number(Code::serverCertificateUntrusted), "self-signed"},
        {Certificate::untrusted, number(Code::serverCertificateUntrusted), "issuer"},
    };
    for (const Case& row : cases) {
        Line line(row.certificate);
        const Outcome outcome = line.start({.url = line.backend.baseURL()}).get();
        EXPECT_EQ(result(outcome), row.result);
        EXPECT_THAT(description(outcome), HasSubstr(row.message));
        EXPECT_THAT(line.backend.takeRequests(), SizeIs(row.result == 200 ? 1 : 0));
    }
}

TEST(CurlURLSessionTest, ReportsARequestForAClientCertificate)
{
    // The client may notice the closed connection while sending or while receiving.
    constexpr int attemptCount = 20;
    using Kind = TestBackend::ClientCertificate;
    for (const Kind kind : {Kind::demandedInTLS12, Kind::demandedInTLS13}) {
        Line line(TestBackend::Certificate::good, kind);
        for (int attempt = 0; attempt < attemptCount; ++attempt) {
            const Outcome outcome =
                line.start({.url = line.backend.baseURL(), .httpMethod = "POST", .httpBody = bytesOf("body")})
                    .get();
            EXPECT_EQ(result(outcome), number(Code::clientCertificateRequired));
            EXPECT_THAT(description(outcome), HasSubstr("requested a client certificate"));
        }
        EXPECT_THAT(line.backend.takeRequests(), SizeIs(0));
    }
}

/// A port that accepts connections and never responds.
class SilentPort {
public:
    SilentPort()
    {
        sockaddr_in address{
            .sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
        socklen_t size = sizeof address;
        auto* generic = reinterpret_cast<sockaddr*>(&address);
        if (::bind(m_socket.get(), generic, size) != 0 || ::listen(m_socket.get(), SOMAXCONN) != 0 ||
            ::getsockname(m_socket.get(), generic, &size) != 0)
            throw std::runtime_error("no port");
        m_port = ntohs(address.sin_port);
    }
    [[nodiscard]] std::string text() const { return std::to_string(m_port); }

private:
    Storage::FileDescriptor m_socket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    std::uint16_t m_port = 0;
};

TEST(CurlURLSessionTest, NamesTheProxyInErrorsWithoutCredentials)
{
    struct Case {
        /// "BACKEND" and "SILENT" are replaced with the ports of the backend and of a `SilentPort`.
        std::string proxy;
        Code code;
        /// The same replacements apply.
        std::string message;
        TestBackend::Certificate certificate = TestBackend::Certificate::good;
    };
    const Case cases[] = {
        {"http://user:secret@localhost:1", Code::cannotConnectToHost,
         "proxy localhost:1 (https_proxy): Connection refused"},
        {"socks5h://user:secret@localhost:1", Code::cannotConnectToHost,
         "proxy localhost:1 (https_proxy): Connection refused"},
        {"user:secret@" + std::string(64, 'a') + ".invalid:3128", Code::cannotFindHost,
         "invalid:3128 (https_proxy) cannot be found"},
        {"user:secret@localhost:BACKEND", Code::cannotConnectToHost,
         "proxy localhost:BACKEND (https_proxy) did not open a tunnel to backend.example:443"},
        {"https://user:secret@localhost:BACKEND", Code::cannotConnectToHost,
         "proxy localhost:BACKEND (https_proxy) responded with status 4"},
        {"https://user:secret@localhost:BACKEND", Code::serverCertificateHasBadDate,
         "proxy localhost:BACKEND (https_proxy) has expired", TestBackend::Certificate::expired},
        {"user:secret@localhost:SILENT", Code::timedOut,
         "through the proxy localhost:SILENT (https_proxy) within 1 s"},
        {"ftp://user:secret@localhost:1", Code::cannotConnectToHost,
         "https_proxy names a proxy of an unsupported scheme"},
        {"http://user:secret", Code::cannotConnectToHost, "https_proxy has an invalid port"}};
    const SilentPort silent;
    for (const Case& row : cases) {
        Line line(row.certificate);
        const auto expand = [&](std::string text) {
            for (const auto& [word, port] : {std::pair("BACKEND", std::to_string(line.backend.port())),
                                             std::pair("SILENT", silent.text())}) {
                if (const auto place = text.find(word); place != std::string::npos)
                    text.replace(place, std::string_view(word).size(), port);
            }
            return text;
        };
        ::setenv("https_proxy", expand(row.proxy).c_str(), 1);
        ::unsetenv("no_proxy");
        const Outcome outcome = line.start({.url = "https://backend.example/", .timeoutInterval = 1s}).get();
        ::unsetenv("https_proxy");
        EXPECT_EQ(result(outcome), number(row.code)) << row.message;
        EXPECT_THAT(description(outcome), AllOf(HasSubstr(expand(row.message)), Not(HasSubstr("secret"))));
    }
}

TEST(CurlURLSessionTest, ReplyBecomesTheOutcome)
{
    struct Case {
        Reply reply;
        std::int64_t result;
        std::string body = {};
    };
    const Case cases[] = {
        {{.status = 204}, 204},
        {{.status = 300, .headerFields = {{"Location", "/other"}}}, 300, "{}"},
        {{.status = 302}, 302, "{}"},
        {{.status = 302, .headerFields = {{"Location", ""}}}, 302, "{}"},
        {{.status = 304, .headerFields = {{"Location", "/other"}}}, 304},
        {{.status = 404, .body = "none"}, 404, "none"},
        {{.status = 500, .body = ""}, 500},
        {{.body = "\xff\xfe\x80"}, 200, "\xff\xfe\x80"},
        {{.body = std::string(URLSession::maximumBodyBytes, 'x')},
         200,
         std::string(URLSession::maximumBodyBytes, 'x')},
        {{.body = std::string(URLSession::maximumBodyBytes + 1, 'x')},
         number(Code::dataLengthExceedsMaximum)},
        {{.ending = Ending::endless}, number(Code::dataLengthExceedsMaximum)},
        {{.status = 302, .headerFields = {{"Location", "/other"}}, .ending = Ending::endless},
         number(Code::dataLengthExceedsMaximum)},
        // About 265 and 120 KB.
        {{.headerFields = manyFields(26'000)}, number(Code::dataLengthExceedsMaximum)},
        {{.headerFields = {{"X-Long", std::string(120'000, 'x')}}}, number(Code::dataLengthExceedsMaximum)},
        {{.body = "0123456789", .ending = Ending::truncated}, number(Code::networkConnectionLost)},
        {{.ending = Ending::closedBefore}, number(Code::networkConnectionLost)},
        {{.headerFields = {{"Content-Encoding", "gzip"}}, .body = "not gzip"},
         number(Code::cannotDecodeContentData)},
        {{.delay = 1h}, number(Code::timedOut)},
        {{.body = "slowly", .delay = 300ms, .ending = Ending::dripping}, 200, "slowly"},
        {{.body = "slowly", .delay = 1h, .ending = Ending::dripping}, number(Code::timedOut)}};
    Line line;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.reply.status);
        const std::string path = "/" + std::to_string(&row - cases);
        line.backend.setReply(path, row.reply);
        const auto outcome = line.start({.url = line.backend.baseURL() + path, .timeoutInterval = 1s}).get();
        EXPECT_EQ(result(outcome), row.result) << description(outcome);
        if (const auto* response = std::get_if<URLResponse>(&outcome))
            EXPECT_EQ(response->body, bytesOf(row.body));
        else
            EXPECT_THAT(description(outcome), HasSubstr("localhost:" + std::to_string(line.backend.port())));
    }
}

TEST(CurlURLSessionTest, FollowsRedirectsByTheRulesOfTheirStatus)
{
    struct Case {
        int status;
        std::string location;
        const char* method;
        std::int64_t result = 200;
        const char* expectedMethod = "GET";
        const char* expectedBody = "";
        bool areCredentialsSent = true;
    };
    const Case cases[] = {
        {302, "to", "POST"},
        {303, "/to", "HEAD", 200, "HEAD"},
        {307, "SAME/to", "PUT", 200, "PUT", "body"},
        {307, "OTHER/to", "POST", 200, "POST", "body", false},
        {307, "OTHER/back", "GET", 200, "GET", "", false},
        {302, "/from", "GET", number(Code::httpTooManyRedirects)},
        {302, "http://localhost/to", "GET", number(Code::appTransportSecurityRequiresSecureConnection)},
        {302, "file:///etc/hosts", "GET", number(Code::appTransportSecurityRequiresSecureConnection)},
        {302, "https://[", "GET", number(Code::badURL)}};
    for (const Case& row : cases) {
        SCOPED_TRACE(row.location);
        Line line;
        const std::string location = line.expand(row.location);
        line.backend.setReply(
            "/from",
            {.status = row.status, .headerFields = {{"Location", location}}, .body = "to be dropped"});
        line.backend.setReply(
            "/back", {.status = 307, .headerFields = {{"Location", line.backend.baseURL() + "/to"}}});
        URLRequest request{.url = line.backend.baseURL() + "/from",
                           .httpMethod = row.method,
                           .headerFields = {{"authorization", "secret"},
                                            {"COOKIE", "secret"},
                                            {"X-Device-ID", "secret"},
                                            {"X-Other", "kept"}}};
        if (request.httpMethod != "GET" && request.httpMethod != "HEAD")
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
        EXPECT_EQ(last.method, row.expectedMethod);
        EXPECT_EQ(last.body, row.expectedBody);
        const auto secrets = std::count_if(last.headerFields.begin(), last.headerFields.end(),
                                           [](const auto& field) { return field.second == "secret"; });
        EXPECT_EQ(secrets, row.areCredentialsSent ? 3 : 0);
        EXPECT_THAT(last.headerFields, Contains(Pair("X-Other", "kept")));
    }
}

TEST(CurlURLSessionTest, RefusesInvalidRequestsWithoutSendingThem)
{
    struct Case {
        std::string url;
        Code code;
        const char* message;
        HeaderFields headerFields = {};
        std::string method = "GET";
    };
    const Case cases[] = {
        {"SAME", Code::unknown, "X-API-Key", {{"X-API-Key", "secret\nX-Evil: 1"}}},
        {"SAME", Code::unknown, "X-Device-Id", {{"X-Device-Id", "secret\r"}}},
        {"SAME", Code::unknown, "X-A", {{"X-A", std::string("secret\0", 7)}}},
        {"SAME", Code::unknown, "X-A\\r\\nX-Evil", {{"X-A\r\nX-Evil", "secret"}}},
        {"SAME", Code::unknown, "X-A", {{"X-A:b", "secret"}}},
        {"SAME", Code::unknown, "name", {{"", "secret"}}},
        {"SAME", Code::unknown, "method", {}, "GET / HTTP/1.1\r\nX-Evil: 1"},
        {"SAME", Code::unknown, "method", {}, ""},
        {"SAME/\r\nX-Evil: 1", Code::badURL, "control"},
        {"SAME/a b", Code::badURL, "space"},
        {"SAME/\x7f", Code::badURL, "control"},
        {std::string("SAME/a\0b", 8), Code::badURL, "control"},
        {"https://local%7fhost/", Code::badURL, "invalid character"},
        {"https://localhost:105751/", Code::badURL, "port"},
        {"https://localhost:00/", Code::badURL, "port"},
        {"/path", Code::badURL, "absolute"},
        {"https:///localhost/", Code::badURL, "no host"},
        {"http://localhost/", Code::appTransportSecurityRequiresSecureConnection, "https"},
        {"ftp://localhost/", Code::unsupportedURL, "ftp"},
        {"https://localhost:1/", Code::cannotConnectToHost, "localhost:1: Conn"},
        // The label is too long, so no name server is queried.
        {"https://" + std::string(64, 'a') + ".invalid/", Code::cannotFindHost, "invalid:443"},
    };
    Line line;
    for (const Case& row : cases) {
        const Outcome outcome =
            line.start(
                    {.url = line.expand(row.url), .httpMethod = row.method, .headerFields = row.headerFields})
                .get();
        EXPECT_EQ(result(outcome), number(row.code)) << row.url;
        EXPECT_THAT(description(outcome), AllOf(HasSubstr(row.message), Not(HasSubstr("secret"))));
    }
    EXPECT_THAT(line.backend.takeRequests(), SizeIs(0));
}

/// Returns the target of the request after a redirect from "/x/from", or the description of the error.
std::string targetAfterRedirect(Line& line, const std::string& location)
{
    line.backend.setReply("/x/from", {.status = 302, .headerFields = {{"Location", location}}});
    const Outcome outcome = line.start({.url = line.backend.baseURL() + "/x/from"}).get();
    return result(outcome) == 200 ? line.backend.takeRequests().back().target : description(outcome);
}

TEST(CurlURLSessionTest, SendsTargetsUnchanged)
{
    Line line;
    for (const char* target : {"/a%2Fb/%2e%2E%2f..%2Fc/%2e%2e/%2E/t", "/%41%2F/", "/%25/%00/%7e~",
                               "/a%2fb?q=%2F/../%41&%c3", "//a///b//", "/!$&'()*+,;=:@", "/?/../"}) {
        const Outcome outcome = line.start({.url = line.backend.baseURL() + target}).get();
        EXPECT_EQ(result(outcome), 200) << description(outcome);
        EXPECT_EQ(line.backend.takeRequests().back().target, target);
        EXPECT_EQ(targetAfterRedirect(line, line.backend.baseURL() + target), target);
    }
    EXPECT_EQ(result(line.start({.url = line.backend.baseURL() + "/a/./../b"}).get()), 200);
    EXPECT_EQ(line.backend.takeRequests().back().target, "/a/./../b")
        << "only resolution removes dot segments";
}

TEST(CurlURLSessionTest, ResolvesLocationsWithoutDecoding)
{
    struct Case {
        const char* location;
        const char* target;
    };
    const Case cases[] = {
        {"to", "/x/to"},
        {"./a%2Fb/%2e%2e/t?%41", "/x/a%2Fb/%2e%2e/t?%41"},
        {"../%2E%2e%2F/../to", "/to"},
        {"../../../to#here", "/to"},
        {"%2e%2e/to", "/x/%2e%2e/to"},
        {"to the/\u00f6%C3?a b", "/x/to%20the/%C3%B6%C3?a%20b"},
    };
    Line line;
    for (const Case& row : cases)
        EXPECT_EQ(targetAfterRedirect(line, row.location), row.target) << row.location;
}

TEST(CurlURLSessionTest, SendsEachMethodAsRequested)
{
    struct Case {
        const char* method;
        std::optional<std::string> body;
        /// Empty if the field is absent.
        const char* length;
    };
    const Case cases[] = {{"GET", {}, ""},
                          {"POST", {}, "0"},
                          {"POST", std::string("a\0b", 3), "3"},
                          {"POST", std::string(3'000'000, 'x'), "3000000"},
                          {"PUT", {}, "0"},
                          {"PUT", std::string(3'000'000, 'x'), "3000000"},
                          {"PATCH", "change", "6"},
                          {"DELETE", {}, ""}};
    for (const Case& row : cases) {
        SCOPED_TRACE(row.method);
        Line line;
        line.backend.setReply(
            "/path",
            {.headerFields = {{"X-Twice", "a"}, {"X-Twice", "b"}, {"X-Void", ""}, {"X-Folded", "a\r\n  b"}}});
        std::string url = line.backend.baseURL() + "/path?query=1#fragment";
        url.insert(url.find("localhost"), "user:p@ssword@");
        URLRequest request{
            .url = url,
            .httpMethod = row.method,
            .headerFields = {{"X-Given", " as it is"}, {"Host", "evil"}, {"Content-Length", "1"}}};
        if (row.body)
            request.httpBody = bytesOf(*row.body);
        std::promise<Outcome> first;
        std::promise<Outcome> second;
        line.session->start(request, [&](Outcome completed) {
            first.set_value(std::move(completed));
            line.session->start({.url = line.backend.baseURL() + "/second"},
                                [&](Outcome next) { second.set_value(std::move(next)); });
        });
        const Outcome outcome = first.get_future().get();
        ASSERT_EQ(result(outcome), 200) << description(outcome);
        auto next = second.get_future();
        ASSERT_EQ(next.wait_for(10s), std::future_status::ready) << "started by a completion";
        const HeaderFields& answered = std::get<URLResponse>(outcome).http->headerFields;
        EXPECT_THAT(answered,
                    AllOf(Contains(Pair("X-Twice",
                                        AnyOf("a, b", "b, a"))), // Version 0.18 of the server keeps no order.
                          Contains(Pair("X-Void", "")), Contains(Pair("X-Folded", "a b"))));

        const auto requests = line.backend.takeRequests();
        ASSERT_THAT(requests, SizeIs(2));
        EXPECT_EQ(requests[1].method + requests[1].target + requests[1].body, "GET/second");
        EXPECT_THAT(requests[1].headerFields, Not(Contains(Key("X-Given"))));
        EXPECT_EQ(requests[0].method, row.method);
        EXPECT_EQ(requests[0].target, "/path?query=1");
        EXPECT_EQ(requests[0].body, row.body.value_or(""));
        const auto& fields = requests[0].headerFields;
        EXPECT_THAT(fields,
                    AllOf(Contains(Pair("X-Given", "as it is")), Contains(Pair("User-Agent", "quorvane-mdm")),
                          Contains(Pair("Host", "localhost:" + std::to_string(line.backend.port())))));
        for (const char* absent : {"Expect", "Content-Type", "Authorization", "Transfer-Encoding"})
            EXPECT_THAT(fields, Not(Contains(Key(absent))));
        const auto length = fields.find("Content-Length");
        EXPECT_EQ(length == fields.end() ? "" : length->second, row.length);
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

TEST(CurlURLSessionTest, FollowsSixteenRedirectsWithLongHeaders)
{
    Line line;
    for (int step = 0; step <= 16; ++step)
        line.backend.setReply("/" + std::to_string(step),
                              {.status = 302,
                               .headerFields = {{"X-Long", std::string(20'000, 'x')},
                                                {"Location", "/" + std::to_string(step + 1)}}});
    EXPECT_EQ(result(line.start({.url = line.backend.baseURL() + "/1"}).get()), 200);
    EXPECT_EQ(line.backend.takeRequests().back().target, "/17");
    EXPECT_EQ(result(line.start({.url = line.backend.baseURL() + "/0"}).get()),
              number(Code::httpTooManyRedirects));
    EXPECT_EQ(line.backend.takeRequests().back().target, "/16");
}

TEST(CurlURLSessionTest, WaitingForAConnectionIsNotIdleWhileOthersReceive)
{
    Line line;
    line.backend.setReply("/drip", {.body = "slowly, slowly", .delay = 200ms, .ending = Ending::dripping});
    std::vector<std::future<Outcome>> outcomes;
    for (int count = 0; count < 7; ++count)
        outcomes.push_back(line.start({.url = line.backend.baseURL() + "/drip", .timeoutInterval = 2s}));
    const SilentPort silent;
    const Outcome hanging =
        line.start({.url = "https://localhost:" + silent.text(), .timeoutInterval = 1s}).get();
    EXPECT_EQ(result(hanging), number(Code::timedOut));
    EXPECT_EQ(outcomes.back().wait_for(0s), std::future_status::timeout) << "A handshake waits for others.";
    for (auto& outcome : outcomes)
        EXPECT_EQ(result(outcome.get()), 200);
}

TEST(CurlURLSessionTest, LimitsHeaderFieldsButStillFollowsRedirects)
{
    Line line;
    TestBackend::Reply reply{.headerFields = manyFields(4'000)}; // libcurl 8 takes 5000.
    line.backend.setReply("/many", reply);
    reply.status = 302;
    reply.headerFields.emplace("Location", "/to");
    line.backend.setReply("/from", reply);
    const Outcome many = line.start({.url = line.backend.baseURL() + "/many"}).get();
    ASSERT_EQ(result(many), 200) << description(many);
    EXPECT_THAT(std::get<URLResponse>(many).http->headerFields,
                SizeIs(Network::ResponseHeader::maximumFieldCount));
    ASSERT_EQ(result(line.start({.url = line.backend.baseURL() + "/from"}).get()), 200);
    EXPECT_EQ(line.backend.takeRequests().back().target, "/to");
}

TEST(CurlURLSessionTest, CancelsPendingRequestsWhenDestroyed)
{
    std::promise<void> arrived;
    Line line;
    for (const char* path : {"/first", "/second"})
        line.backend.setReply(path, {.delay = 1h});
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
    auto second = line.start({.url = line.backend.baseURL() + "/second"});
    line.session.reset();
    EXPECT_EQ(result(first.get_future().get()), number(Code::cancelled));
    EXPECT_EQ(result(startedDuringDestruction.get_future().get()), number(Code::cancelled));
    EXPECT_EQ(result(second.get()), number(Code::cancelled));
}

} // namespace
