// The real fielddriver against metersim slaves on a pseudo-terminal linked to
// $MX_ROOT/dev/ttySAC<n>: the requests on the line, the values in the real-time memory,
// the status items, the monitor port, control commands, the stop command and refused
// configurations. The gateway's control handler G_09 runs in this process to hand
// commands over as the gateway does.
#include "domparser.h" // the gateway's configuration (this binary has none of the driver's code)
#include "fdtest.h"
#include "g_09.h"
#include "ramrt.h"
#include "sandbox.h"
#include "upframe.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Runs the built driver, linked into the sandbox as bin/meter1, against metersim slaves whose
// pseudo-terminal the sandbox exposes as dev/ttySAC3, with register and run configurations written
// before each start. The DriverLine fixture writes both files and creates the real-time memory.
// Each test starts metersim and waits for its ready line before starting the driver, so the line
// exists when the driver opens it. Results are read through waitFor from the memory items, the
// simulator's printed requests and frames, the driver's stdout and stderr, and the monitor socket.
// kRegisters puts seven values on slaves 1 and 2 and gives each slave a status item, 120 and 121.
const char kRegisters[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<meter1>\n"
    "  <r rtype=\"只读\" dtype=\"Float单精度浮点数\" id=\"1\" add=\"0\" k=\"1\" index=\"100\" reg=\"AO保持寄存器\"/>\n"
    "  <r rtype=\"只读\" dtype=\"Float单精度浮点数\" id=\"1\" add=\"2\" k=\"1\" index=\"101\" reg=\"AO保持寄存器\"/>\n"
    "  <r rtype=\"只读\" dtype=\"Dword32位无符号数\" id=\"1\" add=\"10\" k=\"0.01\" index=\"102\" reg=\"AO保持寄存器\"/>\n"
    "  <r rtype=\"只读\" dtype=\"Dword32位无符号数\" id=\"1\" add=\"20\" k=\"1\" index=\"104\" reg=\"AO保持寄存器\"/>\n"
    "  <r rtype=\"只读\" dtype=\"Bit1位开关量\" id=\"1\" add=\"0\" index=\"103\" reg=\"DO线圈\"/>\n"
    "  <r rtype=\"只读\" dtype=\"Word16位无符号数\" id=\"2\" add=\"5\" k=\"1\" index=\"110\" reg=\"AI输入寄存器\"/>\n"
    "  <r rtype=\"只读\" dtype=\"Short16位有符号数\" id=\"2\" add=\"6\" k=\"1\" index=\"111\" reg=\"AI输入寄存器\"/>\n"
    "  <s reg=\"设备状态\" id=\"1\" index=\"120\"/>\n"
    "  <s reg=\"设备状态\" id=\"2\" index=\"121\"/>\n"
    "</meter1>\n";

// Registers that control commands write: a coil and two holding registers polled back,
// and ten write-only coils of which two are polled through read-only entries.
const char kWritableRegisters[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<meter1>\n"
    "  <r dtype=\"Bit1位开关量\" id=\"1\" add=\"172\" index=\"12\" reg=\"DO线圈\"/>\n"
    "  <r rtype=\"读写\" dtype=\"Word16位无符号数\" id=\"1\" add=\"30\" k=\"1\" index=\"130\" reg=\"AO保持寄存器\"/>\n"
    "  <r rtype=\"读写\" dtype=\"Word16位无符号数\" id=\"1\" add=\"31\" k=\"1\" index=\"131\" reg=\"AO保持寄存器\"/>\n"
    "  <r rtype=\"只写\" dtype=\"Bit1位开关量\" id=\"1\" add=\"19\" index=\"20\" reg=\"DO线圈\"/>\n"
    "  <r rtype=\"只读\" dtype=\"Bit1位开关量\" id=\"1\" add=\"19\" index=\"21\" reg=\"DO线圈\"/>\n"
    "  <r rtype=\"只读\" dtype=\"Bit1位开关量\" id=\"1\" add=\"20\" index=\"22\" reg=\"DO线圈\"/>\n"
    "  <s reg=\"设备状态\" id=\"1\" index=\"120\"/>\n"
    "</meter1>\n";

// The request table the register file makes, as metersim prints what it receives.
const QSet<QString> kTable = {
    QStringLiteral("request slave=1 function=3 address=0 quantity=22"),
    QStringLiteral("request slave=1 function=1 address=0 quantity=1"),
    QStringLiteral("request slave=2 function=4 address=5 quantity=2"),
};

// Builds the driver's run file for COM<comNumber>. cycTime defaults to 20, which the monitor
// summary test expects back as bytes 00 14. The monitor test connects to rmtPort + 5002, which is
// why callers pass monitorPort - 5002.
QByteArray runConfig(int comNumber, int baud, int rmtPort, int cycTime = 20)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<meter1>\n"
                          "  <frameLen>255</frameLen>\n"
                          "  <cycTime>%1</cycTime>\n"
                          "  <sComNum>COM%2</sComNum>\n"
                          "  <iBaudRate>%3</iBaudRate>\n"
                          "  <iDataBit>8</iDataBit>\n"
                          "  <iStopBit>0</iStopBit>\n"
                          "  <sVerifyBit>无校验</sVerifyBit>\n"
                          "  <iTimeOut>100</iTimeOut>\n"
                          "  <rmtPort>%4</rmtPort>\n"
                          "</meter1>\n")
        .arg(cycTime)
        .arg(comNumber)
        .arg(baud)
        .arg(rmtPort)
        .toUtf8();
}

// A started program whose output is collected.
struct Program
{
    // Holds the child process; it lives as long as the Program, so the signal lambdas that capture
    // this stay valid.
    QProcess process;
    // Collects stdout as it arrives, so waitFor predicates can search it at any time.
    QByteArray out;
    QByteArray err;

    // Connects before starting so no output is lost. The lambdas append only when the event loop
    // delivers readyRead.
    void start(const QString &path, const QStringList &args)
    {
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] { out += process.readAllStandardOutput(); });
        QObject::connect(&process, &QProcess::readyReadStandardError, [this] { err += process.readAllStandardError(); });
        process.start(path, args);
    }
    // Ends a program the test left running, so no simulator or driver outlives its test and holds
    // the line or the port.
    ~Program()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    // Splits the stdout gathered so far into lines and drops empty ones; a line still being
    // written may be cut short.
    QStringList lines() const { return QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
};

// Gives each test a fresh sandbox, free monitor port and real-time memory. Metersim and the driver
// are started by the test, in that order.
class DriverLine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        comNumber = 3;
        monitorPort = Sandbox::freePort();
        ASSERT_TRUE(QDir().mkpath(box.root() + QStringLiteral("/bin")));
        driverPath = box.root() + QStringLiteral("/bin/meter1");
        // The driver runs under the link name meter1, and the configuration files it reads are
        // named meter1.xml and meter1_Reg.xml.
        ASSERT_TRUE(QFile::link(builtProgram(QStringLiteral("fielddriver/fielddriver")), driverPath));
        box.writeConfig(QStringLiteral("meter1_Reg.xml"), kRegisters);
        // Runs at 9600 baud on COM3, matching the ttySAC3 link that startSlaves asks metersim for.
        box.writeConfig(QStringLiteral("meter1.xml"), runConfig(comNumber, 9600, monitorPort - 5002));
        ASSERT_TRUE(ram.CreateRam(1));
    }

    // Preloads the values the tests expect. Float 230.5 and 231.25 go to items 100 and 101. u32
    // 123456 with k 0.01 gives 1234.56 on item 102. Coil 0 gives item 103. Input registers 77 and
    // -3 go to items 110 (Word) and 111 (Short). Extra arguments are appended after these.
    void startSlaves(const QStringList &extra = {})
    {
        QStringList args = {QStringLiteral("--link"), box.root() + QStringLiteral("/dev/ttySAC%1").arg(comNumber),
                            QStringLiteral("--print"),
                            QStringLiteral("--set"), QStringLiteral("1:hr:0=f:230.5,f:231.25"),
                            QStringLiteral("--set"), QStringLiteral("1:hr:10=u32:123456"),
                            QStringLiteral("--set"), QStringLiteral("1:co:0=1"),
                            QStringLiteral("--set"), QStringLiteral("2:ir:5=77,-3")};
        sim.start(builtProgram(QStringLiteral("tools/metersim/metersim")), args + extra);
        // The driver opens the line only after metersim has created the link, so this wait must
        // come before startDriver.
        ASSERT_TRUE(waitFor([this] { return sim.out.contains("metersim: ready"); })) << sim.err.toStdString();
    }

    void startDriver() { driver.start(driverPath, {}); }

    Sandbox box;
    QRamRT ram;
    int comNumber = 0; // the line is COM<comNumber>, $MX_ROOT/dev/ttySAC<comNumber>
    quint16 monitorPort = 0;
    QString driverPath;
    Program sim;
    Program driver;
};

} // namespace

// The register file merges into three requests (kTable). Slave 1 holding registers 0 to 21 give
// quantity 22: floats at 0 and 2, a Dword at 10 and a Dword at 20–21. Slave 1 coil 0 gives
// quantity 1. Slave 2 input registers 5 and 6 give quantity 2.
TEST_F(DriverLine, PollsTheTableAndStoresTheValues)
{
    startSlaves({QStringLiteral("--counter"), QStringLiteral("1:20:7:50")});
    startDriver();
    // Waits on one value from each slave so both have been polled once before the others are
    // checked.
    ASSERT_TRUE(waitFor([this] { return ram.GetItemValue(0, 110) == 77.0 && ram.GetItemValue(0, 103) == 1.0; }))
        << driver.err.toStdString();
    EXPECT_DOUBLE_EQ(ram.GetItemValue(0, 100), 230.5);
    EXPECT_DOUBLE_EQ(ram.GetItemValue(0, 101), 231.25);
    // 123456 raw times k 0.01 gives 1234.56.
    EXPECT_DOUBLE_EQ(ram.GetItemValue(0, 102), 1234.56);
    EXPECT_DOUBLE_EQ(ram.GetItemValue(0, 111), -3.0);
    EXPECT_EQ(ram.GetItemValue(0, 120), 1.0);
    EXPECT_EQ(ram.GetItemValue(0, 121), 1.0);

    // The energy counter grows, and its new readings arrive.
    double first = ram.GetItemValue(0, 104);
    // The counter option makes metersim's reading for item 104 grow, so later polls must bring
    // larger values into memory.
    EXPECT_TRUE(waitFor([&] { return ram.GetItemValue(0, 104) >= first + 14; }));

    QSet<QString> seen;
    for (const QString &line : sim.lines()) {
        if (line.startsWith(QLatin1String("request")))
            seen.insert(line);
    }
    // Compared as a set, so the order and the repeats of requests over many cycles do not matter.
    EXPECT_EQ(seen, kTable);

    // Each request is dumped on stdout as it is sent.
    EXPECT_TRUE(driver.out.contains(" 2  4  0  5  0  2 ")) << driver.out.left(200).toStdString();
    // The slave 1 coil request is dumped with its CRC bytes, fd ca.
    EXPECT_TRUE(driver.out.contains(" 1  1  0  0  0  1 fd ca ")) << driver.out.left(200).toStdString();
}

// After the slave goes silent, status item 121 must fall to 0, but only after at least four of its
// requests went unanswered. Item 120 of the answering slave stays 1, and 121 returns once slave 2
// resumes.
TEST_F(DriverLine, SilentSlaveDropsItsStatusAndComesBack)
{
    startSlaves();
    startDriver();
    ASSERT_TRUE(waitFor([this] { return ram.GetItemValue(0, 121) == 1.0; })) << driver.err.toStdString();

    sim.process.write("silent 2\n");
    ASSERT_TRUE(waitFor([this] { return ram.GetItemValue(0, 121) == 0.0; }));
    int ignored = 0;
    for (const QString &line : sim.lines()) {
        if (line.startsWith(QLatin1String("request slave=2")) && line.endsWith(QLatin1String("ignored")))
            ++ignored;
    }
    // Counts the requests metersim printed as ignored for slave 2, so a status drop after fewer
    // unanswered polls fails here.
    EXPECT_GE(ignored, 4) << "status dropped before the fourth silent poll";
    EXPECT_EQ(ram.GetItemValue(0, 120), 1.0) << "the other slave still answers";

    sim.process.write("resume 2\n");
    EXPECT_TRUE(waitFor([this] { return ram.GetItemValue(0, 121) == 1.0; }));
}

// While slave 2 answers with exception replies, the changed register value must not reach memory,
// yet its status stays 1. Once exceptions stop, the new value 99 arrives.
TEST_F(DriverLine, ExceptionRepliesDecodeNothing)
{
    startSlaves();
    startDriver();
    ASSERT_TRUE(waitFor([this] { return ram.GetItemValue(0, 110) == 77.0; })) << driver.err.toStdString();
    // The set is applied after the exception mode, and the wait for its echo ensures the new value
    // is in the slave before counting.
    sim.process.write("exception 2 2\nset 2:ir:5=99\n");
    ASSERT_TRUE(waitFor([this] { return sim.out.contains("set 2:ir:5=99"); }));
    auto slave2Requests = [this] { return sim.out.count("request slave=2"); };
    int before = slave2Requests();
    // Five more slave 2 polls give the driver several exception replies to mishandle before the
    // value is checked.
    ASSERT_TRUE(waitFor([&] { return slave2Requests() >= before + 5; }));
    EXPECT_EQ(ram.GetItemValue(0, 110), 77.0);
    EXPECT_EQ(ram.GetItemValue(0, 121), 1.0) << "a slave that answers with exceptions is there";

    sim.process.write("exception 2 0\n");
    EXPECT_TRUE(waitFor([this] { return ram.GetItemValue(0, 110) == 99.0; }));
}

// The first monitor record is a type 3 line summary of 10 bytes followed by zero padding to 1024
// bytes. After it, type 1 requests and type 2 replies alternate.
TEST_F(DriverLine, MonitorGetsTheLineSummaryThenTheFrames)
{
    startSlaves();
    startDriver();
    ASSERT_TRUE(waitFor([this] { return ram.GetItemValue(0, 120) == 1.0; })) << driver.err.toStdString();
    MonitorReader monitor(monitorPort);
    ASSERT_TRUE(monitor.connected());
    ASSERT_TRUE(monitor.waitRecords(4));

    const Buf &summary = monitor.records.at(0);
    EXPECT_EQ(summary.type, 3);
    EXPECT_EQ(summary.len, 10);
    // The COM number, 9600 as 25 80, 8 data bits, frame length 255 and cycle time 20 as 00 14,
    // taken from runConfig.
    const unsigned char expected[10] = {static_cast<unsigned char>(comNumber & 0xFF), 0x25, 0x80, 8, 0, 0, 255, 0, 20, 1};
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(summary.data), 10),
              QByteArray(reinterpret_cast<const char *>(expected), 10));
    // The summary's data area is 1024 bytes; after the 10 summary bytes the other 1014 are zero.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(summary.data) + 10, 1014), QByteArray(1014, '\0'));

    // Then request and reply alternate.
    int i = 1;
    // Skips to the first request record; the reply must be the record right after it.
    while (i < monitor.records.size() && monitor.records.at(i).type != 1)
        ++i;
    ASSERT_LT(i + 1, monitor.records.size());
    const Buf &request = monitor.records.at(i);
    const Buf &reply = monitor.records.at(i + 1);
    EXPECT_EQ(request.len, 8);
    EXPECT_EQ(reply.type, 2);
    EXPECT_EQ(reply.data[0], request.data[0]);
    EXPECT_EQ(reply.data[1], request.data[1]);
    int quantity = (request.data[4] << 8) | request.data[5];
    // Bit functions 1 and 2 reply with 5 + ceil(quantity/8) bytes, registers with 5 + 2·quantity.
    // For example, coil quantity 1 gives 6 bytes and holding quantity 22 gives 49.
    EXPECT_EQ(reply.len, request.data[1] <= 2 ? 5 + (quantity + 7) / 8 : 5 + 2 * quantity);
}

// Each command sets the target and text, then raises the flag. The driver must clear the flag,
// write one frame, and let later polls read the value back. A malformed text is refused and clears
// the flag. A target with no writable register leaves the flag raised.
TEST_F(DriverLine, ControlCommandsBecomeWritesOnTheLine)
{
    box.writeConfig(QStringLiteral("meter1_Reg.xml"), kWritableRegisters);
    // Holding registers 30 and 31 start as 7 and 8, so item 131 reading 8 shows the polls work
    // before any command.
    startSlaves({QStringLiteral("--set"), QStringLiteral("1:hr:30=7,8")});
    startDriver();
    ASSERT_TRUE(waitFor([this] { return ram.GetItemValue(0, 131) == 8.0 && ram.GetItemValue(0, 120) == 1.0; }))
        << driver.err.toStdString();
    EXPECT_EQ(ram.GetItemValue(0, 12), 0.0);

    // As the gateway hands a command over: target and text, then the flag.
    auto command = [this](int target, const char *text) {
        // The text is set before the flag so the driver never sees a raised flag with stale text.
        ram.SetKcData(0, target, QString::fromLatin1(text));
        ram.SetKcFlag(0, 1);
    };
    // Metersim prints each write as "frame" followed by the uppercase hex bytes including the CRC,
    // which withCrc appends here.
    auto frameLine = [](const char *bytes) { return "frame " + withCrc(hexBytes(bytes)).toHex(' ').toUpper() + "\n"; };
    struct Case
    {
        const char *name;
        int target;
        const char *text;
        const char *frame; // before the CRC
        std::function<bool()> readBack;
    } cases[] = {
        {"one coil", 12, "1", "01 05 00 AC FF 00", [this] { return ram.GetItemValue(0, 12) == 1.0; }},
        {"two registers, -1 as FFFF", 130, "100 -1", "01 10 00 1E 00 02 04 00 64 FF FF",
         [this] { return ram.GetItemValue(0, 130) == 100.0 && ram.GetItemValue(0, 131) == 65535.0; }},
        {"ten coils", 20, "1 0 1 1 0 0 0 0 1 1", "01 0F 00 13 00 0A 02 0D 03",
         [this] { return ram.GetItemValue(0, 21) == 1.0 && ram.GetItemValue(0, 22) == 0.0; }},
        {"one register", 131, "+00042", "01 06 00 1F 00 2A", [this] { return ram.GetItemValue(0, 131) == 42.0; }},
    };
    // Coil 172 is 00 AC, and on is FF 00 with function 05. Registers 30–31 become 00 64 and FF FF.
    // The ten coils from 19 (00 13) pack LSB first: 1 0 1 1 0 0 0 0 → 0D, then 1 1 → 03. "+00042"
    // → 00 2A at 31 (00 1F).
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        command(c.target, c.text);
        // A cleared flag means the driver has taken the command; the frame may still be on its
        // way.
        ASSERT_TRUE(waitFor([this] { return ram.GetKcFlag(0) == 0; })) << driver.err.toStdString();
        EXPECT_TRUE(waitFor([&] { return sim.out.contains(frameLine(c.frame)); })) << sim.out.right(400).toStdString();
        EXPECT_TRUE(waitFor(c.readBack)) << "the next polls read the new value back";
        // The case's position plus one must equal the total frames so far, so a repeated write
        // shows up here.
        EXPECT_EQ(sim.out.count("frame "), &c - cases + 1) << "each command is written once";
    }
    // The reference frame, CRC included.
    EXPECT_TRUE(sim.out.contains("frame 01 05 00 AC FF 00 4C 1B\n"));

    // Refused: the flag is cleared, the reason is on stderr, nothing is written.
    command(130, "1x");
    // "1x" is not a number, so the driver refuses it without writing.
    ASSERT_TRUE(waitFor([this] { return ram.GetKcFlag(0) == 0; }));
    EXPECT_TRUE(waitFor([this] { return driver.err.contains("control command for item 130 refused"); }))
        << driver.err.toStdString();

    // No writable register has item 99 (nor the read-only item 21): pending, while the
    // polls go on.
    for (int target : {99, 21}) {
        // Eight more polls show the driver keeps polling while the command stays pending with its
        // flag still 1.
        command(target, "1");
        const int polls = sim.out.count("request ");
        ASSERT_TRUE(waitFor([&] { return sim.out.count("request ") >= polls + 8; }));
        EXPECT_EQ(ram.GetKcFlag(0), 1);
    }
    // Neither the refused nor the pending commands added a frame to the four from the cases.
    EXPECT_EQ(sim.out.count("frame "), 4);
}

// The centre's 0x09 frame through the gateway's handler into the control-command area,
// and from there through the driver onto the line.
TEST_F(DriverLine, CommandsOfTheGatewayHandlerReachTheSlave)
{
    box.writeConfig(QStringLiteral("meter1_Reg.xml"), kWritableRegisters);
    startSlaves();
    startDriver();
    ASSERT_TRUE(waitFor([this] { return ram.GetItemValue(0, 120) == 1.0; })) << driver.err.toStdString();

    // The building id must match the 1234 that upframe::build puts in the frame, or the handler
    // would not take it.
    QDomParser config;
    config.buildingid = QStringLiteral("1234");
    G_09 handler;
    handler.parser = &config;
    // Packed BCD written as hex is the decimal digits: type, count, then per order the
    // item, the sign, the integer part and the hundredths.
    auto send = [&](const char *payloadDigits) {
        // Each payload digit pair becomes one byte. For example, "01" "0001" "000012" "00"
        // "00000001" "0000" is type 1, one order, item 12, sign 0, integer 1 and hundredths 00.
        const QByteArray payload = QByteArray::fromHex(payloadDigits);
        QByteArray f(upframe::kMaxFrame, '\0');
        // The frame buffer is kMaxFrame bytes, and n is the built frame length; a non-positive n
        // ends the lambda through ASSERT_GT.
        const int n = upframe::build(reinterpret_cast<unsigned char *>(f.data()), static_cast<int>(f.size()), 0x09,
                                     1234, 7, reinterpret_cast<const unsigned char *>(payload.constData()),
                                     static_cast<int>(payload.size()));
        ASSERT_GT(n, 0);
        handler.recvControllComand(reinterpret_cast<unsigned char *>(f.data()), n);
    };
    auto frameLine = [](const char *bytes) { return "frame " + withCrc(hexBytes(bytes)).toHex(' ').toUpper() + "\n"; };

    struct Case
    {
        const char *name;
        const char *payload;
        const char *text; // what the handler leaves for the driver
        const char *frame; // before the CRC
        int item;
        double readBack;
    } cases[] = {
        {"switch the coil on", "01" "0001" "000012" "00" "00000001" "0000", "1", "01 05 00 AC FF 00", 12, 1.0},
        {"two whole values, the second negative", "01" "0002" "000130" "00" "00000100" "0000" "000999" "01"
                                                                                          "00000001" "0000",
         "100 -1", "01 10 00 1E 00 02 04 00 64 FF FF", 131, 65535.0},
        {"1.5 as the bits of a float, low half first", "01" "0001" "000130" "00" "00000001" "0050", "0 16320",
         "01 10 00 1E 00 02 04 00 00 3F C0", 131, 16320.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        send(c.payload);
        // The handler has already filled in the command text when the call returns, so it can be
        // checked before the driver acts.
        EXPECT_EQ(ram.GetKcText(0), QByteArray(c.text));
        ASSERT_TRUE(waitFor([this] { return ram.GetKcFlag(0) == 0; })) << driver.err.toStdString();
        EXPECT_TRUE(waitFor([&] { return sim.out.contains(frameLine(c.frame)); })) << sim.out.right(400).toStdString();
        EXPECT_TRUE(waitFor([&] { return ram.GetItemValue(0, c.item) == c.readBack; }));
    }
    // 1.50 as a float is 3F C0 00 00. With the low half first, the two registers get 0 and 0x3FC0
    // = 16320, which the gateway's log line records.
    EXPECT_TRUE(box.readLog().contains("[g_09]set control str = 0 16320.")) << box.readLog().toStdString();
}

// The text "EXIT" alone, without raising the flag, must end the driver normally with status 0.
TEST_F(DriverLine, ExitInTheCommandTextEndsTheDriver)
{
    startSlaves();
    startDriver();
    ASSERT_TRUE(waitFor([this] { return ram.GetItemValue(0, 120) == 1.0; })) << driver.err.toStdString();
    ram.SetKcData(0, 0, QStringLiteral("EXIT"));
    ASSERT_TRUE(driver.process.waitForFinished(5000));
    EXPECT_EQ(driver.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(driver.process.exitCode(), 0);
}

// Each run configuration is refused at start: the driver exits with status 1 and writes a message
// carrying the name meter1 to stderr. The cases are a missing file, a file whose root is not
// meter1, and a baud rate of 9601.
TEST_F(DriverLine, RefusedRunConfigurationsEndWithStatusOne)
{
    struct Case
    {
        const char *name;
        QByteArray runConfig; // empty: no file
        const char *message;
    } cases[] = {
        {"no run configuration", QByteArray(), "cannot read the run configuration"},
        {"another program's file", QByteArray("<?xml version=\"1.0\"?><meter2><cycTime>5</cycTime></meter2>"),
         "The file is not a runconfig file"},
        {"speed outside the rate table", runConfig(comNumber, 9601, monitorPort - 5002), "baud rate 9601"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removed first, so the "no file" case really has none and each case starts from its own
        // file only.
        QFile::remove(box.configDir() + QStringLiteral("/meter1.xml"));
        if (!c.runConfig.isEmpty())
            box.writeConfig(QStringLiteral("meter1.xml"), c.runConfig);
        Program run;
        run.start(driverPath, {});
        ASSERT_TRUE(run.process.waitForFinished(10000));
        // Adds any stderr not yet collected through readyRead by the time the process finished.
        run.err += run.process.readAllStandardError();
        EXPECT_EQ(run.process.exitCode(), 1);
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("meter1: ")) << run.err.toStdString();
    }
}
