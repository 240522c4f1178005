// The checks of doctor that need an app, a session bus, a backend and the helper that connects to it.

#include "Platform/Linux/InstanceLock.h"
#include "Tests/EndToEnd/ProgramTest.h"
#include "Tools/Backend/TestBackend.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Certificate = TestBackend::Certificate;
using Platform::Linux::InstanceLock;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

namespace {

/// Starts a server on loopback that sends a fixed reply to the first bytes of each connection and closes it.
/// With an empty reply it never answers; with "FULL" it does not even accept connections. Its first line is
/// its address.
std::unique_ptr<ChildProcess> startPlainServer(const std::string& reply, std::uint16_t port = 0)
{
    constexpr const char* script = R"(
import contextlib, signal, socket, sys
reply, port = sys.argv[1:]
server = socket.create_server(("127.0.0.1", int(port)), backlog=0 if reply == "FULL" else 128)
print("%s:%d" % server.getsockname(), flush=True)
if reply == "FULL":
    client = socket.create_connection(server.getsockname())
while reply in ("", "FULL"):
    signal.pause()
while True:
    client, _ = server.accept()
    with client, contextlib.suppress(OSError):
        if client.recv(4096):
            client.sendall(reply.encode())
)";
    const std::vector<std::string> command{"python3", "-c", script, reply, std::to_string(port)};
    auto server = std::make_unique<ChildProcess>(command, ChildProcess::Environment{});
    EXPECT_TRUE(server->waitForLine("127.0.0.1:"));
    return server;
}

struct Diagnosis {
    std::optional<int> exitCode;
    /// Identifiers in order, separated by spaces.
    std::string failed;
    /// The identifiers of checks that were skipped because of a failed one.
    std::string prevented;
    /// "VERDICT: FOUND", by identifier.
    std::map<std::string, std::string> checks;
    std::string text;
};

Diagnosis examine(const ThrowawayDevice& device, const std::string& timeout,
                  const std::vector<std::string>& options = {})
{
    std::vector<std::string> arguments{"doctor", "--json", "--timeout", timeout};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const auto process = device.startConsole(arguments);
    Diagnosis diagnosis{process->waitForExit(), {}, {}, {}, process->lines().back()};
    const boost::json::value document = boost::json::parse(diagnosis.text);
    for (const auto& check : document.at("checks").as_array()) {
        const std::string identifier(check.at("identifier").as_string());
        const std::string verdict(check.at("verdict").as_string());
        diagnosis.checks[identifier] = verdict + ": " + std::string(check.at("found").as_string());
        const bool hasCause = !check.at("cause").is_null();
        std::string& list = verdict == "failed" ? diagnosis.failed : diagnosis.prevented;
        if (verdict == "failed" || hasCause)
            list += (list.empty() ? "" : " ") + identifier;
        EXPECT_EQ(check.at("mend").is_null(), verdict == "ok" || (verdict == "skipped" && !hasCause))
            << diagnosis.text;
    }
    EXPECT_THAT(diagnosis.text, Not(HasSubstr("canary")));
    return diagnosis;
}

/// The checks of the backend from `first` to the last.
std::string checksFrom(std::string_view first)
{
    constexpr std::string_view all = "backend.proxy backend.host backend.connect backend.tls "
                                     "backend.certificate backend.name backend.dates";
    return std::string(all.substr(all.find(first)));
}

/// A device without problems, for tests to break in one place at a time. The app is stopped once it has
/// uploaded its token, so that it repairs nothing meanwhile.
class DoctorTest : public ProgramTest {
protected:
    DoctorTest()
    {
        // doctor must not depend on private data in the log.
        device.setEnvironment("QUORVANE_LOG_PRIVATE_DATA", "");
        reset();
        fs::create_directories(device.path("services/dbus-1/services"));
        for (const char* name : {"org.freedesktop.Notifications", "com.quorvane.mdm"})
            device.write(device.path("services/dbus-1/services") / (std::string(name) + ".service"),
                         fmt::format("[D-BUS Service]\nName={}\nExec=/bin/false\n", name));
        bus.emplace(std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                                             "--print-address", "--address=" + busAddress},
                    ChildProcess::Environment{{"XDG_DATA_HOME", device.path("services")},
                                              {"XDG_DATA_DIRS", device.path("none")},
                                              {"XDG_RUNTIME_DIR", device.path("run")}});
        EXPECT_TRUE(bus->waitForLine("unix:"));
        application = device.startApplication({"--log-stderr", "--push", "local"});
        allowNotifications();
        // Its last write: a process that is stopped while it writes locks the store.
        const auto isUploaded = [this] {
            return boost::json::value(qvctlJSON({"status"})).at_pointer("/lastUpload/statusCode") == 200;
        };
        for (int attempt = 0; attempt < 500 && !isUploaded(); ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        application->signal(SIGSTOP);
    }

    /// Removes all problems.
    void reset()
    {
        for (const char* name :
             {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            device.setEnvironment(name, "");
        device.setEnvironment("SSL_CERT_FILE", device.path("authority.pem"));
        device.setEnvironment("XDG_DATA_HOME", device.path("data"));
        device.setEnvironment("DBUS_SESSION_BUS_ADDRESS", busAddress);
        restartBackend(Certificate::good);
        device.replacePolicy(policy(backend->baseURL()));
        if (fs::exists(device.path("healthy"))) {
            fs::remove_all(suites());
            fs::rename(device.path("healthy"), suites());
        }
    }
    void restartBackend(Certificate certificate)
    {
        replacement.reset();
        backend.reset();
        backend.emplace(
            TestBackend::Options{.port = port, .certificate = certificate, .folder = device.path("")});
        port = backend->port();
    }
    void damageSuite() const
    {
        fs::rename(suites(), device.path("healthy"));
        fs::create_directory(suites());
        device.write(device.suiteFile(), "no database");
    }
    [[nodiscard]] fs::path suites() const { return device.suiteFile().parent_path(); }
    [[nodiscard]] static std::string policy(const std::string& baseDomain)
    {
        return R"({"device_id": "DEV-1", "api_key": "canary", "base_domain": ")" + baseDomain + "\"}";
    }

    const std::string busAddress = "unix:path=" + device.path("run/bus").string();
    std::uint16_t port = 0;
    std::optional<TestBackend> backend;
    /// Takes the place of the backend at its port.
    std::unique_ptr<ChildProcess> replacement;
    std::optional<ChildProcess> bus;
    std::unique_ptr<ChildProcess> application;
};

/// What is broken (changes with their arguments, separated by semicolons), the checks that fail, those that
/// are skipped because of them ("from CHECK" for this and all later checks of the backend), and part of the
/// output.
constexpr const char* causes = R"(certificate expired | backend.dates |  | expired on
set TZ UTC-14 |  |  | The certificate, or one in its chain, expires in 3 days, on
no-policy | policy.file | policy.permissions policy.syntax policy.values suite.current | 
policy {"base_domain":"mdm\u0020acme\u0020com"} | policy.values suite.current backend.address | from backend.proxy | differs from the policy file in base_domain, api_key, device_id
set XDG_DATA_HOME DEVICE/policy/managed.json | state.folder | app.running suite.readable suite.current notifications.permission push.distributor push.registration upload.last push.last policy.lastError | 
no-database | suite.readable | suite.current upload.last | 
set DBUS_SESSION_BUS_ADDRESS unix:path=DEVICE/run/none | bus.session | notifications.server | 
set SSL_CERT_FILE DEVICE/none | backend.trust | backend.certificate | Check SSL_CERT_FILE, or unset it.
proxy http localhost:1 | backend.proxy | from backend.host | localhost:1 (from https_proxy) accepts no connections
proxy http REFUSING | backend.connect | from backend.tls | CONNECT tunnel failed, response 407
proxy http CLOSING | backend.tls | from backend.certificate | The proxy connects to localhost:
certificate untrusted; proxy https BACKEND | backend.connect | from backend.tls | The proxy has a certificate that is not acceptable: 
proxy https BACKEND | backend.connect | from backend.tls | opens no way to the backend: 
proxy socks5 REFUSING | backend.connect | from backend.tls | opens no way to the backend: 
proxy ftp localhost:1 | backend.proxy | from backend.host | https_proxy names a proxy of an unsupported scheme
proxy http localhost:1; set no_proxy example.com,localhost |  |  | accepts connections at 127.0.0.1
unknown-host | suite.current backend.host | from backend.connect | cannot be resolved: no name server
no-backend; plain-server HTTP/1.1 | backend.tls | from backend.certificate | something other than TLS
no-backend; plain-server | backend.tls | from backend.certificate | does not answer in TLS within 2 s
no-backend; plain-server FULL | backend.connect | from backend.tls | no answer within 2 s
certificate wrong-host | backend.name |  | is for elsewhere.example, b.example, c.example, d.example, e.example, not for localhost
certificate not-yet-valid | backend.dates |  | is not valid before 
certificate self-signed | backend.certificate |  | is self-signed
certificate untrusted | backend.certificate |  | from an authority
no-app; no-backend | app.running push.distributor backend.connect | from backend.tls | Connection refused
lock | app.running push.distributor |  | another program, EndToEndTests (process )";

TEST_F(DoctorTest, ReportsTheCauseAndSkipsDependentChecks)
{
    const std::map<std::string, Certificate> certificates{{"expired", Certificate::expired},
                                                          {"wrong-host", Certificate::wrongHost},
                                                          {"not-yet-valid", Certificate::notYetValid},
                                                          {"self-signed", Certificate::selfSigned},
                                                          {"untrusted", Certificate::untrusted}};
    const auto refusingProxy =
        startPlainServer("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
    const auto closingProxy = startPlainServer("HTTP/1.1 200 Connection established\r\n\r\n");
    const std::map<std::string, std::string> addresses{{"DEVICE", device.path("").parent_path()},
                                                       {"BACKEND", fmt::format("localhost:{}", port)},
                                                       {"REFUSING", refusingProxy->lines().front()},
                                                       {"CLOSING", closingProxy->lines().front()}};
    std::optional<InstanceLock> lock;
    std::vector<std::string> words; // A change and its arguments.
    const std::map<std::string, std::function<void()>> changes{
        {"set", [&] { device.setEnvironment(words[1], words[2]); }},
        {"no-policy", [&] { fs::remove(device.policyFile()); }},
        {"policy", [&] { device.replacePolicy(words[1]); }},
        // Longer than a DNS label may be, so no name server is queried.
        {"unknown-host", [&] { device.replacePolicy(policy(std::string(64, 'a') + ".example")); }},
        {"no-database", [&] { damageSuite(); }},
        {"proxy", [&] { device.setEnvironment("https_proxy", words[1] + "://user:canary@" + words[2]); }},
        {"certificate", [&] { restartBackend(certificates.at(words[1])); }},
        {"no-backend", [&] { backend.reset(); }},
        {"plain-server", [&] { replacement = startPlainServer(words[1], port); }},
        {"no-app", [&] { application.reset(); }},
        {"lock", [&] { lock = InstanceLock::acquire(device.path("data/quorvane-mdm/instance.lock")); }},
    };
    for (const auto& row : rowsOf(causes)) {
        SCOPED_TRACE(row[0]);
        std::string all = row[0];
        for (const auto& [name, address] : addresses)
            boost::replace_all(all, name, address);
        std::istringstream allChanges(all);
        for (std::string change; std::getline(allChanges, change, ';');) {
            std::istringstream stream(change);
            words.assign(std::istream_iterator<std::string>(stream), {});
            words.resize(3);
            changes.at(words[0])();
        }
        const Diagnosis diagnosis = examine(device, row[3].ends_with("within 2 s") ? "2" : "10");
        EXPECT_EQ(diagnosis.failed, row[1]) << diagnosis.text;
        EXPECT_EQ(diagnosis.prevented, row[2].starts_with("from ") ? checksFrom(row[2].substr(5)) : row[2])
            << diagnosis.text;
        EXPECT_EQ(diagnosis.exitCode, row[1].empty() ? 0 : 1);
        EXPECT_THAT(diagnosis.text, HasSubstr(row[3]));
        reset();
    }
}

TEST_F(DoctorTest, ProbeSendsOneRequestWithoutCredentials)
{
    device.replacePolicy(policy(fmt::format("https://user:canary@localhost:{}/mdm/", port)));
    struct Case {
        Certificate certificate;
        TestBackend::Reply reply;
        const char* finding;
        std::size_t requestCount = 1;
    };
    const auto good = Certificate::good;
    const Case cases[] = {
        {good, {.status = 499}, "ok: localhost:{} answers HEAD with status 499 after "},
        {good,
         {.status = 302, .headerFields = {{"Location", "/other"}}, .delay = std::chrono::milliseconds(100)},
         "ok: localhost:{} answers HEAD with status 302 after [1-9].. ms"},
        {good, {.status = 500}, "warning: localhost:{} answers HEAD with status 500 after "},
        {good, {.ending = TestBackend::Ending::closedBefore}, "failed: localhost:{} sends no response: "},
        {good, {.delay = std::chrono::seconds(2)}, "failed: localhost:{} sends no response within 1 s."},
        {Certificate::expired, {}, "skipped: Not checked; fix backend.dates first.", 0},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.finding);
        restartBackend(row.certificate);
        backend->setReply("*", row.reply);
        EXPECT_FALSE(examine(device, "1").checks.contains("backend.response"));
        EXPECT_TRUE(backend->takeRequests().empty());
        const std::string expected = fmt::format(fmt::runtime(row.finding), port);
        EXPECT_THAT(examine(device, "1", {"--probe"}).checks.at("backend.response"),
                    testing::ContainsRegex("^" + expected));
        const auto requests = backend->takeRequests();
        ASSERT_EQ(requests.size(), row.requestCount);
        for (const TestBackend::Request& request : requests) {
            EXPECT_EQ(request.method + " " + request.target, "HEAD /mdm/");
            for (const char* field : {"Authorization", "X-Device-Id", "Cookie"})
                EXPECT_FALSE(request.headerFields.contains(field)) << field;
        }
    }
}

/// What the helper does (empty: it is not installed), and part of the problem. Neither its arguments nor its
/// environment may contain the key.
constexpr const char* brokenHelpers = R"( | : No such file or directory
kill -KILL $$ | : it was killed
exec sleep 60 | : no result within 2.1 s
echo {} | : {}
echo "arguments: $*"; env | : arguments: https://[::1]:1/ 100 )";

/// Fields of the helper's result, a check and the beginning of its verdict.
constexpr const char* results =
    R"("lastError":{refused} | backend.connect | warning: [::1]:1 accepts connections at 127.0.0.1, but not at 192.0.2.1 (Connection refused).
"lastError":0 | backend.connect | warning: [::1]:1 accepts connections at 127.0.0.1, but not at 192.0.2.1 (no reply in time).
"lastError":{unreachable} | backend.connect | ok: [::1]:1 accepts connections at 127.0.0.1.
"lastError":{unavailable} | backend.connect | ok: [::1]:1 accepts connections at 127.0.0.1.
"lastError":0 | backend.host | ok: ::1 resolves to 192.0.2.1, 127.0.0.1.
"chainEnd":{soon} | backend.dates | warning: The certificate, or one in its chain, expires in 13 days, on 
"notBefore":{soon} | backend.dates | failed: The certificate of , issued by , is not valid before 
"outdatedAuthority":"CN=Old" | backend.dates | failed: The certificate of the authority CN=Old has expired or is not valid yet; )";

TEST(DoctorHelperTest, NamesAHelperWithoutResultAndAddressesWithoutReply)
{
    const ThrowawayDevice programs(QV_PROGRAMS);
    const fs::path helper = programs.path("Tools/libexec/quorvane-mdm/backend-probe");
    fs::create_directories(programs.path("Tools/qvctl"));
    fs::create_directories(helper.parent_path());
    fs::copy(fs::path(QV_PROGRAMS) / "Tools/qvctl/qvctl", programs.path("Tools/qvctl"));
    const ThrowawayDevice device(programs.path(""));
    device.replacePolicy(R"({"base_domain": "https://[::1]:1", "api_key": "canary"})");
    for (const auto& row : rowsOf(brokenHelpers)) {
        SCOPED_TRACE(row[0]);
        if (!row[0].empty()) {
            device.write(helper, "#!/bin/sh\n" + row[0]);
            fs::permissions(helper, fs::perms::owner_all);
        }
        const Diagnosis diagnosis = examine(device, "0.1");
        EXPECT_EQ(diagnosis.exitCode, 1);
        EXPECT_THAT(diagnosis.checks.at("backend.trust"), StartsWith("failed: "));
        EXPECT_THAT(diagnosis.prevented, HasSubstr(checksFrom("backend.proxy")));
        EXPECT_THAT(diagnosis.text, HasSubstr(helper.string() + row[1]));
    }
    const auto soon = std::time(nullptr) + (13 * 24 + 1) * 3600;
    for (const auto& row : rowsOf(results)) {
        const std::string fields = fmt::format(
            fmt::runtime(row[0]), fmt::arg("refused", ECONNREFUSED), fmt::arg("unreachable", ENETUNREACH),
            fmt::arg("unavailable", EADDRNOTAVAIL), fmt::arg("soon", soon));
        // What the real helper prints without connecting, with fields as if it had reached one of two
        // addresses.
        device.write(helper, "#!/bin/sh\n" QV_PROGRAMS
                             "/Tools/libexec/quorvane-mdm/backend-probe | sed 's/}$/"
                             R"(,"failedStep":"","addresses":["192.0.2.1","127.0.0.1"],"address":"127.0.0.1")"
                             R"(,"notAfter":4102444800,)" +
                                 fields + "}/'");
        EXPECT_THAT(examine(device, "1").checks.at(row[1]), StartsWith(row[2]));
    }
}

} // namespace
