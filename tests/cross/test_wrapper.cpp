// The programs as the tests start them (builtProgram()): natively the binary itself, in
// a cross build (or with MX_TARGET_PROGRAMS) the generated wrapper that runs the armhf
// binary under the emulator. Either way the process started is the program: it sees
// the name it was started under, and signalling its pid ends it with nothing left over.
#include "sandbox.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <gtest/gtest.h>
#include <csignal>

namespace {

// The command lines of every process on the machine that mention `text`.
QStringList processesMentioning(const QByteArray &text)
{
    QStringList found;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs);
    for (const QString &pid : pids) {
        QFile f(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        QByteArray cmdline = f.readAll();
        if (cmdline.contains(text))
            found << pid + QLatin1Char(' ') + QString::fromLocal8Bit(cmdline.replace('\0', ' '));
    }
    return found;
}

} // namespace

TEST(BuiltProgram, RunsUnderItsLinkNameAndEndsByPid)
{
    Sandbox sandbox;
    sandbox.copyConfigFrom(QStringLiteral(MX_SOURCE_DIR "/examples/gateway"));
    QTcpServer centre;
    ASSERT_TRUE(centre.listen(QHostAddress::LocalHost, 0));
    quint16 monitor = Sandbox::freePort();
    while (monitor <= 5002 || monitor == centre.serverPort())
        monitor = Sandbox::freePort();
    QFile example(sandbox.configDir() + QStringLiteral("/gateway.xml"));
    ASSERT_TRUE(example.open(QIODevice::ReadOnly));
    QString link = QString::fromUtf8(example.readAll());
    example.close();
    link.replace(QStringLiteral("<gateway>"), QStringLiteral("<gwlink>"));
    link.replace(QStringLiteral("</gateway>"), QStringLiteral("</gwlink>"));
    link.replace(QRegularExpression(QStringLiteral("<(iPort2?)>[^<]*</")), QStringLiteral("<\\1>%1</").arg(centre.serverPort()));
    link.replace(QRegularExpression(QStringLiteral("<rmtPort>[^<]*</")), QStringLiteral("<rmtPort>%1</").arg(monitor - 5002));
    sandbox.writeConfig(QStringLiteral("gwlink.xml"), link.toUtf8());

    // A link named after the configuration, pointing at what builtProgram() gives.
    const QString path = sandbox.root() + QStringLiteral("/gwlink");
    ASSERT_TRUE(QFile::link(builtProgram(QStringLiteral("gateway/gateway")), path));

    QProcess gateway;
    gateway.setProcessChannelMode(QProcess::MergedChannels);
    gateway.start(path, {});
    ASSERT_TRUE(gateway.waitForStarted(10000));
    bool called = false;
    for (int i = 0; i < 300 && !called && gateway.state() == QProcess::Running; ++i)
        called = centre.waitForNewConnection(100);
    ASSERT_TRUE(called) << gateway.readAll().constData();

    // The configuration chosen by the link's name, and one process for the program:
    // the pid QProcess knows is the one running it (wrappers replace themselves).
    EXPECT_TRUE(sandbox.readLog().contains("[g_domparser]parser " + sandbox.configDir().toUtf8() + "/gwlink.xml ok."))
        << sandbox.readLog().constData();
    const QStringList running = processesMentioning(path.toLocal8Bit());
    ASSERT_EQ(running.size(), 1) << running.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(running.first().startsWith(QString::number(gateway.processId()) + QLatin1Char(' ')))
        << running.first().toStdString();

    // SIGTERM to that pid, as a service manager stops it, ends it completely.
    ASSERT_EQ(::kill(static_cast<pid_t>(gateway.processId()), SIGTERM), 0);
    EXPECT_TRUE(gateway.waitForFinished(10000));
    EXPECT_EQ(processesMentioning(path.toLocal8Bit()), QStringList());
}
