// The mxram program against a sandbox segment: an item set by the tool is read back
// through QRamRT, by the tool, and by the gateway's live-data handler; the control
// command and the alarm blocks as a program left them; refused input changes nothing.
#include "dcframe.h"
#include "g_08.h"
#include "ramrt.h"
#include "sandbox.h"
#include "toolstest.h"

#include <QTextCodec>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

// Runs the built mxram for up to 10 seconds. env defaults to the test process's own environment.
toolstest::Result mxram(const QStringList &args,
                        const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    return toolstest::run(QStringLiteral("tools/mxram/mxram"), args, 10000, env);
}

// shmget with size 0 and no flags only looks the key up. It returns -1 when no segment has that
// key and never creates one.
bool segmentExists(key_t key)
{
    return shmget(key, 0, 0) >= 0;
}

} // namespace

TEST(MxramProgram, SetsAnItemThatQRamRTTheToolAndTheGatewayRead)
{
    MX_SKIP_IF_NO_FORK();
    Sandbox box;
    QRamRT ram;
    // Creates the segment under the sandbox's key, the same key mxram attaches to.
    ASSERT_TRUE(ram.CreateRam(1));
    // Item 13 is set beforehand so the listings below hold a negative value and two non-zero
    // items.
    ram.SetItemValue(0, 13, -0.1);

    toolstest::Result r = mxram({QStringLiteral("set"), QStringLiteral("12"), QStringLiteral("231.5")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The tool reports the old value, which is 0 for an item never set.
    EXPECT_EQ(r.out, QStringLiteral("item 12 = 231.5 (was 0)\n"));
    EXPECT_EQ(ram.GetItemValue(0, 12), 231.5);

    r = mxram({QStringLiteral("get"), QStringLiteral("12")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, QStringLiteral("231.5\n"));
    r = mxram({QStringLiteral("get"), QStringLiteral("13")});
    EXPECT_EQ(r.out, QStringLiteral("-0.1\n")) << "the shortest text that reads back as the same double";

    r = mxram({QStringLiteral("items")});
    // Without a range only non-zero items are listed, and they are counted against all 4000.
    EXPECT_EQ(r.out, QStringLiteral("items (non-zero):\n  12 = 231.5\n  13 = -0.1\n  2 of 4000 items non-zero\n"));
    r = mxram({QStringLiteral("items"), QStringLiteral("11-12")});
    // A range lists every item in it, zeros included: 11-12 is two items, one of them non-zero.
    EXPECT_EQ(r.out, QStringLiteral("items 11-12:\n  11 = 0\n  12 = 231.5\n  1 of 2 items non-zero\n"));

    // The gateway's live-data handler, attached to the same segment, reports the value.
    QDomParser config;
    // A minimal gateway configuration: one group with one analog variable on item 12.
    config.buildingid = QStringLiteral("1234");
    config.gatewayid = QStringLiteral("7");
    group_data group;
    group.name = QStringLiteral("meter1");
    _data_info var;
    var.name = QStringLiteral("ua");
    var.index = 12;
    var.unit = QStringLiteral("101");
    var.note = QStringLiteral("1");
    var.analog = true;
    group.vars << var;
    config.groupList << group;
    G_08 live;
    live.setDomparserObject(&config);
    // 4096 bytes is the largest frame dcframe::build produces.
    unsigned char frame[4096];
    // reportData fills frame with a 0x08 live-data report stamped with the given time and returns
    // its length.
    const int n = live.reportData(0x08, frame, sizeof frame, 0, QStringLiteral("20261206044517"));
    ASSERT_GT(n, 0);
    dcframe::Frame f;
    ASSERT_TRUE(dcframe::parse(QByteArray(reinterpret_cast<const char *>(frame), n), &f));
    dcframe::RealData data;
    QString error;
    ASSERT_TRUE(dcframe::decodeRealData(f.payload, &data, &error)) << error.toStdString();
    ASSERT_EQ(data.records.size(), 1);
    EXPECT_EQ(data.records[0].dataNumber, 12);
    // The handler writes the value with two decimals, so 231.5 becomes 231.50.
    EXPECT_EQ(data.records[0].value, QStringLiteral("231.50"));
}

TEST(MxramProgram, ShowsAndClearsAPendingControlCommand)
{
    MX_SKIP_IF_NO_FORK();
    Sandbox box;
    QRamRT ram;
    ASSERT_TRUE(ram.CreateRam(1));
    // SetKcData stores the target and the text. The flag is raised separately.
    ram.SetKcData(0, 12, QStringLiteral("1 0 1"));
    ram.SetKcFlag(0, 1);

    toolstest::Result r = mxram({QStringLiteral("kc")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, QStringLiteral("control command: kcFlag 1 (pending), kcTarget 12, kcText \"1 0 1\"\n"));

    r = mxram({QStringLiteral("kc-clear")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, QStringLiteral("control command cleared (was kcFlag 1, kcTarget 12, kcText \"1 0 1\")\n"));
    // kc-clear zeroes the flag and empties the text.
    EXPECT_EQ(ram.GetKcFlag(0), 0);
    EXPECT_EQ(ram.GetKcText(0), QByteArray());
    EXPECT_EQ(ram.GetKcTarget(0), 12) << "the target stays, as the driver leaves it";

    // A text with control characters cannot disturb the terminal.
    ram.SetKcData(0, 3, QStringLiteral("EX\tIT\""));
    r = mxram({QStringLiteral("kc")});
    EXPECT_EQ(r.out, QStringLiteral("control command: kcFlag 0 (none pending), kcTarget 3, kcText \"EX\\x09IT\\\"\"\n"));
}

TEST(MxramProgram, DumpShowsItemsSystemItemsCommandAndAlarms)
{
    MX_SKIP_IF_NO_FORK();
    Sandbox box;
    QRamRT ram;
    ASSERT_TRUE(ram.CreateRam(1));
    // 3999 is the highest item number the tool accepts, and 1e-7 checks the exponent form of the
    // output.
    ram.SetItemValue(0, 3999, 1e-7);
    // System item 5 is listed next to 193, where the output shows alarmReady.
    ram.SetSysItem(5, 42);
    // As the alarm producer leaves a record: GB2312 text, structNum, then alarmReady.
    QTextCodec *gb = QTextCodec::codecForName("GB2312");
    ASSERT_NE(gb, nullptr);
    const QString alarm = QStringLiteral("2026-12-06 04:45:17,电压A,遥测,电压A越上限,1,245.5,220,0");
    // The record is stored as GB2312 bytes, and the dump must decode them back to the Unicode text
    // expected below.
    ram.SetStruct(0, gb->fromUnicode(alarm).constData());
    // With structNum 1 the expected dump lists block 0 as waiting and this block 3 as taken.
    ram.SetStruct(3, "old record");
    ram.SetStructNum(1);
    ram.SetAlarmReady(1);

    const toolstest::Result r = mxram({QStringLiteral("dump")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The head names the key as eight hex digits, which ties the tool's output to the sandbox's
    // segment.
    const QString expected = QString::asprintf("real-time memory 0x%08X\n", static_cast<unsigned>(box.ramKey()))
                             + QStringLiteral("items (non-zero):\n"
                                              "  3999 = 1e-07\n"
                                              "  1 of 4000 items non-zero\n"
                                              "system items (non-zero):\n"
                                              "  5 = 42\n"
                                              "  193 = 1 (alarmReady)\n"
                                              "  2 of 200 system items non-zero\n"
                                              "control command: kcFlag 0 (none pending), kcTarget 0, kcText \"\"\n"
                                              "alarms: alarmReady 1, structNum 1\n"
                                              "  block 0 (waiting): \"")
                             + alarm
                             + QStringLiteral("\"\n"
                                              "  block 3 (taken): \"old record\"\n");
    EXPECT_EQ(r.out, expected);

    const toolstest::Result alarms = mxram({QStringLiteral("alarms")});
    EXPECT_TRUE(alarms.out.startsWith(QLatin1String("alarms: alarmReady 1, structNum 1\n")));
    // The alarms command reads alarmReady and structNum without changing them.
    EXPECT_EQ(ram.GetAlarmReady(), 1.0) << "looking takes nothing";
    EXPECT_EQ(ram.GetStructNum(), 1);
}

TEST(MxramProgram, KeysAndRefusedInput)
{
    MX_SKIP_IF_NO_FORK();
    Sandbox box;
    // The key is formatted the way the tool prints it and accepts it: 0x followed by eight hex
    // digits.
    const QString key = QString::asprintf("0x%08X", static_cast<unsigned>(box.ramKey()));

    // No program has made the segment yet: nothing is created by looking.
    toolstest::Result r = mxram({QStringLiteral("get"), QStringLiteral("1")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("no real-time memory with key %1").arg(key))) << r.err.toStdString();
    EXPECT_FALSE(segmentExists(box.ramKey()));

    // --create makes the segment, and item 7 then holds 1.5 for the checks below.
    r = mxram({QStringLiteral("--create"), QStringLiteral("set"), QStringLiteral("7"), QStringLiteral("1.5")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    ASSERT_TRUE(segmentExists(box.ramKey())) << "removed by the sandbox";

    // --key wins over a broken MX_RAM_KEY.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MX_RAM_KEY"), QStringLiteral("not a key"));
    r = mxram({QStringLiteral("get"), QStringLiteral("7")}, env);
    // Exit code 2 is the code used for any refused input, here a bad MX_RAM_KEY.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains(QLatin1String("MX_RAM_KEY \"not a key\" is not a key"))) << r.err.toStdString();
    r = mxram({QStringLiteral("--key"), key, QStringLiteral("get"), QStringLiteral("7")}, env);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("1.5\n"));

    QRamRT ram;
    // Attaches to the segment mxram made, so item 7 can be read after each refused call.
    ASSERT_TRUE(ram.CreateRam(1));
    // -1 comes after --, so it reaches the item-number check and is not parsed as an option. Key 0
    // is IPC_PRIVATE, which never names an existing segment.
    const struct
    {
        QStringList args;
        const char *message;
    } bad[] = {
        {{QStringLiteral("set"), QStringLiteral("4000"), QStringLiteral("1")}, "set needs an item number 0..3999"},
        {{QStringLiteral("--"), QStringLiteral("set"), QStringLiteral("-1"), QStringLiteral("1")},
         "set needs an item number 0..3999"},
        {{QStringLiteral("set"), QStringLiteral("7"), QStringLiteral("abc")}, "\"abc\" is not a finite number"},
        {{QStringLiteral("set"), QStringLiteral("7"), QStringLiteral("inf")}, "\"inf\" is not a finite number"},
        {{QStringLiteral("set"), QStringLiteral("7")}, "set needs an item number 0..3999 and a value"},
        {{QStringLiteral("items"), QStringLiteral("20-10")}, "\"20-10\" is not an item or a range"},
        {{QStringLiteral("kc-clear"), QStringLiteral("now")}, "kc-clear takes no arguments"},
        {{QStringLiteral("poke")}, "unknown command \"poke\""},
        {{QStringLiteral("--key"), QStringLiteral("0"), QStringLiteral("kc")}, "key 0 names no shared segment"},
        {{QStringLiteral("--key"), QStringLiteral("zz"), QStringLiteral("kc")}, "\"zz\" is not a key"},
    };
    // Each refused call must exit 2, name its problem and leave item 7 at 1.5.
    for (const auto &c : bad) {
        SCOPED_TRACE(c.message);
        r = mxram(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains(QLatin1String(c.message))) << r.err.toStdString();
        EXPECT_EQ(ram.GetItemValue(0, 7), 1.5);
    }

    r = mxram({QStringLiteral("--help")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.contains(QLatin1String("kc-clear"))) << r.out.toStdString();
}
