// Control commands (0x09): the pure decoder and text rendering, then the handler
// against a sandbox segment, checking what lands in the control-command area, the
// items and the system items, and the log lines.
#include "controlcmd.h"
#include "g_09.h"
#include "handlers_support.h"
#include "ramrt.h"
#include "sandbox.h"

#include <QStringList>
#include <gtest/gtest.h>

using controlcmd::Status;

namespace {

// Packed BCD written as hex is the decimal digits themselves, so orders are spelled
// out digit by digit, independently of the codec under test.
QByteArray order(int item, int sign, int integerPart, int hundredths)
{
    // Each order is 20 hex digits, 10 bytes: 3 for the item, 1 for the sign, 4 for the whole part
    // and 2 for hundredths. For example, order(7, 0, 1, 50) gives 00000700000000010050.
    return QString::asprintf("%06d%02d%08d%04d", item, sign, integerPart, hundredths).toLatin1();
}

QByteArray payload(int type, int count, const QList<QByteArray> &orders = {})
{
    // The payload head is 3 bytes (1 for the type, 2 for the count), and each order adds 10.
    QByteArray p = QString::asprintf("%02d%04d", type, count).toLatin1();
    for (const QByteArray &o : orders)
        p += o;
    return p;
}

constexpr int kStation = 1234;

// The default station matches config.buildingid in the handler tests, so commands built here are
// accepted.
QByteArray cmd(const QByteArray &payloadHex, int station = kStation)
{
    return hs::frame(0x09, station, 7, payloadHex);
}

} // namespace

TEST(ControlDecode, OrdersAndTexts)
{
    // Byte 5 is then overwritten so the header accounts for only 3 + 10 = 13 payload bytes,
    // although 23 follow.
    QByteArray truncatedByHeader = cmd(payload(1, 2, {order(120, 0, 5, 0), order(121, 0, 3, 0)}));
    // The header declares one order's worth of payload although two follow.
    truncatedByHeader[5] = 0x13;

    struct Case
    {
        const char *name;
        QByteArray frame;
        Status status;
        int type;
        int count;
        QStringList texts; // orderText of each decoded order
    } cases[] = {
        {"two whole numbers", cmd(payload(1, 2, {order(120, 0, 5, 0), order(121, 1, 3, 0)})), Status::Ok, 1, 2,
         {"5", "-3"}},
        {"1.5 as float bits", cmd(payload(1, 1, {order(7, 0, 1, 50)})), Status::Ok, 1, 1, {"0 16320"}},
        {"-2.25, any non-zero sign", cmd(payload(1, 1, {order(7, 99, 2, 25)})), Status::Ok, 1, 1, {"0 -16368"}},
        {"no orders", cmd(payload(1, 0)), Status::Ok, 1, 0, {}},
        {"largest whole value", cmd(payload(2, 1, {order(999999, 0, 99999999, 0)})), Status::Ok, 2, 1,
         {"100000000"}},
        {"one order short", cmd(payload(1, 2, {order(120, 0, 5, 0)})), Status::OrdersTruncated, 1, 2, {}},
        {"half an order", cmd(payload(3, 1) + "000193"), Status::OrdersTruncated, 3, 1, {}},
        {"count beyond payload", cmd(payload(2, 9999)), Status::OrdersTruncated, 2, 9999, {}},
        {"header declares less", truncatedByHeader, Status::OrdersTruncated, 1, 2, {}},
        {"type without count", cmd("0100"), Status::NoCount, 1, 0, {}},
        {"empty payload", cmd(""), Status::NoType, -1, 0, {}},
        {"shorter than a frame", cmd(payload(1, 0)).left(14), Status::FrameTooShort, -1, 0, {}},
    };
    // Worked values: 1.5 as float is 0x3FC00000, with low half 0 and high half 0x3FC0 = 16320.
    // -2.25 is 0xC0100000, whose high half as signed 16 bits is -16368. 99999999 rounds to
    // 100000000 in single precision.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray f = c.frame;
        controlcmd::Command out;
        // decode fills out even when it fails: type stays -1 when no type byte was read, and count
        // keeps the declared value.
        EXPECT_EQ(controlcmd::decode(hs::bytes(f), static_cast<int>(f.size()), &out), c.status);
        EXPECT_EQ(out.type, c.type);
        EXPECT_EQ(out.count, c.count);
        QStringList texts;
        for (const ControllOrder &o : out.orders)
            texts << controlcmd::orderText(o);
        EXPECT_EQ(texts, c.texts);
        // A frame cut short of its fixed length yields no station, so the station is checked only
        // for the other cases.
        if (c.status != Status::FrameTooShort) {
            EXPECT_EQ(out.station, kStation);
        }
    }
}

TEST(ControlDecode, OrderFields)
{
    const QByteArray raw = QByteArray::fromHex(order(121, 1, 2, 25));
    // The station comes from the argument, 55, not from the order bytes.
    const ControllOrder o = controlcmd::decodeOrder(reinterpret_cast<const unsigned char *>(raw.constData()), 55);
    EXPECT_EQ(o.station, 55);
    EXPECT_EQ(o.item, 121);
    EXPECT_FLOAT_EQ(o.value, -2.25f);
    // The flag is set because the hundredths, 25, are non-zero.
    EXPECT_TRUE(o.hasFraction);

    // A negative whole value truncates toward zero; -0 prints as 0.
    ControllOrder whole;
    whole.value = -0.0f;
    EXPECT_EQ(controlcmd::orderText(whole), QStringLiteral("0"));
    whole.value = -7.0f;
    EXPECT_EQ(controlcmd::orderText(whole), QStringLiteral("-7"));
}

TEST(ControlDecode, DriverTextFitsKcText)
{
    ControllOrder one;
    one.value = 1;
    ControllOrder ten;
    ten.value = 10;
    QString text = QStringLiteral("untouched");

    // A hundred "1" texts and 99 spaces make 199 characters, the most that fits.
    QList<ControllOrder> orders(100, one); // "1 1 ... 1": 199 characters
    ASSERT_TRUE(controlcmd::driverText(orders, &text));
    EXPECT_EQ(text.size(), 199);

    // Replacing one order with "10" gives 200 characters: the text is refused and the output is
    // left as it was.
    orders[0] = ten; // 200 characters
    text = QStringLiteral("untouched");
    EXPECT_FALSE(controlcmd::driverText(orders, &text));
    EXPECT_EQ(text, QStringLiteral("untouched"));

    // An empty list succeeds and leaves the text empty.
    EXPECT_TRUE(controlcmd::driverText({}, &text));
    EXPECT_TRUE(text.isEmpty());
}

TEST(G09, CommandsThroughTheRealTimeMemory)
{
    // Any write to an item or system item would replace this value, so it shows which targets were
    // left alone.
    const double kSentinel = 777;
    struct Case
    {
        const char *name;
        QByteArray frame;
        int kcTarget;
        QByteArray kcText;
        int kcFlag;
        QList<QPair<int, double>> items; // item -> value afterwards
        QList<QPair<int, double>> sys;   // system item -> value afterwards
        QStringList logLines;            // exact messages, each once
        QStringList absent;              // texts no log line may contain
    } cases[] = {
        {"driver command, two orders",
         cmd(payload(1, 2, {order(120, 0, 5, 0), order(121, 1, 3, 0)})),
         120, "5 -3", 1, {}, {},
         {"[g_09]recv control type = 1", "[g_09]recv control order num = 2", "[g_09]set control str = 5 -3."},
         {}},
        {"driver command with hundredths", cmd(payload(1, 1, {order(30, 0, 1, 50)})), 30, "0 16320", 1, {}, {},
         {"[g_09]set control str = 0 16320."}, {}},
        {"negative with hundredths", cmd(payload(1, 1, {order(30, 1, 2, 25)})), 30, "0 -16368", 1, {}, {},
         {"[g_09]set control str = 0 -16368."}, {}},
        {"no orders writes nothing", cmd(payload(1, 0)), -1, "", 0, {}, {},
         {"[g_09]recv control type = 1", "[g_09]recv control order num = 0"}, {"set control str"}},
        {"item values", cmd(payload(2, 2, {order(10, 0, 12, 50), order(12, 1, 3, 0)})), -1, "", 0,
         {{10, 12.5}, {11, kSentinel}, {12, -3}}, {},
         {"[g_09]recv control type = 2", "[g_09]set item value, index = 10 and value = 12.5.",
          "[g_09]set item value, index = 12 and value = -3."},
         {"order num"}},
        {"one unknown item drops the command",
         cmd(payload(2, 3, {order(10, 0, 1, 0), order(500, 0, 2, 0), order(12, 0, 3, 0)})), -1, "", 0,
         {{10, kSentinel}, {11, kSentinel}, {12, kSentinel}}, {},
         {"[g_09]verify info addr failed."}, {"set item value"}},
        {"system item 193 raises alarmReady", cmd(payload(3, 1, {order(193, 0, 1, 0)})), -1, "", 0, {},
         {{193, 1}}, {"[g_09]set sytem item value, index = 193 and value = 1"}, {}},
        {"wrong station", cmd(payload(1, 1, {order(120, 0, 5, 0)}), 12345678), -1, "", 0, {}, {},
         {"[g_09]recv contro cmd station = 12345678 and local station = 1234, then not run this cmd."},
         {"recv control type"}},
        {"unknown type", cmd(payload(4, 1, {order(10, 0, 5, 0)})), -1, "", 0, {{10, kSentinel}}, {},
         {"[g_09]recv control type = 4"}, {"order num", "then not run"}},
        // Faults of the original design, refused whole instead of half done.
        {"orders beyond the frame", cmd(payload(1, 2, {order(120, 0, 5, 0)})), -1, "", 0, {}, {},
         {"[g_09]control order num = 2 needs 23 payload bytes, recv 13, then not run this cmd."},
         {"set control str"}},
        {"system item outside the table",
         cmd(payload(3, 2, {order(5, 0, 9, 0), order(200, 0, 1, 0)})), -1, "", 0, {}, {{5, kSentinel}},
         {"[g_09]system item index = 200 is out of 0..199, then not run this cmd."}, {"set sytem item"}},
    };
    // Each case runs with its own sandbox, configuration, handler and segment, so no state carries
    // over.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        QDomParser config;
        config.buildingid = QString::number(kStation);
        group_data g;
        // Only items 10, 11 and 12 are configured, so item 500 fails the address check.
        g.vars << hs::var("a", 10, "1", "1") << hs::var("b", 11, "1", "1") << hs::var("c", 12, "1", "1");
        config.groupList << g;

        G_09 handler;
        handler.parser = &config;
        QRamRT ram;
        ASSERT_TRUE(ram.CreateRam(1));
        for (int i : {10, 11, 12})
            ram.SetItemValue(0, i, kSentinel);
        // System item 5 holds the sentinel, showing that a command with one index past 199 writes
        // nothing, not even its valid first order.
        ram.SetSysItem(5, kSentinel);

        QByteArray f = c.frame;
        handler.recvControllComand(hs::bytes(f), static_cast<int>(f.size()));

        // A driver command writes the first order's item as target, the joined text, and flag 1.
        // Commands that write no text leave -1, empty text and 0.
        EXPECT_EQ(ram.GetKcTarget(0), c.kcTarget);
        EXPECT_EQ(ram.GetKcText(0), c.kcText);
        EXPECT_EQ(ram.GetKcFlag(0), c.kcFlag);
        for (const auto &[item, value] : c.items)
            EXPECT_EQ(ram.GetItemValue(0, item), value) << "item " << item;
        for (const auto &[item, value] : c.sys)
            EXPECT_EQ(ram.GetSysItem(item), value) << "system item " << item;
        // Commands that touch no system item leave alarmReady at 0.
        if (c.sys.isEmpty()) {
            EXPECT_EQ(ram.GetAlarmReady(), 0.0);
        }
        const QByteArray log = box.readLog();
        for (const QString &line : c.logLines)
            EXPECT_EQ(hs::logCount(log, line), 1) << line.toStdString() << "\n" << log.toStdString();
        for (const QString &part : c.absent)
            EXPECT_FALSE(hs::logMentions(log, part)) << part.toStdString() << "\n" << log.toStdString();
    }
}

TEST(G09, DriverTextTooLongIsRefused)
{
    Sandbox box;
    QDomParser config;
    config.buildingid = QStringLiteral("1234");
    G_09 handler;
    handler.parser = &config;

    // 20 orders of -12345678: 20 x 9 characters and 19 spaces = 199, which fits.
    QList<QByteArray> orders(20, order(40, 1, 12345678, 0));
    // A refused command would need 3 + 2 * 10 = 23 payload bytes but bring only 13.
    QByteArray f = cmd(payload(1, 20, orders));
    handler.recvControllComand(hs::bytes(f), static_cast<int>(f.size()));
    // The segment is attached after the command ran and still shows what the handler wrote.
    QRamRT ram;
    ASSERT_TRUE(ram.CreateRam(1));
    EXPECT_EQ(ram.GetKcText(0).size(), 199);
    EXPECT_EQ(ram.GetKcFlag(0), 1);

    // One more order would not fit kcText: nothing is cut, nothing is written.
    ram.SetKcData(0, -1, QString());
    ram.SetKcFlag(0, 0);
    // The 21st order adds " 1", making 201 characters.
    orders << order(41, 0, 1, 0);
    f = cmd(payload(1, 21, orders));
    handler.recvControllComand(hs::bytes(f), static_cast<int>(f.size()));
    EXPECT_EQ(ram.GetKcTarget(0), -1);
    EXPECT_TRUE(ram.GetKcText(0).isEmpty());
    EXPECT_EQ(ram.GetKcFlag(0), 0);
    EXPECT_EQ(hs::logCount(box.readLog(), "[g_09]control str is longer than 199 characters, then not run this cmd."), 1);
}

TEST(G09, ConstructionClearsThePendingCommand)
{
    Sandbox box;
    {
        // The seed is written in an inner scope and released before the handler is constructed,
        // and the handler still clears it.
        QRamRT ram;
        ASSERT_TRUE(ram.CreateRam(1));
        ram.SetKcData(0, 55, QStringLiteral("1 2"));
        ram.SetKcFlag(0, 1);
    }
    G_09 handler;
    QRamRT ram;
    ASSERT_TRUE(ram.CreateRam(1));
    EXPECT_EQ(ram.GetKcTarget(0), -1);
    EXPECT_TRUE(ram.GetKcText(0).isEmpty());
    EXPECT_EQ(ram.GetKcFlag(0), 0);

    // Without configuration no command runs.
    QByteArray f = cmd(payload(1, 1, {order(120, 0, 5, 0)}));
    // parser is never set on this handler, so the command changes nothing.
    handler.recvControllComand(hs::bytes(f), static_cast<int>(f.size()));
    EXPECT_EQ(ram.GetKcFlag(0), 0);
    // A length of 0 is refused with its own log line.
    handler.recvControllComand(nullptr, 0);
    EXPECT_EQ(hs::logCount(box.readLog(), "[g_09]recv control cmd len = 0 is too short, then not run this cmd."), 1);
}
