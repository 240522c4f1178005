#include "Platform/Network/CurlFailure.h"

#include "Tests/Platform/Linux/IsolatedProcess.h"
#include "Tests/Platform/Network/CurlURLSessionTest.h"
#include "Tools/Backend/Certificates.h"

#include <curl/curl.h>
#include <openssl/x509.h>

#include <vector>

using namespace Platform;
using namespace std::chrono_literals;
using namespace testing;

namespace {

TEST_F(CurlURLSessionTest, AcceptsACertificateOrExplainsWhyNot)
{
    using Certificate = TestBackend::Certificate;
    using Demand = TestBackend::ClientCertificate;
    const std::int64_t untrusted = number(Code::serverCertificateUntrusted);
    const std::int64_t required = number(Code::clientCertificateRequired);
    // The server, and the result and part of its description.
    const std::tuple<Certificate, Demand, std::int64_t, const char*> cases[] = {
        {Certificate::good, Demand::ignored, 200, ""},
        {Certificate::expired, Demand::ignored, number(Code::serverCertificateHasBadDate), "expired"},
        {Certificate::wrongHost, Demand::ignored, untrusted, "another host"},
        {Certificate::selfSigned, Demand::ignored, untrusted, "self-signed"},
        {Certificate::untrusted, Demand::ignored, untrusted, "issuer"},
        {Certificate::good, Demand::demandedInTLS12, required, "requested a"},
        {Certificate::good, Demand::demandedInTLS13, required, "requested a"},
    };
    // The client may notice the closed connection while sending or while receiving.
    constexpr int attemptCount = 20;
    for (const auto& [certificate, demand, expected, message] : cases) {
        Line line(certificate, demand);
        const URLRequest request{.url = line.backend.baseURL(), .httpMethod = "POST", .httpBody = Data(4)};
        for (int attempt = 0; attempt < attemptCount; ++attempt) {
            const Outcome outcome = line.start(request).get();
            EXPECT_EQ(result(outcome), expected);
            EXPECT_THAT(description(outcome), HasSubstr(message));
        }
        EXPECT_THAT(line.backend.takeRequests(), SizeIs(expected == 200 ? attemptCount : 0));
    }
}

TEST_F(CurlURLSessionTest, OnlyARequestForACertificateExplainsAClosedConnection)
{
    using Demand = TestBackend::ClientCertificate;
    using Ending = TestBackend::Ending;
    // Three servers at one address. After the start of a response, a lost connection has other reasons.
    const std::tuple<Demand, Ending, Code> cases[] = {
        {Demand::requested, Ending::reset, Code::networkConnectionLost},
        {Demand::demandedInTLS13, Ending::complete, Code::clientCertificateRequired},
        {Demand::ignored, Ending::closedBefore, Code::networkConnectionLost}};
    const Line line;
    std::optional<TestBackend> server;
    for (const auto& [demand, ending, error] : cases) {
        const std::uint16_t port = server ? server->port() : 0;
        server.reset();
        server.emplace(
            TestBackend::Options{.port = port, .clientCertificate = demand, .folder = line.folder.path()});
        server->setReply("/", {.ending = ending});
        EXPECT_EQ(result(line.start({.url = server->baseURL()}).get()), number(error));
    }
}

TEST_F(CurlURLSessionTest, CertificateFileReplacesTheSystemsAuthorities)
{
    const auto isReplaced = runIsolated(CLONE_NEWNS, [] {
        Line line;
        const auto hash =
            X509_subject_name_hash(Certificates::makeAuthority("Test Authority", {}).certificate.get());
        std::filesystem::create_symlink("authority.pem", line.folder.path(fmt::format("{:08x}.0", hash)));
        Certificates::write(Certificates::makeAuthority("Other", {-1h, 1h}), line.folder.path("other.pem"));
        const std::string folder = line.folder.path();
        const auto get = [&] {
            line.session = std::make_unique<Network::CurlURLSession>();
            return result(line.get("/").get());
        };
        return ::mount(folder.c_str(), "/etc/ssl/certs", nullptr, MS_BIND, nullptr) == 0 &&
               ::setenv("SSL_CERT_FILE", (folder + "other.pem").c_str(), 1) == 0 &&
               ::unsetenv("SSL_CERT_DIR") == 0 && get() == number(Code::serverCertificateUntrusted) &&
               ::setenv("SSL_CERT_DIR", folder.c_str(), 1) == 0 && get() == 200;
    });
    EXPECT_TRUE(isReplaced.value_or(true));
}

TEST_F(CurlURLSessionTest, FailuresNameTheHostOrTheProxyWithoutCredentials)
{
    const std::string url = "https://backend.example/";
    // The label is too long, so no name server is queried.
    const std::string unknownHost = std::string(64, 'a') + ".invalid";
    // The proxy, the requested URL, and the code and part of the error.
    const std::tuple<std::string, std::string, Code, std::string> cases[] = {
        {"", "https://localhost:1/", Code::cannotConnectToHost, "localhost:1: Conn"},
        {"", "https://" + unknownHost + "/", Code::cannotFindHost, "invalid:443"},
        {"socks5h://user:secret@localhost:1", url, Code::cannotConnectToHost,
         "localhost:1 (https_proxy): Connection"},
        {"user:secret@" + unknownHost + ":3128", url, Code::cannotFindHost,
         "invalid:3128 (https_proxy) cannot be found"},
        {"user:secret@localhost:{port}", url, Code::cannotConnectToHost,
         "localhost:{port} (https_proxy) did not open a tunnel to backend.example:443"},
        {"https://user:secret@localhost:{port}", url, Code::cannotConnectToHost,
         "localhost:{port} (https_proxy) responded with status 4"},
        {"https://user:secret@localhost:{port}", url, Code::serverCertificateHasBadDate,
         "localhost:{port} (https_proxy) has expired"},
        {"user:secret@localhost:{silent}", url, Code::timedOut,
         "localhost:{silent} (https_proxy) within 1 s"},
        {"ftp://user:secret@localhost:1", url, Code::cannotConnectToHost, "proxy of an unsupported scheme"},
        {"http://user:secret", url, Code::cannotConnectToHost, "https_proxy has an invalid port"}};
    for (const auto& [proxy, requested, code, message] : cases) {
        Line line(code == Code::serverCertificateHasBadDate ? TestBackend::Certificate::expired
                                                            : TestBackend::Certificate::good);
        ::setenv("https_proxy", line.expand(proxy).c_str(), 1);
        ::unsetenv("no_proxy");
        const Outcome outcome = line.start({.url = requested,
                                            .headerFields = {{"X-API-Key", "secret"}},
                                            .timeoutInterval = code == Code::timedOut ? 1s : 20s})
                                    .get();
        ::unsetenv("https_proxy");
        EXPECT_EQ(result(outcome), number(code)) << message;
        EXPECT_THAT(description(outcome), AllOf(HasSubstr(line.expand(message)), Not(HasSubstr("secret"))));
    }
}

TEST(CurlFailureTest, NamesTheCertificateOfTheServerOrOfAnHTTPProxyWithoutATunnel)
{
    // The proxy, the status of its response, and the result of the verification.
    const std::tuple<const char*, long, long, const char*> cases[] = {
        {"https://p\r:1", 0, X509_V_ERR_CERT_HAS_EXPIRED, "of the proxy p\\r:1 (https_proxy) has expired"},
        {"socks5h://p:1", 0, X509_V_ERR_CERT_HAS_EXPIRED, "of backend.example:443 has expired"},
        {"", 0, X509_V_ERR_CERT_NOT_YET_VALID, "is not valid yet; check the clock"},
        {"", 0, X509_V_ERR_CERT_REVOKED, "was rejected: detail."},
        {"http://p:1", 200, X509_V_ERR_CERT_HAS_EXPIRED, "of backend.example:443 has expired"},
    };
    ::unsetenv("no_proxy");
    for (const auto& [proxy, status, result, part] : cases) {
        ::setenv("https_proxy", proxy, 1);
        const Network::CurlFailure failure{.code = CURLE_PEER_FAILED_VERIFICATION,
                                           .certificateResult = result,
                                           .proxyCertificateResult = result,
                                           .proxyStatus = status,
                                           .detail = "detail"};
        const Network::CurlRoute route{Network::parseSecureURL("https://backend.example/")};
        EXPECT_THAT(Network::urlError(failure, route).what(), HasSubstr(part)) << proxy;
        EXPECT_THAT(Network::timeoutError(route, 1s).what(), Not(HasSubstr("\r")));
        // Reused connections report no status of the proxy.
        EXPECT_THAT(Network::urlError({.code = CURLE_RECV_ERROR}, {route.target, true}).what(),
                    StartsWith("The connection to backend.example:443 was lost"));
    }
    ::setenv("no_proxy", "::1", 1); // Otherwise, the proxy of the last row is used.
    EXPECT_THAT(Network::timeoutError({Network::parseSecureURL("https://[::1]/")}, 1s).what(),
                HasSubstr("[::1]:443 within 1 s"));
    ::unsetenv("https_proxy");
}

TEST_F(CurlURLSessionTest, WaitingForAConnectionIsNotIdleWhileOthersReceive)
{
    Line line;
    const std::string hanging = line.expand("https://localhost:{silent}/");
    line.backend.setReply("/to", {.status = 302, .headerFields = {{"Location", hanging}}});
    EXPECT_THAT(description(line.get("/to", 0s).get()), HasSubstr("within 1 s")) << "the shortest limit";
    line.backend.setReply(
        "/drip", {.body = "slowly, slowly", .delay = 200ms, .ending = TestBackend::Ending::dripping});
    std::vector<std::future<Outcome>> outcomes;
    for (int count = 0; count < 7; ++count)
        outcomes.push_back(line.get("/drip", 2s));
    EXPECT_EQ(result(line.start({.url = hanging, .timeoutInterval = 1s}).get()), number(Code::timedOut));
    EXPECT_EQ(outcomes.front().wait_for(0s), std::future_status::timeout) << "Another server was waiting.";
    EXPECT_EQ(outcomes.back().wait_for(0s), std::future_status::timeout) << "A handshake waits for others.";
    for (auto& outcome : outcomes)
        EXPECT_EQ(result(outcome.get()), 200);
}

} // namespace
