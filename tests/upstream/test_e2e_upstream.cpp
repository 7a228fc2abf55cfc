// End to end: the real gateway against the data-centre simulator on loopback. Start-up,
// connection, login refused and then accepted, heartbeat started, the monitor's copy
// of what the centre sent, frames split and behind junk, and the centre closing.
#include "dcframe.h"
#include "monitor.h"
#include "sandbox.h"
#include "upstream_support.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <iostream>

using namespace upstream_test;

namespace {

// A program of ours run for the test, its standard output collected line by line.
class Running
{
public:
    explicit Running(const QString &program, const QStringList &args = {})
    {
        QObject::connect(&proc, &QProcess::readyReadStandardOutput, [this]() {
            partial += proc.readAllStandardOutput();
            int nl;
            while ((nl = static_cast<int>(partial.indexOf('\n'))) >= 0) {
                lines << QString::fromUtf8(partial.left(nl));
                partial.remove(0, nl + 1);
            }
        });
        proc.setProcessChannelMode(QProcess::SeparateChannels);
        proc.start(program, args);
        proc.waitForStarted(5000);
    }
    ~Running()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(5000);
        }
    }
    // Waits for a line matching re after line index `from`; returns its index or -1.
    int waitLine(const QString &pattern, int ms, int from = 0, QRegularExpressionMatch *match = nullptr)
    {
        const QRegularExpression re(pattern);
        int found = -1;
        waitFor(
            [&]() {
                for (int i = from; i < lines.size(); ++i) {
                    const QRegularExpressionMatch m = re.match(lines[i]);
                    if (m.hasMatch()) {
                        found = i;
                        if (match)
                            *match = m;
                        return true;
                    }
                }
                return false;
            },
            ms);
        return found;
    }
    void send(const QString &command) { proc.write(command.toUtf8() + '\n'); }

    QProcess proc;
    QStringList lines;

private:
    QByteArray partial;
};

// On failure, shows what the simulator saw and what the gateway logged.
struct Diagnostics
{
    const Sandbox &box;
    const Running &sim;
    ~Diagnostics()
    {
        if (!::testing::Test::HasFailure())
            return;
        std::cerr << "---- dcsim output\n" << sim.lines.join(QLatin1Char('\n')).toStdString() << "\n---- gateway log\n"
                  << box.readLog().toStdString() << "----\n";
    }
};

int waitLog(const Sandbox &box, const QByteArray &text, int count, int ms)
{
    waitFor([&]() { return countLines(box.readLog(), text) >= count; }, ms);
    return countLines(box.readLog(), text);
}

} // namespace

TEST(EndToEnd, LoginHeartbeatMonitorAndClose)
{
    MX_SKIP_IF_NO_FORK();
    Sandbox box;
    qunsetenv("MX_CLOCK_CMD"); // with MX_ROOT set the clock commands are only logged

    Running sim(builtProgram(QStringLiteral("tools/dcsim/dcsim")), {QStringLiteral("--refuse"), QStringLiteral("1")});
    QRegularExpressionMatch m;
    ASSERT_GE(sim.waitLine(QStringLiteral("^LISTEN 127\\.0\\.0\\.1:(\\d+)$"), 5000, 0, &m), 0);
    Diagnostics diagnostics{box, sim};
    const int centrePort = m.captured(1).toInt();
    const quint16 monitorPort = Sandbox::freePort();

    box.writeConfig(QStringLiteral("gateway.xml"),
                    QStringLiteral("<?xml version=\"1.0\"?>\n<gateway><ipAddress>127.0.0.1</ipAddress>"
                                   "<iPort>%1</iPort><stateVar>1</stateVar><ctlVar>0</ctlVar>"
                                   "<rmtPort>%2</rmtPort></gateway>\n")
                        .arg(centrePort)
                        .arg(monitorPort - 5002)
                        .toUtf8());
    box.writeConfig(QStringLiteral("XMLConfig.xml"),
                    "<?xml version=\"1.0\"?>\n<XMLConf><buildingid>1234</buildingid><gatewayid>7</gatewayid>"
                    "<cyctime>15</cyctime></XMLConf>\n");
    Running gateway(builtProgram(QStringLiteral("gateway/gateway")));
    ASSERT_EQ(gateway.proc.state(), QProcess::Running);

    // Start-up wait of one tick, then the monitor, the connection and the login timer.
    ASSERT_GE(sim.waitLine(QStringLiteral("^CONNECT 127\\.0\\.0\\.1:"), 8000), 0);
    QTcpSocket tool;
    tool.connectToHost(QHostAddress::LocalHost, monitorPort);
    ASSERT_TRUE(tool.waitForConnected(10000));
    EXPECT_EQ(waitLog(box, "[g_main]connect to server finish, then start g_01 timer.", 1, 10000), 1);
    EXPECT_EQ(countLines(box.readLog(), QStringLiteral("[g_main]connect to server, ip = 127.0.0.1, port = %1.")
                                            .arg(centrePort)
                                            .toUtf8()),
              1);

    // The first login request 10 s after the connection, byte for byte; it is refused.
    const QString request = QStringLiteral("^RX 0x01 identify building=1234 gateway=7 hex=680100000000000012340007"
                                           "4e0016$");
    const int first = sim.waitLine(request, 15000);
    ASSERT_GE(first, 0);
    ASSERT_GE(sim.waitLine(QStringLiteral("^TX 0x01 identify building=1234 gateway=7 result=0 "), 10000, first), 0);
    EXPECT_EQ(waitLog(box, "[g_01]recv identify respon 0.", 1, 10000), 1);

    // The gateway keeps asking; the second request is accepted and the heartbeat starts.
    const int second = sim.waitLine(request, 15000, first + 1);
    ASSERT_GT(second, first);
    ASSERT_GE(sim.waitLine(QStringLiteral("^TX 0x01 identify building=1234 gateway=7 result=1 "), 10000, second), 0);
    EXPECT_EQ(waitLog(box, "[g_02]start timer, interval = 120000ms.", 1, 10000), 1);
    const QByteArray log = box.readLog();
    EXPECT_EQ(countLines(log, "[g_01]recv identify respon 1, then stop timer."), 1);
    EXPECT_EQ(countLines(log, "[g_main]set task timer state = 1."), 1);
    EXPECT_EQ(countLines(log, "[g_01]report identify msg ok, len = 15."), 2);

    // An acceptance behind junk and split in pieces of 3 bytes still arrives.
    const QByteArray accept = dcframe::identifyAnswer(1234, 7, 1);
    sim.send(QStringLiteral("raw 0102036800"));
    sim.send(QStringLiteral("split 3 20 %1").arg(dcframe::hex(accept)));
    EXPECT_EQ(waitLog(box, "[g_01]recv identify respon 1, then stop timer.", 2, 10000), 2);

    // The monitor carried every byte the centre sent, as type-2 records, in order.
    // The simulator's TX lines reach this process through a pipe and may trail the
    // gateway's log: wait for all of them.
    const QByteArray expectedSent = dcframe::identifyAnswer(1234, 7, 0) + dcframe::identifyAnswer(1234, 7, 1)
                                    + QByteArray::fromHex("0102036800") + accept;
    QByteArray sent;
    waitFor(
        [&]() {
            sent.clear();
            for (const QString &line : sim.lines) {
                QRegularExpressionMatch hexMatch =
                    QRegularExpression(QStringLiteral("^TX.* hex=([0-9a-f]+)$")).match(line);
                if (hexMatch.hasMatch())
                    sent += QByteArray::fromHex(hexMatch.captured(1).toLatin1());
            }
            return sent == expectedSent;
        },
        10000);
    ASSERT_EQ(sent, expectedSent);
    QByteArray watched;
    waitFor(
        [&]() {
            while (tool.bytesAvailable() >= Buf::RecordSize) {
                const QByteArray wire = tool.read(Buf::RecordSize);
                Buf rec;
                EXPECT_TRUE(rec.decode(wire.constData(), static_cast<int>(wire.size())));
                EXPECT_EQ(rec.type, 2);
                watched += QByteArray(reinterpret_cast<const char *>(rec.data), rec.len);
            }
            return watched.size() >= sent.size();
        },
        10000);
    EXPECT_EQ(watched, sent);

    // The centre closes the link.
    sim.send(QStringLiteral("drop"));
    EXPECT_EQ(waitLog(box, "[g_main]connection closed by server", 1, 10000), 1);
    EXPECT_EQ(countLines(box.readLog(), "[g_main]get socket error"), 0);
    EXPECT_EQ(gateway.proc.state(), QProcess::Running);
}
