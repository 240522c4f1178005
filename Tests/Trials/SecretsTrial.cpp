#include "Platform/Linux/LocalPushService.h"
#include "Tests/Fakes/TemporaryFolder.h"
#include "Tests/Platform/Linux/IsolatedProcess.h"
#include "Tests/Trials/TrialDevice.h"

#include <array>
#include <future>
#include <regex>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* apiKey = "canary-key-7d1f";
constexpr const char* wrongKey = "canary-wrong-90b2";
constexpr const char* payload =
    R"({"aps": {"alert": {"title": "canary-title-51ce", "body": "canary-body-e0a4"}, "content-available": 1},
        "canary-member": "canary-value-3b88"})";

/// Receives the entries for the journal.
class Journal {
public:
    explicit Journal(int socket) : m_socket(socket) {}
    ~Journal() { ::shutdown(m_socket, SHUT_RDWR); }

    /// Stops receiving and returns all entries.
    std::string end()
    {
        ::shutdown(m_socket, SHUT_RDWR);
        return m_entries.get();
    }

private:
    std::string receive() const
    {
        std::string entries;
        std::array<char, 65536> entry;
        // Ends when the socket is shut down. Senders block while the queue is full, so nothing is lost.
        for (ssize_t size = 0; (size = ::recv(m_socket, entry.data(), entry.size(), 0)) > 0;)
            entries.append(entry.data(), static_cast<std::size_t>(size)) += '\n';
        return entries;
    }

    const int m_socket;
    std::future<std::string> m_entries = std::async(std::launch::async, &Journal::receive, this);
};

/// The secrets to search for.
struct Canaries {
    void requireNone(std::string_view place, std::string_view text) const
    {
        for (const std::string& secret : secrets)
            require(text.find(secret) == text.npos, "\"{}\" found in {}: {}", secret, place, text);
    }

    std::set<std::string> secrets{"canary"};
};

/// Waits for the end of a program and returns its output.
std::string outputOf(ChildProcess& process)
{
    process.waitForExit();
    return fmt::format("{}", fmt::join(process.lines(), "\n"));
}

std::string policy(std::string_view baseURL, std::string_view key, std::string_view device = "DEV-1")
{
    return fmt::format(R"({{"base_domain": "{}", "api_key": "{}", "device_id": "{}", "SchemaVersion": 2,
        "password": "canary-password-1f60",
        "AllowedAppsBundleIdsForSSOExtension": ["com.example.mail"]}})",
                       baseURL, key, device);
}

/// Runs everything that might log a secret: pushes of all kinds, valid and invalid replies of the backend,
/// and malformed policies.
void runApplication(TrialDevice& device, TestBackend& backend, Canaries& canaries,
                    const std::vector<std::string>& arguments)
{
    using Ending = TestBackend::Ending;
    // WRONG is a key.
    const char* malformed[] = {R"({"api_key": "WRONG")",
                               R"({"api_key": WRONG})",
                               R"({"api_key": 'WRONG'})",
                               R"({"WRONG": 1, "WRONG": 2})",
                               "<plist><dict><key>api_key</key>WRONG</dict></plist>",
                               "<plist><dict><key>WRONG</key></dict></plist>",
                               "<plist><dict><key>api_key</key><integer>WRONG</integer></dict></plist>",
                               "<plist><dict><key>api_key</key><WRONG/></dict></plist>",
                               "<plist><dict><key>api_key</key><string>&WRONG;</string></dict></plist>"};
    const std::string usual = policy(backend.baseURL(), apiKey);
    const std::pair<std::string, TestBackend::Reply> steps[] = {
        {policy(backend.baseURL(), std::string(apiKey) + "\\n"), {}},
        {policy("https://canary@host.invalid/canary", apiKey), {}},
        {policy("canary host", apiKey, "canary/../device"), {}},
        {policy(backend.baseURL() + "/canary", apiKey, "canary"), {}},
        {usual, {}},
        {usual, {.status = 500, .body = apiKey}},
        {usual, {.status = 302, .headerFields = {{"Location", std::string("http://") + apiKey}}}},
        {usual, {.ending = Ending::closedBefore}},
        {usual, {.ending = Ending::truncated}},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        device.replacePolicy(steps[i].first);
        backend.setReply("*", steps[i].second);
        const auto application = device.startApplication(arguments);
        // Once a push is accepted, the upload has been attempted.
        std::string answer;
        for (int attempt = 0; attempt < 1000 && answer != "ok"; ++attempt) {
            try {
                answer = Platform::Linux::sendToLocalPushService(device.pushSocket(), payload);
            } catch (const std::system_error&) {
                ::usleep(10'000);
            }
        }
        if (answer != "ok")
            application->waitForExit(10ms); // Reads the remaining output.
        require(answer == "ok", "step {}: the push was not accepted: {}; log:\n{}", i, answer,
                fmt::join(application->lines(), "\n"));
        for (const char* invalid :
             {R"({"aps": "canary)", R"(["canary"])", R"({"aps": {"alert": ["canary"]}})"})
            canaries.requireNone("the answer to a push",
                                 Platform::Linux::sendToLocalPushService(device.pushSocket(), invalid));
        const std::string token = device.inspect().deviceToken;
        require(!token.empty(), "there is no device token");
        canaries.secrets.insert(token);
        device.replacePolicy(
            std::regex_replace(malformed[i % std::size(malformed)], std::regex("WRONG"), wrongKey));
        application->waitForLine("the last valid configuration stays in effect", 1500ms);
        require(application->end() == 0, "the application did not exit with 0 after SIGTERM");
        canaries.requireNone("standard error", outputOf(*application));
    }
}

/// Runs the commands of qvctl and searches their output.
void runCommands(const TrialDevice& device, const Canaries& canaries)
{
    device.write(device.path("good.json"), policy("https://mdm.example.org", apiKey));
    device.write(device.path("bad.json"),
                 fmt::format(R"({{"api_key": ["{}"], "ApiKey": "{}", "device_id": 5)", apiKey, wrongKey));
    device.write(device.path("odd.json"),
                 fmt::format(R"({{"api_key": ["{}"], "ApiKey": "{}", "device_id": 5}})", apiKey, wrongKey));
    device.write(device.path("payload.json"), payload);
    const char* commands[] = {"status",
                              "snapshot",
                              "notifications",
                              "doctor",
                              "log",
                              "config show",
                              "config explain",
                              "config lint $DEVICE/good.json",
                              "config lint $DEVICE/bad.json",
                              "config lint $DEVICE/odd.json",
                              "config explain $DEVICE/odd.json",
                              "config set $DEVICE/bad.json",
                              "config set $DEVICE/good.json",
                              "config show",
                              "config schema",
                              "push $DEVICE/payload.json",
                              "privacy grant notifications"};
    const std::string status = outputOf(*device.startConsole({"status"}));
    for (const char* outcome : {"last upload     failed: ", "last push       silent, accepted, ",
                                "last error      the policy file could not be parsed, "})
        require(status.find(outcome) != status.npos, "no line \"{}\" in:\n{}", outcome, status);
    for (const char* format : {"", " --json"}) {
        for (const char* command : commands)
            canaries.requireNone(fmt::format("qvctl {}", command),
                                 outputOf(*device.startShell(fmt::format("$QVCTL {}{}", command, format))));
    }
    require(outputOf(*device.startConsole({"config", "show", "--reveal"})).find(apiKey) != std::string::npos,
            "the key is not in the revealed configuration, so the search proves nothing");
}

/// Searches support bundles made with secrets in every value, also where only `lint` reads the policy file.
void requireNoneInBundles(TrialDevice& device, const Canaries& canaries)
{
    constexpr const char* applied =
        R"({"OrganizationId": "canary-organization", "device_id": "canary/device \u00fc",
        "base_domain": "http://canary:canary-word@canary-host.example:8443/canary path", "api_key": "'canary key'",
        "SchemaVersion": "canary-version", "canary-unknown": {"canary": ["canary", 1]}, "Api-Key": "canary-typo",
        "AllowedAppsBundleIdsForSSOExtension": ["com.canary.app", "canary", "canary_app.x", "com.canary.app", " "]})";
    const std::string policies[] = {
        applied,
        R"({"api_key": ["canary"], "base_domain": {"canary": "canary"}, "device_id": ["canary", "canary \" quote"],
            "OrganizationId": {}, "AllowedAppsBundleIdsForSSOExtension": "canary, canary one,com.canary.\u2026"})",
        R"({"PayloadContent": [{"canary": {"api_key": "canary"}}]})",
        R"({"base_domain": "https://\"canary\"/%canary", "AllowedAppsBundleIdsForSSOExtension": ["canary", {"canary": 1}]})",
        R"({"api_key": "canary)",
        "<plist><dict><key>canary</key><canary/></dict></plist>"};
    device.replacePolicy(applied);
    fs::create_directory(device.path("policy/managed.d"));
    device.setEnvironment("QUORVANE_LOG_PRIVATE_DATA", "show");
    const auto application = device.startApplication({"--log-stderr", "--push", "off"});
    require(application->waitForLine("Configuration updated"), "the application did not apply the policy");
    device.setEnvironment("QUORVANE_LOG_PRIVATE_DATA", "");
    application->end();
    StoreFile(device.path("data/quorvane-mdm/shell.sqlite"))->set(device.inspect().deviceToken, true);
    for (const std::string& text : policies) {
        for (const char* mode : {"600", "666"}) { // Trusted and not.
            device.replacePolicy(text);
            device.write(device.path("policy/managed.d/50.json"), text);
            // The policy file, and a folder with a fragment of the same content.
            for (const char* policy : {"$QUORVANE_MANAGED_CONFIGURATION", "$DEVICE/policy/managed.d"}) {
                const std::string bundle = outputOf(*device.startShell(
                    fmt::format("chmod {0} $DEVICE/policy/managed.json $DEVICE/policy/managed.d/50.json; "
                                "rm -rf $DEVICE/bundle; mkdir $DEVICE/bundle; $QVCTL bundle - "
                                "--managed-configuration {1} | "
                                "tar -xvz -C $DEVICE/bundle; tail -n +1 $DEVICE/bundle/*",
                                mode, policy)));
                for (const char* part :
                     {"ConfigSnapshot", "\"policy.file\"", "\"hash\"", "shell.sqlite",
                      fs::path(policy).filename() == "managed.d" ? "50.json" : "managed.json"})
                    require(bundle.find(part) != bundle.npos, "the bundle lacks {}: {}", part, bundle);
                canaries.requireNone("a support bundle", bundle);
            }
        }
    }
}

/// Searches the application's records of requests and of the push service.
void requireNoneInRecords(const TrialDevice& device, const Canaries& canaries, const TestBackend& backend)
{
    StoreFile store(device.path("data/quorvane-mdm/shell.sqlite"), StoreFile::Access::inspect);
    const auto requests = store->object("URLSession.LastExchanges");
    const auto service = store->object("PushService.State");
    require(requests && service, "the application has recorded nothing");
    const std::string text = requests->description() + service->description();
    const std::string server = fmt::format("localhost:{}", backend.port());
    for (const std::string_view expected : {std::string_view(server), std::string_view("host.invalid:443")})
        require(text.find(expected) != text.npos, "no request to {} is recorded", expected);
    canaries.requireNone("the records of the application", text);
}

} // namespace

void secretsTrial(const TrialPrograms& programs)
{
    // Before any other thread. Only root: in a user namespace, the app rejects the folders of root.
    const int journalSocket = ::geteuid() == 0 && isolate(CLONE_NEWNS) ? listenAsJournal() : -1;
    const TemporaryFolder folder;
    TestBackend backend({.folder = folder.path()});
    TrialDevice device(programs.folder, backend);
    device.setEnvironment("QUORVANE_LOG_PRIVATE_DATA", "");
    device.setEnvironment("QUORVANE_LOG_DEBUG", "1");
    Canaries canaries;
    runApplication(device, backend, canaries, {"--log-stderr", "--push", "local"});
    if (journalSocket >= 0) {
        Journal journal(journalSocket);
        runApplication(device, backend, canaries, {"--push", "local"});
        const std::string entries = journal.end();
        require(entries.find("MESSAGE=<private>") != entries.npos, "the journal received no private entry");
        canaries.requireNone("the journal", entries);
    } else {
        fmt::print("journal not checked: this user may not create a private /run\n");
    }
    runCommands(device, canaries);
    requireNoneInBundles(device, canaries);
    requireNoneInRecords(device, canaries, backend);
    for (const auto& entry : fs::recursive_directory_iterator(device.path("")))
        canaries.requireNone("the name of a file", entry.path().string());
    static_cast<void>(device.inspect()); // Checks the modes of all files.
    fmt::print("no secret found\n");
}
