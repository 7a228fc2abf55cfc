// End to end, the centre's control commands through the whole system: the real
// gateway, a real field driver polling a Modbus RTU slave (metersim on a
// pseudo-terminal) and the data-centre simulator. A type 1 command becomes the exact
// Modbus write on the line and the slave's register changes; a type 2 command sets an
// item that the next live report carries.
#include "e2e_support.h"
#include "ramrt.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace gwtest;

namespace {

// The driver's registers: holding register 30 of slave 1, read and written as item
// 130, and the slave's status in item 120.
const char kRegisters[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<meter1>\n"
    "  <r rtype=\"读写\" dtype=\"Word16位无符号数\" id=\"1\" add=\"30\" k=\"1\" index=\"130\" reg=\"AO保持寄存器\"/>\n"
    "  <s reg=\"设备状态\" id=\"1\" index=\"120\"/>\n"
    "</meter1>\n";

QByteArray driverConfig(int comNumber, int monitorPort)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<meter1><frameLen>255</frameLen><cycTime>20</cycTime><sComNum>COM%1</sComNum>"
                          "<iBaudRate>9600</iBaudRate><iDataBit>8</iDataBit><iStopBit>0</iStopBit>"
                          "<sVerifyBit>无校验</sVerifyBit><iTimeOut>100</iTimeOut><rmtPort>%2</rmtPort></meter1>\n")
        .arg(comNumber)
        .arg(monitorPort - 5002)
        .toUtf8();
}

// Modbus CRC, bit by bit (polynomial 0xA001 reflected, start 0xFFFF), appended low byte
// first: an encoder of the test's own, apart from the driver's table.
QByteArray withCrc(const QByteArray &frame)
{
    quint16 crc = 0xFFFF;
    for (char c : frame) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<quint16>((crc >> 1) ^ 0xA001) : static_cast<quint16>(crc >> 1);
    }
    return frame + static_cast<char>(crc & 0xFF) + static_cast<char>(crc >> 8);
}

QString liveWith(const QString &item130, const QString &item140)
{
    return QStringLiteral("^RX 0x08 live building=1234 gateway=7 line=1 time=\\S+ \\S+ records=3: 130=%1 \\(unit 101\\), "
                          "140=%2 \\(unit 102\\), 120=1\\.00 \\(unit 10000\\) ")
        .arg(item130, item140);
}

} // namespace

TEST(Control, CommandsReachTheSlaveAndTheReports)
{
    MX_SKIP_IF_NO_FORK();
    Sandbox box;
    QRamRT ram;
    ASSERT_TRUE(ram.CreateRam(1));
    const int comNumber = 2;

    Running meter;
    Running driver;
    Running sim;
    Running gateway;
    Diagnostics diagnostics{
        box, {{QStringLiteral("dcsim"), &sim}, {QStringLiteral("metersim"), &meter}, {QStringLiteral("fielddriver"), &driver}}};

    meter.start(builtProgram(QStringLiteral("tools/metersim/metersim")),
                {QStringLiteral("--link"), box.root() + QStringLiteral("/dev/ttySAC%1").arg(comNumber),
                 QStringLiteral("--print"), QStringLiteral("--set"), QStringLiteral("1:hr:30=7")});
    ASSERT_GE(meter.waitLine(QStringLiteral("^metersim: ready"), 5000), 0);
    ASSERT_TRUE(QDir().mkpath(box.root() + QStringLiteral("/bin")));
    const QString driverPath = box.root() + QStringLiteral("/bin/meter1");
    ASSERT_TRUE(QFile::link(builtProgram(QStringLiteral("fielddriver/fielddriver")), driverPath));
    box.writeConfig(QStringLiteral("meter1_Reg.xml"), kRegisters);
    box.writeConfig(QStringLiteral("meter1.xml"), driverConfig(comNumber, Sandbox::freePort()));
    driver.start(driverPath);
    ASSERT_TRUE(waitFor([&]() { return ram.GetItemValue(0, 120) == 1.0 && ram.GetItemValue(0, 130) == 7.0; }));

    // The gateway reports item 130, item 140 (set by the centre, polled by nobody) and
    // the slave's status as the group's status item, live every second.
    const int port = startCentre(sim);
    ASSERT_GT(port, 0);
    GatewaySetup setup;
    setup.centrePort = port;
    setup.cycTime = 1000;
    setup.cyctime = QStringLiteral("60");
    setup.groups = {QStringLiteral("meter1")};
    setup.vars = {analogVar(QStringLiteral("reg30"), 130, 101, 1, QStringLiteral("meter1")),
                  analogVar(QStringLiteral("setpoint"), 140, 102, 1, QStringLiteral("meter1")),
                  QStringLiteral("<Var name=\"comm\" index=\"120\" unit=\"10000\" note=\"1\" desc=\"\" zone=\"meter1\" "
                                 "func=\"\" type=\"数字量\"/>")};
    writeGatewayConfig(box, setup);
    startGateway(gateway);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const int login = waitLogin(sim, 0);
    ASSERT_GE(login, 0);
    ASSERT_GT(sim.waitLine(liveWith(QStringLiteral("7\\.00"), QStringLiteral("0\\.00")), 5000, login), login);

    // Type 1: item 130 to 100 becomes function 6 on register 30 of slave 1, and the
    // value read back from the slave reaches the centre.
    const int writesBefore = static_cast<int>(meter.linesMatching(QStringLiteral("^frame ")).size());
    sim.send(QStringLiteral("send09 01 0001 000130 00 00000100 0000"));
    const int command = sim.waitLine(QStringLiteral("^TX 0x09 control building=1234 gateway=7 type=1 orders=1: 130=100"),
                                     3000, login);
    ASSERT_GT(command, login);
    const QString write = QStringLiteral("frame ")
                          + QString::fromLatin1(withCrc(QByteArray::fromHex("01 06 00 1E 00 64")).toHex(' ').toUpper());
    EXPECT_GE(meter.waitLine(QStringLiteral("^") + QRegularExpression::escape(write) + QStringLiteral("$"), 5000), 0);
    EXPECT_TRUE(waitFor([&]() { return ram.GetItemValue(0, 130) == 100.0 && ram.GetKcFlag(0) == 0; }));
    EXPECT_EQ(meter.linesMatching(QStringLiteral("^frame ")).size(), writesBefore + 1) << "written once";
    EXPECT_EQ(countLog(box, QStringLiteral("[g_09]set control str = 100.")), 1);
    const int after = static_cast<int>(sim.lines.size());
    EXPECT_GE(sim.waitLine(liveWith(QStringLiteral("100\\.00"), QStringLiteral("0\\.00")), 5000, after), after);

    // Type 2: item 140 to 42.5, straight into the real-time memory, carried by the
    // next live report.
    sim.send(QStringLiteral("send09 02 0001 000140 00 00000042 0050"));
    EXPECT_EQ(waitLog(box, QStringLiteral("[g_09]set item value, index = 140 and value = 42.5."), 1, 3000), 1);
    const int set = static_cast<int>(sim.lines.size());
    EXPECT_GE(sim.waitLine(liveWith(QStringLiteral("100\\.00"), QStringLiteral("42\\.50")), 5000, set), set);
    EXPECT_EQ(ram.GetItemValue(0, 140), 42.5);
    EXPECT_EQ(meter.linesMatching(QStringLiteral("^frame ")).size(), writesBefore + 1) << "type 2 writes nothing on the line";
}
