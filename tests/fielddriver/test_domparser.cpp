// The driver's configuration files: the run configuration and the register file, in
// GB2312 (as on the device) and UTF-8, and how the driver sets itself up from them.
#include "Modbus.h"
#include "domparser.h"
#include "fdtest.h"
#include "sandbox.h"
#include "serial.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

QString dataDir(const char *encoding)
{
    // FD_TEST_DATA is the data root given at build time; each encoding has its own directory.
    return QStringLiteral(FD_TEST_DATA "/") + QLatin1String(encoding);
}

} // namespace

// Every TEST_P runs once per encoding listed in the instantiation, and both must give the same
// values.
class ConfigFixture : public ::testing::TestWithParam<const char *>
{
};

TEST_P(ConfigFixture, RunConfigurationKeys)
{
    QDomParser p;
    ASSERT_TRUE(p.readCommLinkLayer(dataDir(GetParam()), QStringLiteral("line2")));
    // The line name has to come out the same after decoding from either encoding.
    EXPECT_EQ(p.sName, QString::fromUtf8("二号线"));
    EXPECT_EQ(p.frameLen, 255);
    EXPECT_EQ(p.sProName, QStringLiteral("Modbus"));
    EXPECT_EQ(p.rdyType, QStringLiteral("rdy"));
    EXPECT_EQ(p.cycTime, 500);
    EXPECT_TRUE(p.bStop);
    EXPECT_EQ(p.sComNum, QStringLiteral("COM2"));
    EXPECT_EQ(p.iBaudRate, 9600);
    EXPECT_EQ(p.iDataBit, 8);
    EXPECT_EQ(p.iStopBit, 0);
    EXPECT_EQ(QDomParser::parityCode(p.sVerifyBit), 1);
    EXPECT_EQ(p.iTimeOut, 200);
    EXPECT_EQ(p.stateVar, 3);
    EXPECT_EQ(p.ctlVar, 4);
    EXPECT_EQ(p.rmtPort, 3);
}

TEST_P(ConfigFixture, RegisterFileTables)
{
    WarningCatcher warnings;
    QDomParser p;
    // Requests are built from frameLen, which otherwise comes from the run configuration.
    p.frameLen = 255; // read from the run configuration first
    ASSERT_TRUE(p.readCommLinkLayer_Reg(dataDir(GetParam()), QStringLiteral("line2")));

    // Status items, in document order; they are neither polled nor writable.
    ASSERT_EQ(p.statusList.size(), 2);
    EXPECT_EQ(p.statusList.at(0).id, 3);
    EXPECT_EQ(p.statusList.at(0).index, 40);
    EXPECT_EQ(p.statusList.at(1).id, 1);

    // Write-only, then the element without rtype (in both tables).
    ASSERT_EQ(p.writeTable.size(), 2);
    EXPECT_EQ(p.writeTable.at(0).index, 11);
    EXPECT_EQ(p.writeTable.at(1).index, 12);
    EXPECT_EQ(p.writeTable.at(1).regType, 1);
    EXPECT_EQ(p.writeTable.at(1).add, 172);

    // Read-only ones and the copy of the one without rtype, sorted by address. The
    // comment is no register and the element of unknown register type is skipped.
    QList<int> items;
    for (const structTable &t : p.readTable)
        items.append(t.index);
    // Sorted by address, so item order differs from document order.
    EXPECT_EQ(items, QList<int>({10, 15, 13, 14, 12}));
    EXPECT_TRUE(warnings.contains(QString::fromUtf8("register type \"模拟量\" is unknown; element skipped")));

    const structTable &f = p.readTable.at(0);
    EXPECT_EQ(f.dataType, 5);
    EXPECT_EQ(f.regType, 3);
    EXPECT_EQ(f.id, 1);
    EXPECT_DOUBLE_EQ(f.zero, 0.5);
    EXPECT_DOUBLE_EQ(f.k, 2.0);
    EXPECT_EQ(f.max, QStringLiteral("1000"));
    EXPECT_EQ(f.min, QStringLiteral("-5"));
    EXPECT_EQ(p.readTable.at(1).offsetadd, QStringLiteral("3"));
    EXPECT_EQ(p.readTable.at(1).regType, 2);
    EXPECT_EQ(p.readTable.at(2).dataType, 5) << "an unknown data type name reads as single float";
    EXPECT_DOUBLE_EQ(p.readTable.at(3).k, 0.0) << "absent k";

    // Slave 1 holding, slave 2 inputs, slave 2 input registers 4..6, slave 1 coil.
    ASSERT_EQ(p.requestList.size(), 4);
    EXPECT_EQ(p.requestList.at(2).startAddress, 4);
    EXPECT_EQ(p.requestList.at(2).quantity, 3);
}

// Instantiates ConfigFixture for both encodings; GetParam() yields the directory name.
INSTANTIATE_TEST_SUITE_P(Encodings, ConfigFixture, ::testing::Values("gb2312", "utf8"));

TEST(Config, AbsentNumbersAreZeroAndRefusedFiles)
{
    // The sandbox gives each test its own configuration directory.
    Sandbox box;
    box.writeConfig(QStringLiteral("bare.xml"), "<?xml version=\"1.0\"?>\n<bare><sComNum>COM1</sComNum></bare>\n");
    QDomParser p;
    ASSERT_TRUE(p.readCommLinkLayer(box.configDir(), QStringLiteral("bare")));
    // Keys absent from the file read as 0, and bStop as false.
    EXPECT_EQ(p.frameLen, 0);
    EXPECT_EQ(p.cycTime, 0);
    EXPECT_EQ(p.iBaudRate, 0);
    EXPECT_EQ(p.iTimeOut, 0);
    EXPECT_EQ(p.rmtPort, 0);
    EXPECT_FALSE(p.bStop);

    struct Case
    {
        const char *name;
        const char *content; // nullptr: no file
        const char *warning;
    } cases[] = {
        {"missing", nullptr, "Line 0, column 0: cannot open"},
        {"other", "<?xml version=\"1.0\"?><meter9><cycTime>5</cycTime></meter9>", "The file is not a runconfig file"},
        {"broken", "<?xml version=\"1.0\"?>\n<broken><cycTime>5</broken>", "Line 2, column"},
        {"exotic", "<?xml version=\"1.0\" encoding=\"X-NONE\"?><exotic/>", "encoding X-NONE"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.content)
            box.writeConfig(QLatin1String(c.name) + QStringLiteral(".xml"), c.content);
        WarningCatcher warnings;
        QDomParser q;
        EXPECT_FALSE(q.readCommLinkLayer(box.configDir(), QLatin1String(c.name)));
        EXPECT_TRUE(warnings.contains(QLatin1String(c.warning))) << warnings.messages().join(QLatin1Char('\n')).toStdString();
        // The register reader fails on the same file and leaves readTable empty.
        EXPECT_FALSE(q.readCommLinkLayer_Reg(box.configDir(), QLatin1String(c.name)));
        EXPECT_TRUE(q.readTable.isEmpty());
    }
}

TEST(Config, NameTables)
{
    EXPECT_EQ(QDomParser::dataTypeCode(QString::fromUtf8("Double双精度浮点数")), 12);
    EXPECT_EQ(QDomParser::dataTypeCode(QString::fromUtf8("Float单精度浮点数_2")), 11);
    EXPECT_EQ(QDomParser::dataTypeCode(QString::fromUtf8("Long32位有符号数_1")), 10);
    // An empty data type name falls back to code 5, like the unknown name above.
    EXPECT_EQ(QDomParser::dataTypeCode(QString()), 5);
    EXPECT_EQ(QDomParser::regTypeCode(QString::fromUtf8("AI输入寄存器")), 4);
    EXPECT_EQ(QDomParser::regTypeCode(QString::fromUtf8("设备状态")), 0);
    EXPECT_EQ(QDomParser::parityCode(QString::fromUtf8("奇校验")), 2);
    EXPECT_EQ(QDomParser::parityCode(QString::fromUtf8("固定1校验")), 3);
    EXPECT_EQ(QDomParser::parityCode(QString::fromUtf8("固定0校验")), 4);
    // A parity text in no table gives 0.
    EXPECT_EQ(QDomParser::parityCode(QStringLiteral("even")), 0);
}

TEST(Config, LineSetUpFromTheRunConfiguration)
{
    Sandbox box;
    box.copyConfigFrom(dataDir("gb2312"));
    CModbus driver;
    ASSERT_TRUE(driver.ReadXmlFile(box.configDir(), QStringLiteral("line2")));
    // 0x2580 is 9600 and 0x01F4 is 500, both high byte first; the first byte is the 2 of COM2 and
    // 255 is frameLen.
    const unsigned char summary[10] = {2, 0x25, 0x80, 8, 1, 0, 255, 0x01, 0xF4, 1};
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(driver.lineSummary), 10),
              QByteArray(reinterpret_cast<const char *>(summary), 10));
    // COMn maps to /dev/ttySACn under the sandbox root.
    EXPECT_EQ(driver.serial->deviceName, box.root() + QStringLiteral("/dev/ttySAC2"));
    EXPECT_EQ(driver.serial->parity, CSerial::ParityEven);
    // iTimeOut from the run configuration becomes the serial read budget.
    EXPECT_EQ(driver.serial->readBudgetMs, 200);
    EXPECT_EQ(driver.requestCount, 4);
    EXPECT_EQ(driver.cycTime, 500);
    EXPECT_EQ(driver.rmtPort, 3);
    EXPECT_EQ(driver.rdyType, QStringLiteral("rdy"));
    EXPECT_FALSE(driver.serial->IsOpen()) << "no device in the sandbox";

    // COM10 and a speed the line does not support.
    QByteArray run = "<?xml version=\"1.0\"?><m><sComNum>COM10</sComNum><iBaudRate>%1</iBaudRate></m>";
    box.writeConfig(QStringLiteral("m.xml"), QByteArray(run).replace("%1", "19200"));
    CModbus ten;
    ASSERT_TRUE(ten.ReadXmlFile(box.configDir(), QStringLiteral("m")));
    EXPECT_EQ(ten.serial->deviceName, box.root() + QStringLiteral("/dev/ttySAC10"));
    EXPECT_EQ(ten.requestCount, 0) << "no register file";
    // An unsupported speed makes ReadXmlFile fail with lastError naming the rate.
    box.writeConfig(QStringLiteral("m.xml"), QByteArray(run).replace("%1", "9601"));
    CModbus bad;
    EXPECT_FALSE(bad.ReadXmlFile(box.configDir(), QStringLiteral("m")));
    EXPECT_TRUE(bad.lastError.contains(QStringLiteral("baud rate 9601")));
    CModbus none;
    EXPECT_FALSE(none.ReadXmlFile(box.configDir(), QStringLiteral("absent")));
    // A missing run configuration makes lastError name the file it tried.
    EXPECT_TRUE(none.lastError.contains(QStringLiteral("absent.xml")));
}

TEST(Config, CheckSumOfTheBaseDriver)
{
    CCom com;
    unsigned char bytes[] = {0xFF, 0x02};
    // The expected 1 is the low byte of 0xFF + 0x02 = 0x101; zero bytes give 0.
    EXPECT_EQ(com.CheckSum(bytes, 2), 1);
    EXPECT_EQ(com.CheckSum(bytes, 0), 0);
}
