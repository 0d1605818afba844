#include "SingleInstance.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(SingleInstance, ASecondCopyAsksTheFirstToRaise)
{
    QTemporaryDir dir;
    const QString address = dir.filePath(QStringLiteral("TformAgendaMain10-test"));
    SingleInstance first(address);
    SingleInstance second(address);
    ASSERT_TRUE(first.becomeFirst());
    EXPECT_FALSE(second.becomeFirst());

    int raised = 0;
    QObject::connect(&first, &SingleInstance::raiseRequested, [&raised] { ++raised; });
    EXPECT_TRUE(second.askFirstToRaise());
    EXPECT_TRUE(QTest::qWaitFor([&raised] { return raised == 1; }));
}

TEST(SingleInstance, NobodyToAskMeansNoRaise)
{
    QTemporaryDir dir;
    SingleInstance alone(dir.filePath(QStringLiteral("TformAgendaMain10-test")));
    EXPECT_FALSE(alone.askFirstToRaise(std::chrono::milliseconds(300)));
}

TEST(SingleInstance, TheAddressNamesClassUserAndDisplay)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray saved[] = { qgetenv("XDG_RUNTIME_DIR"), qgetenv("WAYLAND_DISPLAY"), qgetenv("DISPLAY") };
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    qunsetenv("WAYLAND_DISPLAY");
    qputenv("DISPLAY", ":1");
    const auto onX = SingleInstance::sessionAddress(QStringLiteral("TformAgendaMain10"));
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    const auto onWayland = SingleInstance::sessionAddress(QStringLiteral("TformAgendaMain10"));
    qputenv("XDG_RUNTIME_DIR", saved[0]);
    qputenv("WAYLAND_DISPLAY", saved[1]);
    qputenv("DISPLAY", saved[2]);

    const QString prefix = runtime.path() + QStringLiteral("/TformAgendaMain10-%1-").arg(::getuid());
    EXPECT_EQ(onX, prefix + "_1");
    EXPECT_EQ(onWayland, prefix + "wayland-0");
}

} // namespace
