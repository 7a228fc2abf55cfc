// The real gateway started under a chosen name: it must read the configuration of that
// name, wait its start-up ticks and then try the data centre.
#include "configtest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

const QString kConnectPrefix = QStringLiteral("[g_main]connect to server, ip = ");

// A configuration whose link file is named after `program`: start-up wait of one tick,
// a data centre on a port where nothing listens, a free monitor port.
quint16 prepareConfig(const Sandbox &sandbox, const QString &program)
{
    sandbox.copyConfigFrom(fixtureDir(QStringLiteral("startup")));
    const quint16 centrePort = Sandbox::freePort();
    quint16 monitorPort = Sandbox::freePort();
    while (monitorPort <= 5002 || monitorPort == centrePort)
        monitorPort = Sandbox::freePort();
    const QByteArray root = program.toUtf8();
    sandbox.writeConfig(program + QStringLiteral(".xml"),
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + ">\n"
                        "  <ipAddress>127.0.0.1</ipAddress>\n"
                        "  <iPort>" + QByteArray::number(centrePort) + "</iPort>\n"
                        "  <stateVar>1</stateVar>\n"
                        "  <rmtPort>" + QByteArray::number(monitorPort - 5002) + "</rmtPort>\n"
                        "</" + root + ">\n");
    return centrePort;
}

// A link named `program` to the built gateway, in the sandbox's bin directory.
QString linkGateway(const Sandbox &sandbox, const QString &program)
{
    const QString bin = sandbox.root() + QStringLiteral("/bin");
    QDir().mkpath(bin);
    const QString link = bin + QLatin1Char('/') + program;
    EXPECT_TRUE(QFile::link(builtProgram(QStringLiteral("gateway/gateway")), link));
    return link;
}

// Waits until the log holds the connection attempt, or the process ends, or 10 s pass.
QStringList waitForConnectLine(const Sandbox &sandbox, QProcess &gateway)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000) {
        const QStringList texts = logTexts(sandbox);
        for (const QString &t : texts)
            if (t.startsWith(kConnectPrefix))
                return texts;
        // Doubles as the poll interval; true means the gateway ended on its own.
        if (gateway.waitForFinished(100)) {
            ADD_FAILURE() << "the gateway ended: " << gateway.readAll().constData();
            break;
        }
    }
    return logTexts(sandbox);
}

void stop(QProcess &gateway)
{
    if (gateway.state() != QProcess::NotRunning) {
        gateway.kill();
        gateway.waitForFinished(5000);
    }
}

// The configuration block: the start line, one line per file, the relate groups.
QStringList expectedParserLines(const Sandbox &sandbox, const QString &program)
{
    const QString dir = sandbox.configDir();
    return {QStringLiteral("[g_main]init xml file start."),
            QStringLiteral("[g_domparser]parser %1/%2.xml ok.").arg(dir, program),
            QStringLiteral("[g_domparser]parser %1/LinkList.xml xml ok.").arg(dir),
            QStringLiteral("[g_domparser]parser %1/XMLConfig.xml ok.").arg(dir),
            QStringLiteral("[g_domparser]parser %1/AlmList.xml ok.").arg(dir),
            QStringLiteral("[g_domparser]parser %1/DBList.xml ok.").arg(dir),
            QStringLiteral("[g_domparser]parser %1/VarList.xml ok.").arg(dir),
            QStringLiteral("[g_domparser]merage relate varlist to group ok.")};
}

} // namespace

TEST(Startup, ReadsItsConfigurationThenConnectsAfterTheWait)
{
    Sandbox sandbox;
    const QString program = QStringLiteral("gw1");
    const quint16 centrePort = prepareConfig(sandbox, program);
    QProcess gateway;
    gateway.setProcessChannelMode(QProcess::MergedChannels);
    gateway.start(linkGateway(sandbox, program), {});
    ASSERT_TRUE(gateway.waitForStarted(5000));
    const QStringList texts = waitForConnectLine(sandbox, gateway);
    const QList<LogLine> lines = readLogLines(sandbox);
    stop(gateway);

    // The configuration is read first, as one block.
    const QStringList parserLines = expectedParserLines(sandbox, program);
    ASSERT_GE(texts.size(), parserLines.size()) << texts.join('\n').toStdString();
    EXPECT_EQ(texts.mid(0, parserLines.size()), parserLines) << texts.join('\n').toStdString();

    // Then, once the wait is over, these three in this order (other start-up lines may
    // come between them).
    const QStringList startLines = {
        QStringLiteral("[g_main]init run environment for dom obj and task timer interval."),
        QStringLiteral("[g_main]set max repeat conn count = 10."),
        QStringLiteral("[g_main]connect to server, ip = 127.0.0.1, port = %1.").arg(centrePort)};
    int at = static_cast<int>(parserLines.size());
    QList<int> positions;
    for (const QString &line : startLines) {
        const int found = static_cast<int>(texts.indexOf(line, at));
        EXPECT_GE(found, at) << "missing or out of order: " << line.toStdString() << "\n"
                             << texts.join('\n').toStdString();
        if (found < 0)
            return;
        positions.append(found);
        at = found + 1;
    }

    // stateVar 1: one cleaning tick, start-up on the second one, about 2 s after launch.
    const qint64 waited = lines[0].time.msecsTo(lines[positions[0]].time);
    EXPECT_GE(waited, 1800) << waited;
    EXPECT_LT(waited, 8000) << waited;
}

TEST(Startup, NameWithoutSlashIsTheWholeName)
{
    Sandbox sandbox;
    const QString program = QStringLiteral("gw2");
    const quint16 centrePort = prepareConfig(sandbox, program);
    const QString link = linkGateway(sandbox, program);

    // Started through PATH, the program sees argv[0] exactly as typed: "gw2". The shell
    // replaces itself, so the process is the gateway.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), QFileInfo(link).path() + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    QProcess gateway;
    gateway.setProcessChannelMode(QProcess::MergedChannels);
    gateway.setProcessEnvironment(env);
    gateway.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec gw2")});
    ASSERT_TRUE(gateway.waitForStarted(5000));
    const QStringList texts = waitForConnectLine(sandbox, gateway);
    stop(gateway);

    const QStringList parserLines = expectedParserLines(sandbox, program);
    ASSERT_GE(texts.size(), parserLines.size()) << texts.join('\n').toStdString();
    EXPECT_EQ(texts.mid(0, parserLines.size()), parserLines) << texts.join('\n').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("[g_main]connect to server, ip = 127.0.0.1, port = %1.").arg(centrePort)))
        << texts.join('\n').toStdString();
}
