/*
 * Checks how copies of the program find each other: one claims an address, and a later one learns
 * that another runs and asks it to raise. The first tests give SingleInstance an address of their
 * own; the SessionPlace tests let sessionAddress derive one from environment variables and
 * directories. A runtime directory is preferred, then the user's cache, and a place that is open
 * to others, a link or another user's is refused. SessionEnvironment puts the variables back after
 * each test that changes them.
 */
#include "SingleInstance.h"
#include "SessionEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Serves as both user and group id of "another user". Switching to it or giving files to it needs
// root.
constexpr uid_t Nobody = 65534;

// mkpath accepts a directory that already exists, and the permissions are set afterwards because
// the umask shapes those of a new one. The result is mode 0700.
bool makePrivate(const QString& path)
{
    return QDir().mkpath(path) && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// lstat looks at a link itself, not at its target. The result includes the file type bits, so
// callers mask it; a path that cannot be read gives 0.
mode_t modeOf(const QString& path)
{
    struct stat info { };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode : 0;
}

TEST(SingleInstance, ASecondCopyAsksTheFirstToRaise)
{
    QTemporaryDir dir;
    const QString address = dir.filePath(QStringLiteral("TformAgendaMain10-test"));
    SingleInstance first(address);
    SingleInstance second(address);
    ASSERT_EQ(first.claim(), SingleInstance::Claim::First);
    EXPECT_EQ(second.claim(), SingleInstance::Claim::AnotherRuns);

    int raised = 0;
    QObject::connect(&first, &SingleInstance::raiseRequested, [&raised] { ++raised; });
    EXPECT_TRUE(second.askFirstToRaise());
    // Both ends live in this thread, so the wait has to run the event loop for the request to be
    // taken in. Exactly one raise is expected.
    EXPECT_TRUE(QTest::qWaitFor([&raised] { return raised == 1; }));
}

TEST(SingleInstance, NobodyToAskMeansNoRaise)
{
    QTemporaryDir dir;
    SingleInstance alone(dir.filePath(QStringLiteral("TformAgendaMain10-test")));
    EXPECT_FALSE(alone.askFirstToRaise(std::chrono::milliseconds(300)));
}

TEST(SingleInstance, ACopyThatCannotListenSaysSoAndHoldsNoLock)
{
    QTemporaryDir dir;
    const QString address = dir.filePath(QStringLiteral("TformAgendaMain10-test"));
    SingleInstance first(address);
    // Creates a directory with a child where the socket belongs. Being non-empty, it can be
    // neither bound over nor removed as a leftover socket file.
    ASSERT_TRUE(QDir().mkpath(first.socketPath() + QStringLiteral("/in-the-way")));
    EXPECT_EQ(first.claim(), SingleInstance::Claim::Failed);
    EXPECT_TRUE(first.errorString().contains(first.socketPath())) << first.errorString().toStdString();
    SingleInstance next(address);
    EXPECT_EQ(next.claim(), SingleInstance::Claim::Failed); // not AnotherRuns: no lock is held
}

TEST(SingleInstance, OtherUsersCannotReachTheSocket)
{
    QTemporaryDir dir;
    // Open to all, so that only the socket's own mode keeps others out.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFile::ReadOther | QFile::ExeOther));
    SingleInstance first(dir.filePath(QStringLiteral("TformAgendaMain10-test")));
    ASSERT_EQ(first.claim(), SingleInstance::Claim::First);
    // Masks the group and other bits, which must all be clear. This part runs without root too.
    EXPECT_EQ(modeOf(first.socketPath()) & 077, 0u);

    if (::geteuid() != 0) {
        GTEST_SKIP() << "connecting as another user needs root";
    }
    // Encoded before the fork, so the child has only a copy and system calls left to do.
    const QByteArray path = QFile::encodeName(first.socketPath());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on each path, so it never runs the parent's destructors or
    // the remaining tests. Its exit code carries the result back.
    if (child == 0) {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // The structure was zeroed, so the copied path ends in a null byte as long as it is
        // shorter than sun_path.
        std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // The group goes first: once the user id has changed, the process may no longer change its
        // group.
        if (::setgid(Nobody) != 0 || ::setuid(Nobody) != 0 || fd < 0) {
            ::_exit(100);
        }
        const int result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::_exit(result == 0 ? 0 : errno == EACCES ? 1 : 101);
    }
    int status = 0;
    // Blocking here is harmless to the result, since the kernel completes or refuses a connection
    // to a listening socket without the parent accepting it.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "0: connected; 1: refused (EACCES); 100: could not become nobody";
}

TEST(SingleInstance, TheAddressNamesClassUserAndDisplay)
{
    QTemporaryDir runtime;
    // An address is placed in the runtime directory only when that is private to the user.
    ASSERT_TRUE(makePrivate(runtime.path()));
    SessionEnvironment environment;
    SessionEnvironment::set("XDG_RUNTIME_DIR", runtime.path());
    SessionEnvironment::unset("WAYLAND_DISPLAY");
    SessionEnvironment::set("DISPLAY", QStringLiteral(":1"));
    const auto onX = SingleInstance::sessionAddress(QStringLiteral("TformAgendaMain10"));
    // DISPLAY stays set, so the second address shows that the Wayland name wins when both exist.
    SessionEnvironment::set("WAYLAND_DISPLAY", QStringLiteral("wayland-0"));
    const auto onWayland = SingleInstance::sessionAddress(QStringLiteral("TformAgendaMain10"));

    const QString prefix = runtime.path() + QStringLiteral("/TformAgendaMain10-%1-").arg(::getuid());
    // The colon of ":1" becomes an underscore, giving a name that ends in "-_1".
    EXPECT_EQ(onX, prefix + "_1");
    EXPECT_EQ(onWayland, prefix + "wayland-0");
}

// Without a runtime directory, in a temporary home and temporary directory
// where a test may plant what another user could.
class SessionPlace : public ::testing::Test {
protected:
    // The caller's variables were already saved when environment_ was constructed, so they can be
    // overwritten freely here. Neither the cache nor the agenda directory is made: the tests plant
    // them or leave them to sessionAddress.
    void SetUp() override
    {
        SessionEnvironment::unset("XDG_RUNTIME_DIR");
        SessionEnvironment::unset("XDG_CACHE_HOME");
        SessionEnvironment::set("HOME", home());
        SessionEnvironment::set("TMPDIR", temporary());
        SessionEnvironment::set("DISPLAY", QStringLiteral(":1"));
        SessionEnvironment::unset("WAYLAND_DISPLAY");
        ASSERT_TRUE(QDir().mkpath(home()));
        ASSERT_TRUE(QDir().mkpath(temporary()));
    }

    QString home() const { return dir_.filePath(QStringLiteral("home")); }
    QString temporary() const { return dir_.filePath(QStringLiteral("tmp")); }
    QString cachePlace() const { return home() + QStringLiteral("/.cache/zorva"); }
    QString temporaryPlace() const { return temporary() + QStringLiteral("/agenda-%1").arg(::getuid()); }
    QString elsewhere() const { return dir_.filePath(QStringLiteral("elsewhere")); }

    // When no place is usable the result is empty and why, if given, receives the reasons.
    static std::optional<QString> address(QString* why = nullptr)
    {
        return SingleInstance::sessionAddress(QStringLiteral("TformAgendaMain10"), why);
    }

    // What another user could leave at path: a directory open to all, a
    // link to a directory of theirs, a directory of theirs.
    enum class Plant { OpenDirectory, Link, OthersDirectory };
    bool plant(Plant how, const QString& path)
    {
        switch (how) {
        case Plant::OpenDirectory:
            // The explicit chmod is needed because the umask would normally strip write permission
            // for others from a new directory.
            return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), 0777) == 0;
        case Plant::Link:
            // The target is a private directory of this user, so the link itself is the only
            // ground for refusal.
            return makePrivate(elsewhere()) && QDir().mkpath(QFileInfo(path).path()) && QFile::link(elsewhere(), path);
        case Plant::OthersDirectory:
            // The mode is already 0700, which leaves the owner as the only thing wrong.
            return makePrivate(path) && ::chown(QFile::encodeName(path).constData(), Nobody, Nobody) == 0;
        }
        return false;
    }

private:
    SessionEnvironment environment_;
    QTemporaryDir dir_;
};

TEST_F(SessionPlace, WithoutARuntimeDirectoryTheCopiesMeetInTheUsersCache)
{
    const QString host = QSysInfo::machineHostName();
    // In the cache the address also ends in the host name, which an address in the runtime
    // directory does not.
    EXPECT_EQ(address(), cachePlace() + QStringLiteral("/TformAgendaMain10-%1-_1-%2").arg(::getuid()).arg(host));
    // Read after address(), because that call is what creates the directory.
    EXPECT_EQ(modeOf(cachePlace()) & 0777, 0700u);

    SessionEnvironment::set("XDG_CACHE_HOME", elsewhere());
    EXPECT_TRUE(address().value_or(QString()).startsWith(elsewhere() + QStringLiteral("/zorva/")));
}

TEST_F(SessionPlace, WhatAnotherUserPlantedIsNeverUsed)
{
    const struct {
        const char* what;
        Plant how;
    } plants[] = { { "a directory open to all", Plant::OpenDirectory }, { "a link", Plant::Link },
        { "another user's directory", Plant::OthersDirectory } };
    for (const auto& each : plants) {
        SCOPED_TRACE(each.what);
        if (each.how == Plant::OthersDirectory && ::geteuid() != 0) {
            continue; // giving a directory away needs root
        }
        // Clears what the previous round left. A directory needs the recursive removal, a planted
        // link has to be removed as a file.
        QDir(cachePlace()).removeRecursively();
        QFile::remove(cachePlace());
        QDir(temporaryPlace()).removeRecursively();
        QFile::remove(temporaryPlace());

        // Planted in the temporary directory: the cache is used.
        ASSERT_TRUE(plant(each.how, temporaryPlace()));
        EXPECT_TRUE(address().value_or(QString()).startsWith(cachePlace() + u'/'));

        // Planted in both: no place, and why.
        QDir(cachePlace()).removeRecursively();
        ASSERT_TRUE(plant(each.how, cachePlace()));
        QString why;
        EXPECT_EQ(address(&why), std::nullopt);
        // The reason must name both refused places, not just the last one tried.
        EXPECT_TRUE(why.contains(cachePlace() + QStringLiteral(" is not a private directory"))) << why.toStdString();
        EXPECT_TRUE(why.contains(temporaryPlace() + QStringLiteral(" is not a private directory")))
            << why.toStdString();
    }
}

TEST_F(SessionPlace, ARuntimeDirectoryOpenToOthersIsNotUsed)
{
    const QString runtime = home() + QStringLiteral("/run");
    ASSERT_TRUE(plant(Plant::OpenDirectory, runtime));
    SessionEnvironment::set("XDG_RUNTIME_DIR", runtime);
    EXPECT_TRUE(address().value_or(QString()).startsWith(cachePlace() + u'/'));
}

TEST_F(SessionPlace, TheSocketPathAlwaysFits)
{
    // The two long parts and the slash between them make 121 characters, more than the 108 bytes
    // of sun_path on Linux even before home() is counted.
    const QString longRuntime = home() + u'/' + QString(60, u'r') + u'/' + QString(60, u'r');
    const QString shortRuntime = home() + QStringLiteral("/run");
    const struct {
        const char* what;
        QString runtime;
        QString wayland;
        QString expectedPlace;
    } cases[] = {
        { "a long display name is hashed", shortRuntime, QString(120, u'w'), shortRuntime },
        { "a runtime directory too long for a socket is passed over", longRuntime, QStringLiteral("wayland-0"),
            cachePlace() },
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        ASSERT_TRUE(makePrivate(each.runtime));
        SessionEnvironment::set("XDG_RUNTIME_DIR", each.runtime);
        SessionEnvironment::set("WAYLAND_DISPLAY", each.wayland);
        const auto found = address();
        ASSERT_TRUE(found);
        EXPECT_TRUE(found->startsWith(each.expectedPlace + u'/')) << found->toStdString();

        SingleInstance first(*found);
        SingleInstance second(*found);
        // The limit applies to encoded bytes, not to characters. The claims below then show that
        // the path really works.
        EXPECT_LE(QFile::encodeName(first.socketPath()).size(), SingleInstance::MaxSocketPath);
        ASSERT_EQ(first.claim(), SingleInstance::Claim::First) << first.errorString().toStdString();
        EXPECT_EQ(second.claim(), SingleInstance::Claim::AnotherRuns);
        EXPECT_TRUE(second.askFirstToRaise());
    }
}

} // namespace
