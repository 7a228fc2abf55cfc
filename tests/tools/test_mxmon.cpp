// The mxmon program against monitor ports: records written in pieces by the monitor
// classes both programs use, the program going away and coming back, and a real
// field driver polling a simulated meter and carrying out a control command.
#include "dcframe.h"
#include "monitor.h"
#include "ramrt.h"
#include "sandbox.h"
#include "toolstest.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <gtest/gtest.h>

using toolstest::hex;
using toolstest::Running;
using toolstest::waitFor;
using toolstest::withCrc;

namespace {

// Encodes data as one monitor record of the given type with Buf, so the stream under test is built
// by the same code that encodes records for the programs.
QByteArray record(int type, const QByteArray &data)
{
    Buf b;
    b.fill(type, reinterpret_cast<const unsigned char *>(data.constData()), static_cast<int>(data.size()));
    return b.encode();
}

// Lets the bytes written so far leave in a TCP segment of their own.
void pause(int ms)
{
    // Runs the event loop for ms milliseconds: the condition is never true, so waitFor only
    // returns on its timeout, and its false result is ignored.
    waitFor([] { return false; }, ms);
}

// A monitor port played by the test with the programs' own server class.
struct Port
{
    // Each connection the server accepts arrives through newConnect and is appended to clients in
    // arrival order, so clients[0] is mxmon's first connection.
    MonitorServer server;
    QList<ClientSocket *> clients;

    // With the default 0 the system picks a free port, read back through port(). The reconnect
    // test passes a fixed number so that a second Port can take the same port after the first is
    // gone.
    explicit Port(quint16 port = 0)
    {
        QObject::connect(&server, &MonitorServer::newConnect, [this](ClientSocket *c) { clients << c; });
        server.listen(QHostAddress::LocalHost, port);
    }
    quint16 port() const { return server.serverPort(); }
    // Returns false after waitFor's default 5 seconds when fewer than n clients have connected.
    bool waitClients(int n) { return waitFor([&] { return clients.size() >= n; }); }
};

QString mxmon()
{
    return builtProgram(QStringLiteral("tools/mxmon/mxmon"));
}

} // namespace

TEST(MxmonProgram, DecodesADriversRecordsSplitAcrossReads)
{
    MX_SKIP_IF_NO_FORK();
    Port port;
    // Running collects mxmon's stdout and stderr only while waitFor turns the event loop, so the
    // checks below read them after waiting.
    Running mon;
    mon.start(mxmon(), {QString::number(port.port())});
    ASSERT_TRUE(port.waitClients(1)) << mon.err.toStdString();

    // The stream holds three records: summary, request and reply. The request and reply get their
    // CRC from withCrc, so the program's crc check is compared with an independent computation.
    // The expected summary text traces back to these bytes: 25 80 is 9600, FF is 255 and 14 is 20.
    const QByteArray stream = record(Buf::Summary, hex("03 25 80 08 00 00 FF 00 14 01"))
                              + record(Buf::Sent, withCrc(hex("01 03 00 00 00 02")))
                              + record(Buf::Received, withCrc(hex("01 03 04 43 66 80 00")));
    // Cuts inside the first record, inside the length field of the first, and just
    // after the start of the third.
    int at = 0;
    // Each piece is written, flushed and followed by a 30 ms pause, so it reaches mxmon in a read
    // of its own. at holds where the next piece starts, and the last cut is the stream's size so
    // the whole stream is sent.
    for (int cut : {500, 1026, 2070, static_cast<int>(stream.size())}) {
        port.clients[0]->write(stream.mid(at, cut - at));
        port.clients[0]->flush();
        at = cut;
        pause(30);
    }
    // Without --reconnect, closing the connection makes mxmon end with exit code 0 and a note on
    // stderr.
    port.clients[0]->disconnectFromHost();
    ASSERT_TRUE(mon.waitFinished()) << mon.out.toStdString();
    EXPECT_EQ(mon.process.exitCode(), 0);
    EXPECT_TRUE(mon.err.contains("mxmon: connection closed by the program")) << mon.err.toStdString();

    const QStringList lines = QString::fromUtf8(mon.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Each record gives a head line followed by a decoded line, so three records make six lines.
    // SkipEmptyParts drops the empty piece after the final newline.
    ASSERT_EQ(lines.size(), 6) << mon.out.toStdString();
    // Head lines hold the time, a kind, the byte count and the bytes in hex. Only their ends are
    // compared because the time changes from run to run.
    EXPECT_TRUE(lines[0].endsWith(QLatin1String(" line   10 03 25 80 08 00 00 FF 00 14 01"))) << lines[0].toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("    COM3 9600 baud 8N1 frameLen=255 cycTime=20 ms"));
    // C4 0B is the CRC that withCrc appended, which makes the request 8 bytes.
    EXPECT_TRUE(lines[2].endsWith(QLatin1String(" sent    8 01 03 00 00 00 02 C4 0B"))) << lines[2].toStdString();
    EXPECT_EQ(lines[3], QStringLiteral("    read holding registers slave=1 address=0 quantity=2, crc ok"));
    // 17254 and 32768 are the register words 0x4366 and 0x8000 from the reply bytes 43 66 80 00.
    // The reply's head line, lines[4], is not compared.
    EXPECT_EQ(lines[5], QStringLiteral("    reply read holding registers slave=1 values 0=17254 1=32768, crc ok"));
    // Each head line starts with the time of receipt.
    EXPECT_TRUE(QTime::fromString(lines[0].left(12), QStringLiteral("hh:mm:ss.zzz")).isValid()) << lines[0].toStdString();
}

TEST(MxmonProgram, DecodesAGatewaysRecordsAsUpstreamFrames)
{
    MX_SKIP_IF_NO_FORK();
    Port port;
    Running mon;
    // --count 2 makes mxmon exit with code 0 after two records, so this test needs no disconnect.
    mon.start(mxmon(), {QStringLiteral("--count"), QStringLiteral("2"), QString::number(port.port())});
    ASSERT_TRUE(port.waitClients(1)) << mon.err.toStdString();

    // The gateway hands every read from the data centre to its monitor sink; here a
    // heartbeat answer came in two reads.
    MonitorSink sink;
    // The sink writes into mxmon's connection, the same way the gateway's sink writes into its
    // monitor client.
    sink.setClient(port.clients[0]);
    // A frame is 15 bytes plus its payload, so this heartbeat answer with its 8-byte payload is 23
    // bytes. The expected "10 of 23 bytes" line relies on that.
    const QByteArray heartbeat = dcframe::heartbeatAnswer(1234, 7, QDateTime(QDate(2026, 12, 6), QTime(4, 45, 17)));
    const auto *bytes = reinterpret_cast<const unsigned char *>(heartbeat.constData());
    // Each send makes one whole record whatever the data length, so it returns Buf::RecordSize for
    // the first 10 bytes and for the remaining 13 alike.
    EXPECT_EQ(sink.send(Buf::Received, bytes, 10), Buf::RecordSize);
    EXPECT_EQ(sink.send(Buf::Received, bytes + 10, static_cast<int>(heartbeat.size()) - 10), Buf::RecordSize);

    ASSERT_TRUE(mon.waitFinished()) << mon.out.toStdString();
    EXPECT_EQ(mon.process.exitCode(), 0) << "--count 2 ends it";
    const QString out = QString::fromUtf8(mon.out);
    // The first record shows the frame's first 10 bytes, where building 1234 appears as the bytes
    // 12 34.
    EXPECT_TRUE(out.contains(QLatin1String(" recv   10 68 02 00 00 00 08 00 00 12 34\n"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QLatin1String("    start of a frame: 10 of 23 bytes\n"))) << out.toStdString();
    // The heartbeat is described once, with its time, although its bytes came in two records.
    EXPECT_TRUE(out.contains(QLatin1String("    0x02 heartbeat building=1234 gateway=7 time=2026-12-06 04:45:17\n")))
        << out.toStdString();
}

TEST(MxmonProgram, ReconnectsWhenTheProgramComesBack)
{
    MX_SKIP_IF_NO_FORK();
    // freePort gives a number nothing listens on yet. A fixed number is needed because the
    // listener is created twice on the same port.
    const quint16 portNumber = Sandbox::freePort();
    Running mon;
    // Started before anything listens: it keeps trying.
    mon.start(mxmon(), {QStringLiteral("--reconnect"), QStringLiteral("--count"), QStringLiteral("2"),
                        QString::number(portNumber)});
    const QByteArray first = record(Buf::Summary, hex("03 25 80 08 00 00 FF 00 14 01"));
    {
        // Port lives only in this block. Leaving the block destroys the server, so nothing listens
        // while mxmon tries again.
        Port port(portNumber);
        ASSERT_TRUE(port.server.isListening());
        ASSERT_TRUE(port.waitClients(1)) << mon.err.toStdString();
        // A record and a half, then the program goes away.
        port.clients[0]->write(first + first.left(100));
        port.clients[0]->flush();
        // Waits for the decoded whole record before disconnecting, so the cut copy is the only
        // unfinished record left.
        ASSERT_TRUE(waitFor([&] { return mon.out.contains("COM3 9600 baud"); })) << mon.err.toStdString();
        port.clients[0]->disconnectFromHost();
        ASSERT_TRUE(waitFor([&] { return mon.err.contains("connection closed; connecting again"); }))
            << mon.err.toStdString();
    }
    // The 100 bytes are the cut copy written above. They are dropped on the disconnect and are not
    // joined with the next connection's bytes.
    EXPECT_TRUE(mon.err.contains("mxmon: 100 bytes of an unfinished record dropped")) << mon.err.toStdString();
    // --reconnect keeps mxmon running after the close.
    EXPECT_EQ(mon.process.state(), QProcess::Running);

    Port again(portNumber);
    ASSERT_TRUE(again.waitClients(1)) << mon.err.toStdString();
    // This is the second record counted by --count 2 across both connections, since the dropped
    // 100 bytes made no record. mxmon exits after decoding it.
    again.clients[0]->write(record(Buf::Sent, hex("01 05 00 AC FF 00 4C 1B")));
    ASSERT_TRUE(mon.waitFinished()) << mon.err.toStdString();
    EXPECT_EQ(mon.process.exitStatus(), QProcess::NormalExit) << mon.err.toStdString();
    EXPECT_EQ(mon.process.exitCode(), 0);
    EXPECT_TRUE(mon.out.contains("    write single coil slave=1 address=172 value=on, crc ok\n")) << mon.out.toStdString();
}

TEST(MxmonProgram, ArgumentsAndNoProgram)
{
    MX_SKIP_IF_NO_FORK();
    // run resolves the path in the build tree and waits up to 10 seconds for the exit code and
    // output.
    const toolstest::Result help = toolstest::run(QStringLiteral("tools/mxmon/mxmon"), {QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains(QLatin1String("Usage:"))) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains(QLatin1String("--reconnect")));

    // Each bad argument list must make mxmon exit with code 2 and name the problem on stderr; port
    // 70000 lies above 65535.
    const struct
    {
        QStringList args;
        const char *message;
    } bad[] = {
        {{}, "give one monitor port"},
        {{QStringLiteral("70000")}, "\"70000\" is not a TCP port"},
        {{QStringLiteral("--count"), QStringLiteral("x"), QStringLiteral("5002")}, "--count needs a number"},
        {{QStringLiteral("--gateway"), QStringLiteral("--driver"), QStringLiteral("5002")}, "not both"},
    };
    for (const auto &c : bad) {
        // SCOPED_TRACE names the case in any failure inside the loop.
        SCOPED_TRACE(c.message);
        const toolstest::Result r = toolstest::run(QStringLiteral("tools/mxmon/mxmon"), c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains(QLatin1String(c.message))) << r.err.toStdString();
    }

    // With nothing listening and no --reconnect, mxmon gives up with exit code 1.
    const quint16 nobody = Sandbox::freePort();
    const toolstest::Result r = toolstest::run(QStringLiteral("tools/mxmon/mxmon"), {QString::number(nobody)});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("cannot connect to 127.0.0.1:%1").arg(nobody))) << r.err.toStdString();
}

// The real driver polling metersim on a pseudo-terminal: what mxmon shows of its
// line, a poll and a control write.
TEST(MxmonProgram, WatchesARealFieldDriver)
{
    MX_SKIP_IF_NO_FORK();
    Sandbox box;
    // mxmon connects to this port. The driver's config gets rmtPort = monitorPort - 5002, so the
    // test depends on the driver listening on 5002 plus rmtPort.
    const quint16 monitorPort = Sandbox::freePort();
    // cycTime 50 reappears in the summary line below as the byte 32, since 0x32 is 50.
    box.writeConfig(QStringLiteral("meter1.xml"),
                    QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                   "<meter1><frameLen>255</frameLen><cycTime>50</cycTime><sComNum>COM3</sComNum>"
                                   "<iBaudRate>9600</iBaudRate><iDataBit>8</iDataBit><iStopBit>0</iStopBit>"
                                   "<sVerifyBit>无校验</sVerifyBit><iTimeOut>100</iTimeOut><rmtPort>%1</rmtPort>"
                                   "</meter1>\n")
                        .arg(monitorPort - 5002)
                        .toUtf8());
    // Two registers on slave 1: a float at address 0 with index 100, and a 16-bit word at address
    // 30 with index 130.
    box.writeConfig(QStringLiteral("meter1_Reg.xml"),
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<meter1>\n"
                    "  <r rtype=\"只读\" dtype=\"Float单精度浮点数\" id=\"1\" add=\"0\" k=\"1\" index=\"100\" "
                    "reg=\"AO保持寄存器\"/>\n"
                    "  <r rtype=\"只写\" dtype=\"Word16位无符号数\" id=\"1\" add=\"30\" k=\"1\" index=\"130\" "
                    "reg=\"AO保持寄存器\"/>\n"
                    "</meter1>\n");
    // The driver runs from a link named meter1 in the sandbox's bin, the same name as its config
    // files.
    ASSERT_TRUE(QDir().mkpath(box.root() + QStringLiteral("/bin")));
    const QString driverPath = box.root() + QStringLiteral("/bin/meter1");
    ASSERT_TRUE(QFile::link(builtProgram(QStringLiteral("fielddriver/fielddriver")), driverPath));
    // Makes the sandbox's shared segment, through which the test later hands the driver a control
    // command.
    QRamRT ram;
    ASSERT_TRUE(ram.CreateRam(1));

    Running sim;
    // metersim serves the serial line at the sandbox's /dev/ttySAC3 and starts with holding
    // register 0 of slave 1 set to the float 230.5.
    sim.start(builtProgram(QStringLiteral("tools/metersim/metersim")),
              {QStringLiteral("--link"), box.root() + QStringLiteral("/dev/ttySAC3"), QStringLiteral("--set"),
               QStringLiteral("1:hr:0=f:230.5")});
    // The driver starts only after metersim reports ready, so the line's link exists before the
    // driver runs.
    ASSERT_TRUE(waitFor([&] { return sim.out.contains("metersim: ready"); })) << sim.err.toStdString();
    Running driver;
    driver.start(driverPath, {});
    Running mon;
    // --reconnect lets mxmon keep trying until the driver's monitor port is up.
    mon.start(mxmon(), {QStringLiteral("--reconnect"), QString::number(monitorPort)});

    // The wait is 10 seconds because the first poll comes only after the driver has started and
    // run its cycle.
    ASSERT_TRUE(waitFor([&] { return mon.out.contains("reply read holding registers"); }, 10000))
        << mon.out.toStdString() << mon.err.toStdString() << driver.err.toStdString();
    const QString out = QString::fromUtf8(mon.out);
    EXPECT_TRUE(out.contains(QLatin1String(" line   10 03 25 80 08 00 00 FF 00 32 01\n"
                                           "    COM3 9600 baud 8N1 frameLen=255 cycTime=50 ms\n")))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QLatin1String(" sent    8 01 03 00 00 00 02 C4 0B\n"
                                           "    read holding registers slave=1 address=0 quantity=2, crc ok\n")))
        << out.toStdString();
    // The reply is 7 bytes plus 2 CRC bytes. The line is matched only up to the data, so the CRC
    // bytes are not checked.
    EXPECT_TRUE(out.contains(QLatin1String(" recv    9 01 03 04 43 66 80 00 ")));
    EXPECT_TRUE(out.contains(QLatin1String("    reply read holding registers slave=1 values 0=17254 1=32768, crc ok\n")));

    // A control command the gateway would leave: the write and its echo.
    ram.SetKcData(0, 130, QStringLiteral("1200"));
    // The flag is raised only after the text and target are in place, and it marks the command
    // pending for the driver.
    ram.SetKcFlag(0, 1);
    // The driver's write and metersim's echo both decode with the same address and value.
    EXPECT_TRUE(waitFor([&] { return mon.out.contains("reply write single register"); }, 5000)) << mon.out.toStdString();
    EXPECT_TRUE(mon.out.contains("    write single register slave=1 address=30 value=1200, crc ok\n"));
    EXPECT_TRUE(mon.out.contains("    reply write single register slave=1 address=30 value=1200, crc ok\n"));
}
