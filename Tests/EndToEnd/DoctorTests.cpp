#include "Tools/Backend/TestBackend.h"
#include "Tools/Tour/ThrowawayDevice.h"

#include <boost/json.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>

#include <csignal>
#include <functional>
#include <optional>

namespace {

namespace fs = std::filesystem;
using Certificate = TestBackend::Certificate;
using Permissions = fs::perms;

/// A device on which all is well, to be broken in one place at a time. The application is halted once it has
/// done its part, so that it mends nothing meanwhile.
class DoctorTest : public testing::Test {
protected:
    struct Diagnosis {
        std::optional<int> exitCode;
        /// Identifiers, blanks between them, in the order of the chain.
        std::string failed;
        /// Those that were skipped because of what failed.
        std::string prevented;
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
        bus = startBus("bus", "services");
        bareBus = startBus("bare-bus", "none");
        application = device.startApplication({"--log-stderr", "--push", "local"});
        DrivenWindow window = device.window();
        window.tap("welcome.getStarted");
        window.tap("shell.allow");
        EXPECT_TRUE(application->waitForLine("Device token uploaded"));
        application->signal(SIGSTOP);
    }

    void restartBackend(Certificate certificate)
    {
        const std::uint16_t port = backend ? backend->port() : std::uint16_t{0};
        backend.reset();
        backend.emplace(
            TestBackend::Options{.port = port, .certificate = certificate, .folder = device.path("")});
    }
    [[nodiscard]] std::string policy(std::string_view apiKey) const
    {
        return fmt::format(R"({{"base_domain": "{}", "device_id": "DEV-1", "api_key": {}}})",
                           backend->baseURL(), apiKey);
    }
    [[nodiscard]] std::unique_ptr<ChildProcess> startBus(const std::string& socket,
                                                         const std::string& data) const
    {
        auto daemon = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                                     "--print-address", "--address=" + address(socket)},
            ChildProcess::Environment{{"XDG_DATA_HOME", device.path(data)},
                                      {"XDG_DATA_DIRS", device.path("none")},
                                      {"XDG_RUNTIME_DIR", device.path("run")}});
        EXPECT_TRUE(daemon->waitForLine("unix:"));
        return daemon;
    }
    [[nodiscard]] std::string address(const std::string& socket) const
    {
        return "unix:path=" + device.path("run/" + socket).string();
    }

    [[nodiscard]] Diagnosis examine() const
    {
        const auto process = device.startConsole({"doctor", "--json", "--timeout", "10"});
        Diagnosis diagnosis{.exitCode = process->waitForExit(), .failed = {}, .prevented = {}, .text = {}};
        for (const std::string& line : process->lines())
            diagnosis.text += line;
        const boost::json::value document = boost::json::parse(diagnosis.text);
        for (const auto& value : document.at("checks").as_array()) {
            const auto& check = value.as_object();
            const std::string identifier(check.at("identifier").as_string());
            // The journal of this machine is not the device's.
            if (identifier == "upload.last")
                continue;
            const bool isFailed = check.at("verdict") == "failed";
            std::string& list = isFailed ? diagnosis.failed : diagnosis.prevented;
            if (isFailed || !check.at("cause").is_null())
                list += (list.empty() ? "" : " ") + identifier;
            EXPECT_EQ(check.at("mend").is_null(), check.at("verdict") == "ok") << diagnosis.text;
        }
        return diagnosis;
    }

    ThrowawayDevice device{QV_PROGRAMS};
    std::optional<TestBackend> backend;
    std::unique_ptr<ChildProcess> bus;
    std::unique_ptr<ChildProcess> bareBus;
    std::unique_ptr<ChildProcess> application;
};

TEST_F(DoctorTest, NamesTheOneCauseAndSkipsWhatFollowsFromIt)
{
    const auto setter = [this](const char* name, const std::string& value) {
        return [=, this] { device.setEnvironment(name, value); };
    };
    const auto certificate = [this](Certificate kind) { return [=, this] { restartBackend(kind); }; };
    const auto policyMode = [this](Permissions permissions) {
        return [=, this] { fs::permissions(device.policyFile(), permissions); };
    };
    const auto content = [this](const std::string& text) {
        return [=, this] { device.replacePolicy(text); };
    };
    const std::string good = policy("\"canary\"");
    const auto restored = content(good);
    const fs::path suites = device.suiteFile().parent_path();
    const std::string socket = "DBUS_SESSION_BUS_ADDRESS";
    struct Case {
        const char* name;
        std::function<void()> breakIt;
        std::function<void()> mendIt;
        const char* failed;
        const char* prevented;
    };
    const auto nothing = [] {};
    const char* behindAddress = "backend.proxy backend.host backend.connect backend.tls backend.certificate "
                                "backend.name backend.dates";
    const Case cases[] = {
        {"nothing", nothing, nothing, "", ""},
        {"no policy", [&] { fs::remove(device.policyFile()); }, restored, "policy.file",
         "policy.permissions policy.syntax policy.values suite.current"},
        {"policy of anybody", policyMode(Permissions::all), policyMode(Permissions::owner_all),
         "policy.permissions", "policy.syntax policy.values suite.current"},
        {"half a policy", content("{\"api_key\": \"canary"), restored, "policy.syntax",
         "policy.values suite.current"},
        {"a value of a wrong type, not applied", content(policy("[\"canary\"]")), restored,
         "policy.values suite.current", ""},
        {"a port beyond all ports", content(R"({"base_domain": "https://localhost:105751"})"), restored,
         "policy.values suite.current backend.address", behindAddress},
        {"another scheme", content(R"({"base_domain": "ftp://localhost"})"), restored,
         "policy.values suite.current backend.address", behindAddress},
        {"blanks in the address", content(R"({"base_domain": "mdm acme com"})"), restored,
         "policy.values suite.current backend.address", behindAddress},
        {"no place for the state", setter("XDG_DATA_HOME", device.policyFile()),
         setter("XDG_DATA_HOME", device.path("data")), "state.folder",
         "app.running suite.readable suite.current notifications.permission push.registration"},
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
         "suite.readable", "suite.current"},
        {"no bus", setter(socket.c_str(), address("no-bus")), setter(socket.c_str(), address("bus")),
         "bus.session", "notifications.server"},
        {"nobody shows notifications", setter(socket.c_str(), address("bare-bus")),
         setter(socket.c_str(), address("bus")), "notifications.server", ""},
        {"notifications denied",
         [&] {
             device.startConsole({"privacy", "revoke", "notifications"})->waitForExit();
         },
         [&] {
             device.startConsole({"privacy", "grant", "notifications"})->waitForExit();
         },
         "notifications.permission", ""},
        {"no authorities", setter("SSL_CERT_FILE", device.path("none")),
         setter("SSL_CERT_FILE", device.path("authority.pem")), "backend.trust", "backend.certificate"},
        {"a proxy that is not there", setter("https_proxy", "http://user:canary@localhost:1"),
         setter("https_proxy", ""), "backend.proxy",
         "backend.host backend.connect backend.tls backend.certificate backend.name backend.dates"},
        {"expired", certificate(Certificate::expired), nothing, "backend.dates", ""},
        {"for another host", certificate(Certificate::wrongHost), nothing, "backend.name", ""},
        {"self-signed", certificate(Certificate::selfSigned), nothing, "backend.certificate", ""},
        {"of an unknown authority", certificate(Certificate::untrusted), certificate(Certificate::good),
         "backend.certificate", ""},
        {"the application killed, the backend gone",
         [&] {
             application->signal(SIGKILL);
             application->waitForExit();
             backend.reset();
         },
         nothing, "app.running push.distributor backend.connect",
         "backend.tls backend.certificate backend.name backend.dates"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        row.breakIt();
        const Diagnosis diagnosis = examine();
        EXPECT_EQ(diagnosis.failed, row.failed) << diagnosis.text;
        EXPECT_EQ(diagnosis.prevented, row.prevented) << diagnosis.text;
        EXPECT_EQ(diagnosis.exitCode, *row.failed == '\0' ? 0 : 1);
        EXPECT_THAT(diagnosis.text, testing::Not(testing::HasSubstr("canary")));
        row.mendIt();
    }
}

} // namespace
