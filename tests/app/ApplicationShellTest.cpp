// The quit handshake, one instance per user with two real processes, and the
// update check against a loopback HTTPS feed.
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <future>

#include "AppModelFakes.h"
#include "app/ui/QuitHandshake.h"
#include "app/ui/SingleInstance.h"
#include "app/ui/UpdateCheck.h"
#include "testlib/TestSupport.h"

namespace relayden::testing {
namespace {

// The real model listening, its shut-down held at the bridge until the test lets it end.
struct QuitFixture {
    // The model is declared before the handshake because members are built in declaration order
    // and the handshake is constructed from `*model`.
    ModelFixture model{KeySetup::inlineKey};
    // These count the handshake's two endings. Its first callback counts a quit that waited for
    // the shut-down, and its second counts a quit that ended without it. A sum of 1 is how the
    // tests show the application ended exactly once.
    int finished = 0;
    int abandoned = 0;
    QuitHandshake handshake{*model, [this] { ++finished; }, [this] { ++abandoned; }};

    QuitFixture() {
        // Starting the server gives the quit a running model and an open port to stop. Holding the
        // bridge afterwards keeps the shut-down from completing until `finishShutdown` releases
        // it.
        model->startServer(false, false);
        EXPECT_TRUE(model->isRunning());
        model.fakes.bridge->hold();
    }
    // This is true only for exactly one shut-down at the bridge, so a repeated shut-down also
    // makes it false.
    bool shutdownStarted() { return model.fakes.bridge->shutdownCount() == 1; }
    // Lets the bridge go and runs events until the model has said so.
    void finishShutdown() {
        // The spy exists before `release()`, so a `shutdownFinished` emitted during the release is
        // still counted.
        QSignalSpy done(model.model.get(), &RelaydenAppModel::shutdownFinished);
        model.fakes.bridge->release();
        EXPECT_TRUE(spinUntil([&] { return done.count() == 1; }));
    }
};

// The first quit marks the handshake pending and frees the port at once. `finished` stays 0 while
// the bridge holds and becomes 1 only after the release. A later quit then adds nothing, so the
// sum stays 1.
TEST(QuitHandshake, FirstQuitWaitsForTheShutdown) {
    QuitFixture f;
    std::uint16_t port = f.model->port();
    f.handshake.requestQuit();
    EXPECT_TRUE(f.handshake.pending());
    EXPECT_FALSE(accepting(port));  // the port is free at once
    ASSERT_TRUE(spinUntil([&] { return f.shutdownStarted(); }));
    EXPECT_EQ(f.finished, 0);
    f.finishShutdown();
    EXPECT_EQ(f.finished, 1);
    EXPECT_FALSE(f.model->isRunning());
    f.handshake.requestQuit();  // the application is already ending
    EXPECT_EQ(f.finished + f.abandoned, 1);
}

// A quit while one is pending counts as abandoned and stops the model straight away. Releasing the
// held bridge afterwards must neither count as finished nor start a second shut-down at the
// bridge.
TEST(QuitHandshake, SecondQuitEndsAtOnce) {
    QuitFixture f;
    f.handshake.requestQuit();
    f.handshake.requestQuit();
    EXPECT_EQ(f.abandoned, 1);
    EXPECT_FALSE(f.model->isRunning());
    f.finishShutdown();  // the late end of the first shut-down changes nothing
    EXPECT_EQ(f.finished, 0);
    EXPECT_EQ(f.model.fakes.bridge->shutdownCount(), 1);
}

TEST(QuitHandshake, AShutdownPastItsDeadlineEndsTheApplication) {
    ModelFixture model{KeySetup::inlineKey};
    model->startServer(false, false);
    model.fakes.bridge->hold();
    int finished = 0;
    int abandoned = 0;
    // A 200 ms deadline is given here, and the held bridge never finishes. The handshake must
    // therefore abandon on its own.
    QuitHandshake handshake{*model, [&] { ++finished; }, [&] { ++abandoned; }, nullptr, std::chrono::milliseconds(200)};
    QSignalSpy started(&handshake, &QuitHandshake::quitStarted);
    handshake.requestQuit();
    EXPECT_EQ(started.count(), 1);
    ASSERT_TRUE(spinUntil([&] { return abandoned == 1; }));
    EXPECT_TRUE(handshake.abandoned());
    handshake.requestQuit();
    // `quitStarted` is still counted once after a second `requestQuit`, so an abandoned handshake
    // does not start over.
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(finished + abandoned, 1);
}

// A shut-down started on the model directly, not through `requestQuit`, finishes without the
// finished callback and leaves nothing pending.
TEST(QuitHandshake, ShutdownWithoutQuitRequestIsNotAQuit) {
    QuitFixture f;
    f.model->shutdown();
    f.finishShutdown();
    EXPECT_EQ(f.finished, 0);
    EXPECT_FALSE(f.handshake.pending());
}

TEST(QuitHandshake, TerminationSignalsTakeTheSamePath) {
    QuitFixture f;
    // After `watchSignals`, SIGTERM acts as a first quit and SIGINT as the second, which abandons.
    f.handshake.watchSignals();
    ::raise(SIGTERM);
    ASSERT_TRUE(spinUntil([&] { return f.handshake.pending() && f.shutdownStarted(); }));
    ::raise(SIGINT);
    ASSERT_TRUE(spinUntil([&] { return f.abandoned == 1; }));
    // Both signals go back to their default handling, so later tests in this process do not run
    // with the handshake's handling.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
}

// The probe program claims the instance in the folder it is given.
QString probe() { return QString::fromUtf8(RELAYDEN_BINARY_DIR "/tests/relayden-instance-probe"); }

// The first probe in a fresh folder, once it has said that it is the instance.
struct FirstInstance {
    TempDir dir;
    // The probe gets the `run` subfolder of a fresh temporary folder. The instance socket then
    // lives at `run/instance.sock`, as the tests below connect to it.
    QString folder = QString::fromStdString((dir.path() / "run").string());
    QProcess process;

    // Options follow the folder on the probe's command line, for example `--resign 1500`. The
    // first line, read within 20 s, must be "primary" before any test goes on.
    explicit FirstInstance(QStringList options = {}) {
        process.start(probe(), QStringList{folder} + options);
        EXPECT_TRUE(process.waitForReadyRead(20000));
        EXPECT_EQ(process.readLine().trimmed(), "primary");
    }
};

// The second launch prints "secondary" and exits 0, and the first prints "reopened" and ends. A
// third launch with `--exit` then prints "primary", showing the claim ends with the process that
// held it.
TEST(SingleInstance, SecondLaunchAsksTheFirstToReopenAndEnds) {
    FirstInstance instance;
    QString folder = instance.folder;
    QProcess& first = instance.process;

    QProcess second;
    second.start(probe(), {folder});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(second.readAllStandardOutput().trimmed(), "secondary");

    // The first instance reports the reopen and (the probe) ends.
    ASSERT_TRUE(first.waitForFinished(20000));
    EXPECT_EQ(first.readAllStandardOutput().trimmed(), "reopened");
    EXPECT_EQ(first.exitCode(), 0);

    // With the first gone, the next launch is the instance again.
    QProcess third;
    third.start(probe(), {folder, "--exit"});
    ASSERT_TRUE(third.waitForFinished(20000));
    EXPECT_EQ(third.readAllStandardOutput().trimmed(), "primary");
}

TEST(SingleInstance, SilentConnectionsDoNotHoldUpALaunch) {
    FirstInstance instance;
    QString folder = instance.folder;
    QProcess& first = instance.process;

    // Connections that never say a word, as many as the instance takes.
    std::string socket = (instance.dir.path() / "run" / "instance.sock").string();
    std::vector<int> silent;
    // Non-blocking connections to the instance socket are kept open without a byte sent. At most
    // 1000 are kept over at most 20000 attempts, and failed connects are closed and tried again.
    for (int attempt = 0; attempt < 20000 && silent.size() < 1000; ++attempt) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The copy includes the terminating NUL of the socket path.
        std::memcpy(address.sun_path, socket.c_str(), socket.size() + 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            silent.push_back(fd);
        } else {
            ::close(fd);
        }
    }
    // More than 100 silent connections must exist for the launch below to prove anything.
    EXPECT_GT(silent.size(), 100u);

    // Served at once, not after the silent ones' time-outs (the wait here only makes a hang fail).
    QProcess second;
    second.start(probe(), {folder});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.readAllStandardOutput().trimmed(), "secondary");
    ASSERT_TRUE(first.waitForFinished(20000));
    EXPECT_EQ(first.readAllStandardOutput().trimmed(), "reopened");
    // The silent descriptors stay open until both launches have ended, so they were pending the
    // whole time.
    for (int fd : silent) ::close(fd);
}

TEST(SingleInstance, ALaunchWhileTheInstanceQuitsBecomesTheInstance) {
    // The first instance quits: it stops answering at once and holds the lock a while longer.
    FirstInstance first({"--resign", "1500"});
    QProcess second;
    // The first probe has stopped answering but still holds the lock. This launch must end as
    // "primary", not as "secondary".
    second.start(probe(), {first.folder, "--exit"});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.readAllStandardOutput().trimmed(), "primary");
    EXPECT_TRUE(first.process.waitForFinished(20000));
}

// A folder with every permission bit set, and a folder reached through a symlink, both give
// `Role::Alone` instead of `Primary`.
TEST(SingleInstance, AFolderOthersCanReachIsRefused) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "open");
    std::filesystem::permissions(dir.path() / "open", std::filesystem::perms::all);
    SingleInstance instance(dir.path() / "open");
    EXPECT_EQ(instance.claim(), SingleInstance::Role::Alone);
    std::filesystem::create_directory_symlink(dir.path(), dir.path() / "link");
    SingleInstance linked(dir.path() / "link");
    EXPECT_EQ(linked.claim(), SingleInstance::Role::Alone);
}

TEST(SingleInstance, OnlyTheExactMessageReopens) {
    TempDir dir;
    SingleInstance instance(dir.path() / "run");
    ASSERT_EQ(instance.claim(), SingleInstance::Role::Primary);
    QSignalSpy reopened(&instance, &SingleInstance::reopenRequested);
    std::string socket = (dir.path() / "run" / "instance.sock").string();
    // None of these four is exactly "reopen\n". One lacks the newline, one differs in case, one
    // repeats the message, and one is another word. Each goes on its own connection and must not
    // emit `reopenRequested`.
    for (std::string text : {"reopen", "REOPEN\n", "reopen\nreopen\n", "quit\n"}) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socket.c_str(), socket.size() + 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
        ::close(fd);
        // Up to 700 ms of events let the instance read and drop each message before the next one
        // is sent.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 700);
    }
    {  // The exact message does reopen; the launch waits for the answer this thread's events give.
        // The claim runs on another thread, and the future is polled with a zero wait, so this
        // thread stays free to run the events that answer it.
        auto second = std::async(std::launch::async, [&] { return SingleInstance(dir.path() / "run").claim(); });
        ASSERT_TRUE(spinUntil([&] { return second.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        EXPECT_EQ(second.get(), SingleInstance::Role::Secondary);
        EXPECT_EQ(reopened.count(), 1);
    }
    // One more pass of events checks that the single reopen is not reported twice.
    QCoreApplication::processEvents();
    EXPECT_EQ(reopened.count(), 1);
}

// Components compare as numbers, so 10 > 9. A missing component counts as 0, so "1.2" equals
// "1.2.0". A feed is refused for a non-numeric version, a non-https URL or a JSON value that is
// not an object.
TEST(UpdateCheck, VersionComparison) {
    EXPECT_GT(UpdateCheck::compareVersions("1.2.10", "1.2.9"), 0);
    EXPECT_EQ(UpdateCheck::compareVersions("1.2", "1.2.0"), 0);
    EXPECT_LT(UpdateCheck::compareVersions("0.9", "1.0"), 0);
    EXPECT_FALSE(UpdateCheck::parseFeed(R"({"version": "1.x", "url": "https://example.org/r"})"));
    EXPECT_FALSE(UpdateCheck::parseFeed(R"({"version": "1.2", "url": "http://example.org/r"})"));
    EXPECT_FALSE(UpdateCheck::parseFeed(R"(["1.2"])"));
    EXPECT_TRUE(UpdateCheck::parseFeed(R"({"version": "1.2", "url": "https://example.org/r"})"));
}

// With no URL or a plain `http` URL, the check is not configured. `check()` then reports `Failed`
// before returning, without any event loop running.
TEST(UpdateCheck, UnconfiguredOrPlainHTTPFeedIsNotUsed) {
    EXPECT_FALSE(UpdateCheck(QUrl(), "0.1.0").configured());
    UpdateCheck plain(QUrl("http://127.0.0.1:1/feed.json"), "0.1.0");
    EXPECT_FALSE(plain.configured());
    EXPECT_EQ(plain.menuTitle().toStdString(), "Check for Updates (no update feed configured)");
    QSignalSpy done(&plain, &UpdateCheck::finished);
    plain.check();
    ASSERT_EQ(done.count(), 1);
    EXPECT_EQ(done[0][0].value<UpdateCheck::Outcome>(), UpdateCheck::Outcome::Failed);
}

// A loopback HTTPS server (python) with a certificate of its own, serving feed files.
struct FeedServer {
    TempDir dir;
    QProcess process;
    int port = 0;
    // The server's self-signed certificate is handed to each check that is meant to trust the
    // server.
    QList<QSslCertificate> certificate;

    FeedServer() {
        auto cert = dir.path() / "cert.pem";
        auto key = dir.path() / "key.pem";
        std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                              "-addext subjectAltName=IP:127.0.0.1 -keyout '" + key.string() + "' -out '" +
                              cert.string() + "' 2>/dev/null";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl failed");
        certificate = QSslCertificate::fromPath(QString::fromStdString(cert.string()));
        // The script serves the temporary folder on a port the system picks and prints that port,
        // flushed, as its first line for the constructor to read.
        std::string script =
            "import http.server, ssl, sys, os\n"
            "os.chdir(sys.argv[1])\n"
            "class H(http.server.SimpleHTTPRequestHandler):\n"
            "    def log_message(self, *a): pass\n"
            "s = http.server.HTTPServer(('127.0.0.1', 0), H)\n"
            "c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER); c.load_cert_chain(sys.argv[2], sys.argv[3])\n"
            "s.socket = c.wrap_socket(s.socket, server_side=True)\n"
            "print(s.server_address[1], flush=True)\n"
            "s.serve_forever()\n";
        process.start("python3", {"-c", QString::fromStdString(script), QString::fromStdString(dir.path().string()),
                                  QString::fromStdString(cert.string()), QString::fromStdString(key.string())});
        if (!process.waitForReadyRead(20000)) throw std::runtime_error("feed server did not start");
        port = process.readLine().trimmed().toInt();
    }
    // The server is killed and awaited, so its port no longer listens once the destructor returns.
    // `UnreachableFeed` depends on this.
    ~FeedServer() {
        process.kill();
        process.waitForFinished();
    }
    void write(const std::string& name, const std::string& body) { std::ofstream(dir.path() / name) << body; }
    QUrl url(const std::string& name) const {
        return QUrl(QStringLiteral("https://127.0.0.1:%1/%2").arg(port).arg(QString::fromStdString(name)));
    }
};

struct CheckResult {
    UpdateCheck::Outcome outcome;
    std::string message;
    QUrl page;
};

// Each `finished` carries the outcome, the message and the release page. Without exactly one
// answer, the result is `Failed` with "no answer" instead of an index into an empty spy.
CheckResult runCheck(UpdateCheck& check) {
    QSignalSpy done(&check, &UpdateCheck::finished);
    check.check();
    EXPECT_TRUE(spinUntil([&] { return done.count() == 1; }));
    if (done.count() != 1) return {UpdateCheck::Outcome::Failed, "no answer", {}};
    return {done[0][0].value<UpdateCheck::Outcome>(), done[0][1].toString().toStdString(), done[0][2].toUrl()};
}

TEST(UpdateCheck, LoopbackFeed) {
    FeedServer server;
    server.write("newer.json", R"({"version": "0.2.0", "url": "https://example.org/releases/0.2.0"})");
    server.write("same.json", R"({"version": "0.1.0", "url": "https://example.org/releases/0.1.0"})");
    server.write("malformed.json", R"({"version": 2})");
    struct Case {
        std::string file;
        UpdateCheck::Outcome outcome;
        std::string message;
    };
    // Against running version 0.1.0, a feed version of 0.2.0 is newer, 0.1.0 is up to date, and a
    // numeric version makes the feed unreadable.
    const Case cases[] = {
        {"newer.json", UpdateCheck::Outcome::NewerAvailable, "Relayden 0.2.0 is available."},
        {"same.json", UpdateCheck::Outcome::UpToDate, "Relayden 0.1.0 is the newest version."},
        {"malformed.json", UpdateCheck::Outcome::Failed, "Could not check for updates: the update feed could not be read."},
    };
    for (const auto& c : cases) {
        UpdateCheck check(server.url(c.file), "0.1.0");
        check.addTrustedCertificates(server.certificate);
        auto result = runCheck(check);
        EXPECT_EQ(result.outcome, c.outcome) << c.file;
        EXPECT_EQ(result.message, c.message) << c.file;
        if (c.outcome == UpdateCheck::Outcome::NewerAvailable) {
            EXPECT_EQ(result.page, QUrl("https://example.org/releases/0.2.0"));
        }
    }
    {  // Without our certificate the server is not trusted.
        UpdateCheck check(server.url("newer.json"), "0.1.0");
        auto result = runCheck(check);
        EXPECT_EQ(result.outcome, UpdateCheck::Outcome::Failed);
        // `rfind` at position 0 checks only the message's prefix, since the TLS error wording that
        // follows it is not fixed here.
        EXPECT_EQ(result.message.rfind("Could not check for updates: ", 0), 0u) << result.message;
    }
}

TEST(UpdateCheck, UnreachableFeed) {
    int port;
    {
        FeedServer server;
        // The port comes from a server already gone by the time of the check, so a refused
        // connection is expected.
        port = server.port;
    }
    UpdateCheck check(QUrl(QStringLiteral("https://127.0.0.1:%1/feed.json").arg(port)), "0.1.0");
    auto result = runCheck(check);
    EXPECT_EQ(result.outcome, UpdateCheck::Outcome::Failed);
    EXPECT_EQ(result.message, "Could not check for updates: Connection refused");
}

}  // namespace
}  // namespace relayden::testing
