// The program as the user starts it: real processes of a copy of zorva in a
// temporary directory, on the offscreen platform, meeting in a private
// runtime directory.

#include "SessionEnvironment.h"
#include "SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>
#include <memory>

namespace {

constexpr int Patience = 30000; // ms; generous for the sanitizer builds

// Runs the event loop between checks, which also lets QProcess notice that a child has ended.
// Returns as soon as done holds, or false once Patience runs out.
template <class Predicate> bool waitFor(Predicate done)
{
    return QTest::qWaitFor(done, Patience);
}

// Gives each test its own directory with the program, a runtime directory, a home and a temporary
// directory. Copies are started with start() or startFirst() and inherit this process's
// environment, so variables have to be changed before that. The fixture owns the processes, and
// TearDown ends those still running.
class StartUp : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The program makes its book beside itself, so running a copy keeps the book inside the
        // temporary directory.
        ASSERT_TRUE(QFile::copy(QStringLiteral(ZORVA_EXECUTABLE), program()));
        ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("run")));
        // A runtime directory open to others would be passed over.
        ASSERT_TRUE(QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The children inherit these, and this process computes the same
        // address.
        SessionEnvironment::set("XDG_RUNTIME_DIR", runtime());
        SessionEnvironment::set("HOME", dir_.filePath(QStringLiteral("home")));
        SessionEnvironment::set("TMPDIR", dir_.filePath(QStringLiteral("tmp")));
        SessionEnvironment::unset("XDG_CACHE_HOME");
        ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("home")));
        ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("tmp")));
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    void TearDown() override
    {
        // Tests may end early on a failed assertion or leave copies running on purpose. Each is
        // waited for before its QProcess and the directory go away.
        for (auto& copy : copies_) {
            if (copy->state() != QProcess::NotRunning) {
                copy->kill();
                copy->waitForFinished(Patience);
            }
        }
    }

    QString program() const { return dir_.filePath(QStringLiteral("zorva")); }

public:
    QString runtime() const { return dir_.filePath(QStringLiteral("run")); }
    QString path(const char* name) const { return dir_.filePath(QLatin1String(name)); }

protected:
    // Dereferences without a check, so call it only while the environment offers a usable place.
    QString address() const { return *SingleInstance::sessionAddress(QStringLiteral("TformAgendaMain10")); }
    bool exists(const char* name) const { return QFileInfo::exists(dir_.filePath(QLatin1String(name))); }

    // With captureErrors, what the copy writes on stderr is kept for
    // errors(); else it goes to the test's own.
    QProcess& start(bool captureErrors = false)
    {
        // Held by pointer so that the references returned here, and the keys of errors_, stay
        // valid when the vector grows.
        copies_.push_back(std::make_unique<QProcess>());
        QProcess& copy = *copies_.back();
        copy.setProgram(program());
        copy.setArguments({ QStringLiteral("an-argument-it-ignores") });
        copy.setProcessChannelMode(captureErrors ? QProcess::SeparateChannels : QProcess::ForwardedErrorChannel);
        copy.start();
        EXPECT_TRUE(copy.waitForStarted(Patience));
        return copy;
    }

    // Starts a copy and waits until it is the session's copy, listening.
    QProcess& startFirst(bool captureErrors = false)
    {
        QProcess& copy = start(captureErrors);
        // The socket file is the sign of readiness, so this works only if no earlier copy left one
        // behind.
        const QString socket = address() + QStringLiteral(".socket");
        EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(socket); }));
        return copy;
    }

    static void expectEndedWithZero(QProcess& copy)
    {
        // waitForFinished returns false for a process that has already ended, which would look
        // like a failure.
        if (copy.state() != QProcess::NotRunning) {
            ASSERT_TRUE(copy.waitForFinished(Patience));
        }
        EXPECT_EQ(copy.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(copy.exitCode(), 0);
    }

    static void expectRunning(QProcess& copy) { EXPECT_EQ(copy.state(), QProcess::Running); }

    // What a copy started with captureErrors has written on stderr so far.
    QString errors(QProcess& copy)
    {
        QString& said = errors_[&copy];
        // Reading drains the pipe, so the pieces are collected per copy. Otherwise a later check
        // would miss what an earlier one had read.
        said += QString::fromLocal8Bit(copy.readAllStandardError());
        return said;
    }
    // What the program itself says there (Qt's own notes aside).
    QString warnings(QProcess& copy)
    {
        const QStringList lines = errors(copy).split(u'\n');
        return lines.filter(QRegularExpression(QStringLiteral("^zorva: "))).join(u'\n');
    }
    bool waitToSay(QProcess& copy, const QString& text)
    {
        return waitFor([&] { return errors(copy).contains(text); });
    }

private:
    SessionEnvironment environment_;
    QTemporaryDir dir_;
    std::vector<std::unique_ptr<QProcess>> copies_;
    std::map<QProcess*, QString> errors_;
};

TEST_F(StartUp, MakesTheBookBesideTheProgramAndEndsWithZeroWhenAskedToStop)
{
    QProcess& copy = startFirst();
    EXPECT_TRUE(waitFor([&] { return exists("ZORVA.MDF") && exists("ZORVA.MDI") && exists("ZORVA.MEI"); }));
    // Sends SIGTERM, which the program has to turn into an ordinary exit: dying from the signal
    // would not count as NormalExit.
    copy.terminate();
    expectEndedWithZero(copy);
    EXPECT_FALSE(QFileInfo::exists(address() + QStringLiteral(".lock")));
}

TEST_F(StartUp, ASecondStartEndsAndLeavesTheFirstRunning)
{
    QProcess& first = startFirst();
    QProcess& second = start();
    expectEndedWithZero(second);
    expectRunning(first);
    first.terminate();
    expectEndedWithZero(first);
}

TEST_F(StartUp, ASecondStartAsksTheRunningCopyToRaiseAndMakesNoWindow)
{
    // This test plays the running copy.
    SingleInstance running(address());
    ASSERT_EQ(running.claim(), SingleInstance::Claim::First);
    bool raised = false;
    QObject::connect(&running, &SingleInstance::raiseRequested, [&raised] { raised = true; });

    QProcess& second = start();
    expectEndedWithZero(second);
    // Waiting for the child to finish does not run this process's event loop, so the request may
    // still lie in the socket until this wait takes it up.
    EXPECT_TRUE(waitFor([&raised] { return raised; }));
    // No window was made: its creation would have made the book.
    EXPECT_FALSE(exists("ZORVA.MDF"));
}

TEST_F(StartUp, TwoCopiesStartedAtOnceLeaveOne)
{
    // Which copy wins depends on timing, so the race is run several times. The survivor is stopped
    // each time to leave the address free for the next round.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        QProcess& a = start();
        QProcess& b = start();
        ASSERT_TRUE(waitFor([&] { return a.state() == QProcess::NotRunning || b.state() == QProcess::NotRunning; }));
        // Either copy may lose, so the roles are assigned only after one has ended.
        QProcess& ended = a.state() == QProcess::NotRunning ? a : b;
        QProcess& survivor = &ended == &a ? b : a;
        expectEndedWithZero(ended);
        expectRunning(survivor);
        survivor.terminate();
        expectEndedWithZero(survivor);
    }
}

TEST_F(StartUp, ACopyThatDiedDoesNotStopTheNextStart)
{
    QProcess& died = startFirst();
    // kill() gives the copy no chance to tidy up, so its lock and socket files stay behind.
    died.kill();
    ASSERT_TRUE(died.waitForFinished(Patience)); // reaped: its lock is stale

    // Uses start() rather than startFirst(), because the dead copy's socket file would pass for a
    // new one.
    QProcess& next = start();
    SingleInstance asking(address());
    // This instance only asks and never claims, so it cannot take the next copy's place. Short
    // attempts are repeated until the new copy listens.
    EXPECT_TRUE(waitFor([&] { return asking.askFirstToRaise(std::chrono::milliseconds(200)); }));
    expectRunning(next);
    next.terminate();
    expectEndedWithZero(next);
}

// Where the copies meet when the runtime directory is missing, unusable or
// too long, or when another user planted something in the way.
struct Session {
    // Becomes the end of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    const char* what;
    // Runs after SetUp and before any copy starts, and returns false if the scene could not be
    // set.
    std::function<bool(StartUp&)> prepare;
};

void PrintTo(const Session& session, std::ostream* out)
{
    *out << session.what;
}

class StartUpIn : public StartUp, public ::testing::WithParamInterface<Session> { };

TEST_P(StartUpIn, ASecondStartStillFindsTheFirst)
{
    // Changes the environment first, so that the copies and address() in this process agree on the
    // place.
    ASSERT_TRUE(GetParam().prepare(*this));
    QProcess& first = startFirst(true);
    QProcess& second = start(true);
    expectEndedWithZero(second);
    // Falling back to another place must be silent: a warning is due only when no place is left.
    EXPECT_EQ(warnings(second), "");
    expectRunning(first);
    first.terminate();
    expectEndedWithZero(first);
    EXPECT_EQ(warnings(first), "");
}

QString temporaryPlace(StartUp& test)
{
    return test.path("tmp") + QStringLiteral("/agenda-%1").arg(::getuid());
}

INSTANTIATE_TEST_SUITE_P(Sessions, StartUpIn,
    ::testing::Values(
        Session { "PlantedOpenDirectory", "without a runtime directory, with an open one planted in the temporary one",
            [](StartUp& test) {
                SessionEnvironment::unset("XDG_RUNTIME_DIR");
                return QDir().mkpath(temporaryPlace(test))
                    && QFile::setPermissions(temporaryPlace(test), QFileDevice::Permissions(0x7777));
            } },
        Session { "PlantedLink", "without a runtime directory, with a link planted in the temporary one",
            [](StartUp& test) {
                SessionEnvironment::unset("XDG_RUNTIME_DIR");
                // The link leads to this user's own private directory, so it must be refused for
                // being a link.
                return QFile::link(test.runtime(), temporaryPlace(test));
            } },
        Session { "LongRuntimeDirectory", "with a runtime directory too long for a socket",
            [](StartUp& test) {
                // 120 characters in one part already exceed the 108 bytes that a Linux socket path
                // can take.
                const QString longRuntime = test.runtime() + u'/' + QString(120, u'r');
                SessionEnvironment::set("XDG_RUNTIME_DIR", longRuntime);
                return QDir().mkpath(longRuntime)
                    && QFile::setPermissions(longRuntime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartUp, WithoutAPrivatePlaceEachCopyRunsAloneAndSaysSo)
{
    SessionEnvironment::unset("XDG_RUNTIME_DIR");
    SessionEnvironment::set("HOME", path("nowhere"));
    // The home named above is never created and the temporary place is now a link, so neither
    // fallback is usable.
    ASSERT_TRUE(QFile::link(runtime(), path("tmp") + QStringLiteral("/agenda-%1").arg(::getuid())));

    QProcess& first = start(true);
    QProcess& second = start(true);
    // The book appears only when a window is made, so this shows that a copy went on to start.
    ASSERT_TRUE(waitFor([&] { return exists("ZORVA.MDF"); }));
    for (QProcess* copy : { &first, &second }) {
        EXPECT_TRUE(waitToSay(*copy, QStringLiteral("this copy runs without looking for another")));
        EXPECT_TRUE(warnings(*copy).contains(QStringLiteral("is not a private directory of this user")))
            << warnings(*copy).toStdString();
        // Both copies must run side by side here; the second must not end as it does when it finds
        // a first.
        expectRunning(*copy);
        copy->terminate();
        expectEndedWithZero(*copy);
    }
}

TEST_F(StartUp, ACopyThatCannotListenRunsAloneAndSaysSo)
{
    // A directory with a child stands where the socket belongs. The address itself is usable, so
    // the copies get as far as trying to listen.
    ASSERT_TRUE(QDir().mkpath(address() + QStringLiteral(".socket/in-the-way")));
    QProcess& first = start(true);
    QProcess& second = start(true);
    for (QProcess* copy : { &first, &second }) {
        EXPECT_TRUE(waitToSay(*copy, QStringLiteral("this copy runs without looking for another")));
        EXPECT_TRUE(warnings(*copy).contains(QStringLiteral("cannot listen on"))) << warnings(*copy).toStdString();
        // Both are left running for TearDown to end.
        expectRunning(*copy);
    }
}

} // namespace
