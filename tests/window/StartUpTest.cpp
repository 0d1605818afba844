// The program as the user starts it: real processes of a copy of zorva in a
// temporary directory, on the offscreen platform, meeting in a private
// runtime directory.

#include "SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace {

constexpr int Patience = 30000; // ms; generous for the sanitizer builds

template <class Predicate> bool waitFor(Predicate done)
{
    return QTest::qWaitFor(done, Patience);
}

class StartUp : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFile::copy(QStringLiteral(ZORVA_EXECUTABLE), program()));
        ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("run")));
        ASSERT_TRUE(QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        savedRuntime_ = qgetenv("XDG_RUNTIME_DIR");
        // The children inherit it, and this process computes the same address.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime()));
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    void TearDown() override
    {
        for (auto& copy : copies_) {
            if (copy->state() != QProcess::NotRunning) {
                copy->kill();
                copy->waitForFinished(Patience);
            }
        }
        qputenv("XDG_RUNTIME_DIR", savedRuntime_);
    }

    QString program() const { return dir_.filePath(QStringLiteral("zorva")); }
    QString runtime() const { return dir_.filePath(QStringLiteral("run")); }
    QString address() const { return *SingleInstance::sessionAddress(QStringLiteral("TformAgendaMain10")); }
    bool exists(const char* name) const { return QFileInfo::exists(dir_.filePath(QLatin1String(name))); }

    QProcess& start()
    {
        copies_.push_back(std::make_unique<QProcess>());
        QProcess& copy = *copies_.back();
        copy.setProgram(program());
        copy.setArguments({ QStringLiteral("an-argument-it-ignores") });
        copy.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        copy.start();
        EXPECT_TRUE(copy.waitForStarted(Patience));
        return copy;
    }

    // Starts a copy and waits until it is the session's copy, listening.
    QProcess& startFirst()
    {
        QProcess& copy = start();
        const QString socket = address() + QStringLiteral(".socket");
        EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(socket); }));
        return copy;
    }

    static void expectEndedWithZero(QProcess& copy)
    {
        if (copy.state() != QProcess::NotRunning) {
            ASSERT_TRUE(copy.waitForFinished(Patience));
        }
        EXPECT_EQ(copy.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(copy.exitCode(), 0);
    }

    static void expectRunning(QProcess& copy) { EXPECT_EQ(copy.state(), QProcess::Running); }

private:
    QTemporaryDir dir_;
    QByteArray savedRuntime_;
    std::vector<std::unique_ptr<QProcess>> copies_;
};

TEST_F(StartUp, MakesTheBookBesideTheProgramAndEndsWithZeroWhenAskedToStop)
{
    QProcess& copy = startFirst();
    EXPECT_TRUE(waitFor([&] { return exists("ZORVA.MDF") && exists("ZORVA.MDI") && exists("ZORVA.MEI"); }));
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
    ASSERT_TRUE(running.becomeFirst());
    bool raised = false;
    QObject::connect(&running, &SingleInstance::raiseRequested, [&raised] { raised = true; });

    QProcess& second = start();
    expectEndedWithZero(second);
    EXPECT_TRUE(waitFor([&raised] { return raised; }));
    // No window was made: its creation would have made the book.
    EXPECT_FALSE(exists("ZORVA.MDF"));
}

TEST_F(StartUp, TwoCopiesStartedAtOnceLeaveOne)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        QProcess& a = start();
        QProcess& b = start();
        ASSERT_TRUE(waitFor([&] { return a.state() == QProcess::NotRunning || b.state() == QProcess::NotRunning; }));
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
    died.kill();
    ASSERT_TRUE(died.waitForFinished(Patience)); // reaped: its lock is stale

    QProcess& next = start();
    SingleInstance asking(address());
    EXPECT_TRUE(waitFor([&] { return asking.askFirstToRaise(std::chrono::milliseconds(200)); }));
    expectRunning(next);
    next.terminate();
    expectEndedWithZero(next);
}

} // namespace
