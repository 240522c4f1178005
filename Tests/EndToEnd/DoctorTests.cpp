#include "Platform/Linux/InstanceLock.h"
#include "Platform/Storage/FileDescriptor.h"
#include "Tools/Backend/TestBackend.h"
#include "Tools/Tour/ThrowawayDevice.h"

#include <boost/json.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>

#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <regex>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Certificate = TestBackend::Certificate;
using Permissions = fs::perms;

using Platform::Storage::FileDescriptor;

/// Returns an empty descriptor if the address is not available.
FileDescriptor listenAt(const std::string& address, std::uint16_t port)
{
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return {};
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
    FileDescriptor listener(::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int isReused = 1;
    ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &isReused, sizeof isReused);
    const bool isListening = ::bind(listener.get(), found->ai_addr, found->ai_addrlen) == 0 &&
                             ::listen(listener.get(), SOMAXCONN) == 0;
    return isListening ? std::move(listener) : FileDescriptor();
}

/// The last address of localhost at which a server can listen.
std::string lastLoopback()
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    ::getaddrinfo("localhost", nullptr, &hints, &found);
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
    std::string last = "127.0.0.1";
    for (char address[NI_MAXHOST]; found != nullptr; found = found->ai_next) {
        ::getnameinfo(found->ai_addr, found->ai_addrlen, address, sizeof address, nullptr, 0, NI_NUMERICHOST);
        if (listenAt(address, 0))
            last = address;
    }
    return last;
}

/// A server on loopback that sends a fixed reply to the first bytes of each connection and closes it. With an
/// empty reply it never answers.
class PlainServer {
public:
    explicit PlainServer(std::string answer, std::uint16_t port = 0, const std::string& address = "127.0.0.1")
        : m_answer(std::move(answer)), m_listener(listenAt(address, port))
    {
        EXPECT_TRUE(m_listener);
        m_thread = std::thread([this] { serve(); });
    }
    ~PlainServer()
    {
        ::shutdown(m_listener.get(), SHUT_RDWR);
        m_thread.join();
    }
    PlainServer(const PlainServer&) = delete;
    PlainServer& operator=(const PlainServer&) = delete;

    [[nodiscard]] std::uint16_t port() const
    {
        sockaddr_in address{};
        socklen_t size = sizeof address;
        ::getsockname(m_listener.get(), reinterpret_cast<sockaddr*>(&address), &size);
        return ntohs(address.sin_port);
    }

private:
    void serve() const
    {
        std::vector<FileDescriptor> unanswered;
        for (FileDescriptor client;
             (client = FileDescriptor(::accept(m_listener.get(), nullptr, nullptr)));) {
            char bytes[4096];
            if (m_answer.empty())
                unanswered.push_back(std::move(client));
            else if (::recv(client.get(), bytes, sizeof bytes, 0) > 0)
                ::send(client.get(), m_answer.data(), m_answer.size(), MSG_NOSIGNAL);
        }
    }

    const std::string m_answer;
    const FileDescriptor m_listener;
    std::thread m_thread;
};

/// A device without problems, for tests to break in one place at a time. The app is stopped once it has
/// uploaded its token, so that it repairs nothing meanwhile.
class DoctorTest : public testing::Test {
protected:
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

    DoctorTest()
    {
        restartBackend(Certificate::good);
        device.setEnvironment("SSL_CERT_FILE", device.path("authority.pem"));
        for (const char* name :
             {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            device.setEnvironment(name, "");
        device.replacePolicy(policy("\"canary\""));
        fs::create_directories(device.path("services/dbus-1/services"));
        device.write(device.path("services/dbus-1/services/notifications.service"),
                     "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/bin/false\n");
        device.write(device.path("services/dbus-1/services/app.service"),
                     "[D-BUS Service]\nName=com.quorvane.mdm\nExec=/bin/false\n");
        bus = startBus();
        // doctor must not depend on private data in the log.
        device.setEnvironment("QUORVANE_LOG_PRIVATE_DATA", "");
        application = device.startApplication({"--log-stderr", "--push", "local"});
        DrivenWindow window = device.window();
        window.tap("welcome.getStarted");
        window.tap("shell.allow");
        stopAfterUpload(200);
    }

    /// Stops the app once it has recorded an upload with this status code, which is its last write: a process
    /// that is stopped while it writes locks the store.
    void stopAfterUpload(int status)
    {
        bool isUploaded = false;
        for (int attempt = 0; attempt < 500 && !isUploaded; ++attempt) {
            const auto process = device.startConsole({"status", "--json"});
            process->waitForExit();
            isUploaded =
                boost::json::parse(process->lines().back()).at_pointer("/lastUpload/statusCode") == status;
        }
        EXPECT_TRUE(isUploaded);
        application->signal(SIGSTOP);
    }
    void restartBackend(Certificate certificate)
    {
        replacement.reset();
        backend.reset();
        backend.emplace(
            TestBackend::Options{.port = port, .certificate = certificate, .folder = device.path("")});
        port = backend->port();
    }
    /// Replaces the backend with a `PlainServer` at its port.
    void replaceBackend(std::string answer, const std::string& address = "127.0.0.1")
    {
        backend.reset();
        replacement.emplace(std::move(answer), port, address);
    }
    [[nodiscard]] std::string policy(std::string_view apiKey) const
    {
        return policy(apiKey, backend->baseURL());
    }
    [[nodiscard]] static std::string policy(std::string_view apiKey, std::string_view baseDomain)
    {
        return fmt::format(R"({{"base_domain": "{}", "device_id": "DEV-1", "api_key": {}}})", baseDomain,
                           apiKey);
    }
    [[nodiscard]] std::unique_ptr<ChildProcess> startBus() const
    {
        auto daemon = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                                     "--print-address", "--address=" + address("bus")},
            ChildProcess::Environment{{"XDG_DATA_HOME", device.path("services")},
                                      {"XDG_DATA_DIRS", device.path("none")},
                                      {"XDG_RUNTIME_DIR", device.path("run")}});
        EXPECT_TRUE(daemon->waitForLine("unix:"));
        return daemon;
    }
    [[nodiscard]] std::string address(const std::string& socket) const
    {
        return "unix:path=" + device.path("run/" + socket).string();
    }

    [[nodiscard]] Diagnosis examine(const std::vector<std::string>& options = {}) const
    {
        std::vector<std::string> arguments{"doctor", "--json", "--timeout", timeout};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const auto process = device.startConsole(arguments);
        Diagnosis diagnosis{
            .exitCode = process->waitForExit(), .failed = {}, .prevented = {}, .checks = {}, .text = {}};
        for (const std::string& line : process->lines())
            diagnosis.text += line;
        const boost::json::value document = boost::json::parse(diagnosis.text);
        for (const auto& value : document.at("checks").as_array()) {
            const auto& check = value.as_object();
            const std::string identifier(check.at("identifier").as_string());
            diagnosis.checks[identifier] =
                fmt::format("{}: {}", std::string_view(check.at("verdict").as_string()),
                            std::string_view(check.at("found").as_string()));
            const bool isFailed = check.at("verdict") == "failed";
            std::string& list = isFailed ? diagnosis.failed : diagnosis.prevented;
            if (isFailed || !check.at("cause").is_null())
                list += (list.empty() ? "" : " ") + identifier;
            const bool isInapplicable = check.at("verdict") == "skipped" && check.at("cause").is_null();
            EXPECT_EQ(check.at("mend").is_null(), check.at("verdict") == "ok" || isInapplicable)
                << diagnosis.text;
        }
        return diagnosis;
    }

    ThrowawayDevice device{QV_PROGRAMS};
    /// In seconds.
    std::string timeout = "10";
    std::uint16_t port = 0;
    std::optional<TestBackend> backend;
    std::optional<PlainServer> replacement;
    std::unique_ptr<ChildProcess> bus;
    std::unique_ptr<ChildProcess> application;
};

TEST_F(DoctorTest, ReportsTheCauseAndSkipsDependentChecks)
{
    const auto setter = [this](const char* name, const std::string& value) {
        return [=, this] { device.setEnvironment(name, value); };
    };
    const auto certificate = [this](Certificate kind) { return [=, this] { restartBackend(kind); }; };
    const auto content = [this](const std::string& text) {
        return [=, this] { device.replacePolicy(text); };
    };
    const auto proxy = [&](std::string_view address) {
        return setter("https_proxy", fmt::format("http://user:canary@{}", address));
    };
    const auto noProxy = setter("https_proxy", "");
    const PlainServer refusingProxy(
        "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
    const PlainServer openProxy("HTTP/1.1 200 Connection established\r\n\r\n");
    const std::string otherLoopback = lastLoopback();
    const std::string good = policy("\"canary\"");
    const auto restored = content(good);
    const fs::path suites = device.suiteFile().parent_path();
    const std::string socket = "DBUS_SESSION_BUS_ADDRESS";
    struct Case {
        const char* name;
        std::function<void()> breakIt;
        std::function<void()> repair;
        const char* failed;
        const char* prevented;
        /// Part of the output.
        std::string found = {};
    };
    constexpr const char* afterProxy = "backend.host backend.connect backend.tls backend.certificate "
                                       "backend.name backend.dates";
    constexpr const char* afterHost =
        "backend.connect backend.tls backend.certificate backend.name backend.dates";
    constexpr const char* afterConnect = "backend.tls backend.certificate backend.name backend.dates";
    constexpr const char* afterTLS = "backend.certificate backend.name backend.dates";
    const auto nothing = [] {};
    std::optional<Platform::Linux::InstanceLock> lock;
    const char* behindAddress = "backend.proxy backend.host backend.connect backend.tls backend.certificate "
                                "backend.name backend.dates";
    const Case cases[] = {
        {"nothing", nothing, nothing, "", ""},
        {"no policy", [&] { fs::remove(device.policyFile()); }, restored, "policy.file",
         "policy.permissions policy.syntax policy.values suite.current"},
        {"spaces in the address", content(R"({"base_domain": "mdm acme com"})"), restored,
         "policy.values suite.current backend.address", behindAddress},
        {"no state folder", setter("XDG_DATA_HOME", device.policyFile()),
         setter("XDG_DATA_HOME", device.path("data")), "state.folder",
         "app.running suite.readable suite.current notifications.permission push.distributor "
         "push.registration upload.last push.last policy.lastError"},
        {"no database",
         [&] {
             fs::rename(suites, device.path("kept"));
             fs::create_directory(suites);
             device.write(device.suiteFile(), "no database");
         },
         [&] {
             fs::remove_all(suites);
             fs::rename(device.path("kept"), suites);
         },
         "suite.readable", "suite.current upload.last"},
        {"no bus", setter(socket.c_str(), address("no-bus")), setter(socket.c_str(), address("bus")),
         "bus.session", "notifications.server"},
        {"no authorities", setter("SSL_CERT_FILE", device.path("none")),
         setter("SSL_CERT_FILE", device.path("authority.pem")), "backend.trust", "backend.certificate"},
        {"a proxy that is not there", proxy("localhost:1"), noProxy, "backend.proxy", afterProxy,
         "localhost:1 (from https_proxy) accepts no connections"},
        {"a proxy that refuses", proxy(fmt::format("127.0.0.1:{}", refusingProxy.port())), noProxy,
         "backend.connect", afterConnect, "CONNECT tunnel failed, response 407"},
        {"a proxy to a server that closes the connection",
         proxy(fmt::format("127.0.0.1:{}", openProxy.port())), noProxy, "backend.tls", afterTLS,
         "The proxy connects to localhost:"},
        {"a proxy with the certificate of an unknown authority",
         [&] {
             restartBackend(Certificate::untrusted);
             device.setEnvironment("https_proxy", fmt::format("https://user:canary@localhost:{}", port));
         },
         [&] {
             restartBackend(Certificate::good);
             noProxy();
         },
         "backend.connect", afterConnect, "The proxy has a certificate that is not acceptable: "},
        {"a proxy that is no SOCKS proxy",
         setter("https_proxy", fmt::format("socks5://127.0.0.1:{}", refusingProxy.port())), noProxy,
         "backend.connect", afterConnect, "opens no way to the backend: "},
        {"a proxy of an unknown kind", setter("https_proxy", "ftp://user:canary@localhost:1"), noProxy,
         "backend.proxy", afterProxy,
         "https_proxy names a proxy of an unsupported scheme"},
        {"a proxy for other hosts",
         [&] {
             proxy("localhost:1")();
             device.setEnvironment("no_proxy", "example.com,localhost");
         },
         [&] {
             noProxy();
             device.setEnvironment("no_proxy", "");
         },
         "", "", "No proxy is used"},
        // Longer than a DNS label may be, so no name server is queried.
        {"a host that no name server knows",
         content(policy("\"canary\"", fmt::format("https://{}.example", std::string(64, 'a')))), restored,
         "suite.current backend.host", afterHost, "cannot be resolved: no name server"},
        {"a server for plain HTTP", [&] { replaceBackend("HTTP/1.1 400 Bad Request\r\n\r\n"); },
         certificate(Certificate::good), "backend.tls", afterTLS, "something other than TLS"},
        {"a server at only one address of its host",
         [&] { replaceBackend("HTTP/1.1 400 Bad Request\r\n\r\n", otherLoopback); },
         certificate(Certificate::good), "backend.tls", afterTLS,
         fmt::format("accepts connections at {}", otherLoopback)},
        {"a backend that hangs",
         [&] {
             replaceBackend("");
             timeout = "2";
         },
         [&] {
             restartBackend(Certificate::good);
             timeout = "10";
         },
         "backend.tls", afterTLS, "does not answer in TLS within 2 s"},
        {"expired", certificate(Certificate::expired), nothing, "backend.dates", "", "expired on"},
        {"for another host", certificate(Certificate::wrongHost), nothing, "backend.name", "",
         "not for localhost"},
        {"self-signed", certificate(Certificate::selfSigned), nothing, "backend.certificate", "",
         "is self-signed"},
        {"of an unknown authority", certificate(Certificate::untrusted), certificate(Certificate::good),
         "backend.certificate", "", "from an authority"},
        {"the application killed, the backend gone",
         [&] {
             application->signal(SIGKILL);
             application->waitForExit();
             backend.reset();
         },
         nothing, "app.running push.distributor backend.connect", afterConnect, "Connection refused"},
        {"another program with the lock of the application",
         [&] { lock = Platform::Linux::InstanceLock::acquire(device.path("data/quorvane-mdm/instance.lock")); },
         [&] { lock.reset(); }, "app.running push.distributor backend.connect", afterConnect,
         "another program, EndToEndTests (process "},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        row.breakIt();
        const Diagnosis diagnosis = examine();
        EXPECT_EQ(diagnosis.failed, row.failed) << diagnosis.text;
        EXPECT_EQ(diagnosis.prevented, row.prevented) << diagnosis.text;
        EXPECT_EQ(diagnosis.exitCode, *row.failed == '\0' ? 0 : 1);
        EXPECT_THAT(diagnosis.text, testing::HasSubstr(row.found));
        EXPECT_THAT(diagnosis.text, testing::Not(testing::HasSubstr("canary")));
        row.repair();
    }
}

TEST_F(DoctorTest, ProbeSendsOneRequestWithoutCredentials)
{
    std::string domain = backend->baseURL() + "/mdm/";
    device.replacePolicy(policy("\"canary\"", domain.replace(8, 0, "user:canary@")));
    struct Case {
        Certificate certificate;
        TestBackend::Reply reply;
        const char* finding;
        std::size_t requestCount = 1;
    };
    const Case cases[] = {
        {Certificate::good, {}, "ok: localhost:PORT answers HEAD with status 200 after "},
        {Certificate::good, {.status = 401}, "ok: localhost:PORT answers HEAD with status 401 after "},
        {Certificate::good,
         {.status = 302, .headerFields = {{"Location", "/other"}}},
         "ok: localhost:PORT answers HEAD with status 302 after "},
        {Certificate::good, {.status = 503}, "warning: localhost:PORT answers HEAD with status 503 after "},
        {Certificate::good,
         {.ending = TestBackend::Ending::closedBefore},
         "failed: localhost:PORT sends no response: "},
        {Certificate::good,
         {.delay = std::chrono::seconds(2)},
         "failed: localhost:PORT sends no response within 1 s."},
        {Certificate::expired, {}, "skipped: Not checked; fix backend.dates first.", 0},
    };
    timeout = "1";
    for (const Case& row : cases) {
        SCOPED_TRACE(row.finding);
        restartBackend(row.certificate);
        backend->setReply("*", row.reply);
        EXPECT_FALSE(examine().checks.contains("backend.response"));
        EXPECT_TRUE(backend->takeRequests().empty());
        const Diagnosis diagnosis = examine({"--probe"});
        const std::string expected =
            std::regex_replace(row.finding, std::regex("PORT"), std::to_string(port));
        EXPECT_THAT(diagnosis.checks.at("backend.response"), testing::StartsWith(expected));
        EXPECT_THAT(diagnosis.text, testing::Not(testing::HasSubstr("canary")));
        const auto requests = backend->takeRequests();
        ASSERT_EQ(requests.size(), row.requestCount);
        for (const TestBackend::Request& request : requests) {
            EXPECT_EQ(request.method + " " + request.target, "HEAD /mdm/");
            for (const char* field : {"Authorization", "X-Device-Id", "Cookie"})
                EXPECT_FALSE(request.headerFields.contains(field)) << field;
        }
    }
    EXPECT_EQ(device.startConsole({"doctor", "--probe", "--offline"})->waitForExit(), 64);
}

TEST(DoctorHelperTest, NamesAHelperWithoutResult)
{
    const ThrowawayDevice programs(QV_PROGRAMS);
    const fs::path helper = programs.path("Tools/libexec/quorvane-mdm/backend-probe");
    fs::create_directories(programs.path("Tools/qvctl"));
    fs::create_directories(helper.parent_path());
    fs::copy(fs::path(QV_PROGRAMS) / "Tools/qvctl/qvctl", programs.path("Tools/qvctl"));
    const ThrowawayDevice device(programs.path(""));
    device.replacePolicy(R"({"base_domain": "https://localhost:1", "api_key": "canary"})");
    struct Case {
        /// After "#!/bin/sh"; empty for no helper.
        const char* script;
        const char* found;
    };
    const Case cases[] = {
        {"", ": No such file or directory"},
        {"kill -KILL $$", ": it was killed"},
        {"exec sleep 60", ": no result within 2.1 s"},
        {"echo {}", ": {}"},
        // Neither the arguments nor the environment may contain the key.
        {"echo \"arguments: $*\"; env", ": arguments: https://localhost:1/ 100 "},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.script);
        if (*row.script != '\0') {
            device.write(helper, fmt::format("#!/bin/sh\n{}\n", row.script));
            fs::permissions(helper, Permissions::owner_all);
        }
        const auto process = device.startConsole({"doctor", "--json", "--timeout", "0.1"});
        EXPECT_EQ(process->waitForExit(), 1);
        const std::string text = process->lines().back();
        std::string failed;
        std::string prevented;
        const boost::json::value document = boost::json::parse(text);
        for (const auto& check : document.at("checks").as_array()) {
            const std::string identifier(check.at("identifier").as_string());
            if (check.at("cause") == "backend.trust")
                prevented.append(prevented.empty() ? "" : " ").append(identifier);
            if (check.at("verdict") == "failed" && identifier.starts_with("backend."))
                failed.append(failed.empty() ? "" : " ").append(identifier);
        }
        EXPECT_EQ(failed, "backend.trust") << text;
        EXPECT_EQ(prevented, "backend.proxy backend.host backend.connect backend.tls backend.certificate "
                             "backend.name backend.dates");
        EXPECT_THAT(text, testing::HasSubstr(helper.string() + row.found));
        EXPECT_THAT(text, testing::Not(testing::HasSubstr("canary")));
    }
}

} // namespace
