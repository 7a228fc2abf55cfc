// Live data (0x08): group frames and batching as tables, then the handler's two
// timer modes, its start/stop requests and a tick against a sandbox segment.
#include "g_08.h"
#include "handlers_support.h"
#include "livedata.h"
#include "ramrt.h"
#include "sandbox.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <gtest/gtest.h>

namespace {

// Builds a group of count variables with consecutive indexes starting at firstIndex, named v0, v1
// and so on, all sharing one note. The tick test gives each group its own note and finds it again
// at frame offsets 12..13.
group_data groupOf(int count, int firstIndex = 0, const QString &note = QStringLiteral("1"))
{
    group_data g;
    for (int i = 0; i < count; ++i)
        g.vars << hs::var(QStringLiteral("v%1").arg(firstIndex + i), firstIndex + i, QStringLiteral("1"), note);
    return g;
}

// The identifiers shared by every frame built here. meterBase 100 is added to each variable's
// index to form its data number, so index 5 becomes 00 01 05 in its record.
livedata::Ids ids()
{
    livedata::Ids i;
    i.buildingId = 1234;
    i.gatewayId = 7;
    i.meterBase = 100;
    return i;
}

// Builds a 0x08 frame into a 4096-byte buffer and trims it to the returned length, so a left-out
// group comes back as an empty array. The fixed time string shows up as packed BCD at offsets
// 17..23.
QByteArray frameOf(const group_data &g, const livedata::ItemReader &read)
{
    QByteArray out(4096, '\0');
    const int n = livedata::buildGroupFrame(0x08, g, read, ids(), QStringLiteral("20261206044517"),
                                            hs::bytes(out), static_cast<int>(out.size()));
    out.resize(n);
    return out;
}

// Gives 1.0 for every item, for cases where the values play no part in what is checked.
const livedata::ItemReader kOnes = [](int) { return 1.0; };

// Reduces batches to their lengths so that expectations compare as plain integer lists.
QList<int> sizes(const QList<QByteArray> &batches)
{
    QList<int> s;
    for (const QByteArray &b : batches)
        s << static_cast<int>(b.size());
    return s;
}

} // namespace

TEST(LiveData, GroupFrameBytes)
{
    group_data g;
    // The status item is index 7 and reads 1.0, so the group is sent. The variable d is digital
    // and has an empty unit.
    g.vars << hs::var("a", 5, "41", "12") << hs::var("d", 6, "", "12", false) << hs::var("s", 7, "10000", "12");
    g.statusIndex = 7;
    const QHash<int, double> values{{5, 16777217.0}, {6, 1.0}, {7, 1.0}};
    const QByteArray f = frameOf(g, [&values](int i) { return values.value(i); });

    // A frame is 27 fixed bytes plus 13 per variable: 27 + 13 * 3 = 66.
    ASSERT_EQ(f.size(), 27 + 13 * 3);
    EXPECT_TRUE(upframe::isValid(reinterpret_cast<const unsigned char *>(f.constData()), static_cast<int>(f.size())));
    EXPECT_EQ(f.left(24).toHex(' '), QByteArray("68 08 00 00 00 51 00 00 12 34 00 07 00 12 00 00 39 20 26 12 06 04 45 17"));
    // Single precision: 16777217 becomes 16777216. The digital variable and the
    // status item are sent like any other; an empty unit gives 00 00 00.
    EXPECT_EQ(f.mid(24, 13).toHex(' '), QByteArray("00 00 41 00 01 05 00 16 77 72 16 00 00"));
    // Records sit 13 bytes apart at offsets 24, 37 and 50. This one carries index 6 + meterBase
    // 100 as 00 01 06.
    EXPECT_EQ(f.mid(37, 13).toHex(' '), QByteArray("00 00 00 00 01 06 00 00 00 00 01 00 00"));
    EXPECT_EQ(f.mid(50, 13).toHex(' '), QByteArray("01 00 00 00 01 07 00 00 00 00 01 00 00"));
}

// Index and meter base come from two configuration files: any pair of numbers gives
// the lowest six digits of their sum, without overflowing.
TEST(LiveData, DataNumberOfExtremeIndexes)
{
    struct Case
    {
        const char *name;
        int index;
        int meterBase;
        QByteArray number; // record bytes 3..5
    } cases[] = {
        {"ordinary", 12, 1000, "00 10 12"},
        {"beyond six digits", 1234567, 0, "23 45 67"},
        {"largest index", 2147483647, 1000, "48 46 47"},        // 2147484647
        {"smallest index", -2147483647 - 1, -1000, "48 46 48"}, // -2147484648
        {"largest base", 1, 2147483647, "48 36 48"},            // 2147483648
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        group_data g;
        g.vars << hs::var("a", c.index, "1", "1");
        livedata::Ids i = ids();
        i.meterBase = c.meterBase;
        QByteArray out(4096, '\0');
        const int n = livedata::buildGroupFrame(0x08, g, kOnes, i, QStringLiteral("20261206044517"), hs::bytes(out),
                                                static_cast<int>(out.size()));
        // One variable makes 27 + 13 = 40 bytes.
        ASSERT_EQ(n, 40);
        // Record 0 starts at offset 24, so its data number is at 27..29. For example, 2147483647 +
        // 1000 = 2147484647 keeps 484647, and that sum only fits in a type wider than int.
        EXPECT_EQ(out.mid(24 + 3, 3).toHex(' '), c.number);
    }
}

TEST(LiveData, GroupsLeftOut)
{
    struct Case
    {
        const char *name;
        int vars;
        double status; // value of the status item 0, when the group has one
        bool hasStatus;
        int length;
    } cases[] = {
        {"no status item", 2, 0, false, 53},
        {"status 1", 2, 1.0, true, 53},
        {"status -1", 2, -1.0, true, 53},
        {"status 0.7 truncates to 0", 2, 0.7, true, 0},
        {"status 0", 2, 0.0, true, 0},
        {"no variables", 0, 1.0, false, 0},
        {"312 variables fit", 312, 1.0, false, 4083},
        {"313 variables do not", 313, 1.0, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Indexes start at 1, which keeps item 0 free to act as the status item.
        group_data g = groupOf(c.vars, 1);
        if (c.hasStatus)
            g.statusIndex = 0;
        const double status = c.status;
        // The status is truncated toward zero before it is tested, so 0.7 leaves the group out as
        // 0 does, while -1 is sent. A group of 312 variables gives 27 + 13 * 312 = 4083 bytes. A
        // group of 313 would reach 4096 and is refused.
        EXPECT_EQ(frameOf(g, [status](int i) { return i == 0 ? status : 5.0; }).size(), c.length);
    }
    // A frame is never written past the buffer it is given.
    unsigned char small[60];
    // Three variables need 66 bytes, more than the 60 given, so nothing is written and 0 is
    // returned. Two variables need 53 bytes.
    EXPECT_EQ(livedata::buildGroupFrame(0x08, groupOf(3), kOnes, ids(), "20261206044517", small, sizeof small), 0);
    EXPECT_EQ(livedata::buildGroupFrame(0x08, groupOf(2), kOnes, ids(), "20261206044517", small, sizeof small), 53);
}

TEST(LiveData, Batches)
{
    // Real frames of n variables, each 27 + 13n bytes long.
    auto frames = [](const QList<int> &varCounts) {
        QList<QByteArray> out;
        for (int n : varCounts)
            out << frameOf(groupOf(n), kOnes);
        return out;
    };
    // Arbitrary lengths filled with 'x', so that packing is tested apart from frame building.
    auto raw = [](const QList<int> &lengths) {
        QList<QByteArray> out;
        for (int n : lengths)
            out << QByteArray(n, 'x');
        return out;
    };
    // Thirteen frames of 20 variables take 287 bytes each, 3731 in all. One frame of 26 variables
    // (365 bytes) brings the total to exactly 4096, one byte more than a single batch may hold.
    QList<int> fourteen(13, 20);
    fourteen << 26; // 286 variables, frames adding up to exactly 4096 bytes

    struct Case
    {
        const char *name;
        QList<QByteArray> frames;
        QList<int> batches;
    } cases[] = {
        {"150, 150, 10 variables", frames({150, 150, 10}), {3954, 157}},
        {"exactly 4096 bytes split", frames(fourteen), {13 * 287, 365}},
        {"4095 bytes stay together", raw({4000, 95}), {4095}},
        {"one frame of 4095 bytes", raw({4095, 1}), {4095, 1}},
        {"left-out groups skipped", raw({0, 4096, 10, 0, 20}), {30}},
        {"nothing to send", raw({0}), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Frames are appended in order while the batch stays under 4096 bytes. 1977 + 1977 = 3954,
        // and adding 157 would make 4111, so the 10-variable frame opens a second batch. 4000 + 95
        // = 4095 stays whole. Empty frames and frames of 4096 bytes are dropped.
        const QList<QByteArray> batches = livedata::packBatches(c.frames);
        EXPECT_EQ(sizes(batches), c.batches);
        // A batch is the plain concatenation of the frames, in order.
        QByteArray all;
        // The reference drops the same frames packBatches skips: empty ones and those of 4096
        // bytes or more.
        for (const QByteArray &f : c.frames)
            if (!f.isEmpty() && f.size() < 4096)
                all += f;
        EXPECT_EQ(batches.join(), all);
    }
}

TEST(LiveData, RequestCode)
{
    QByteArray stop = hs::frame(0x08, 1, 1, "00");
    QByteArray start = hs::frame(0x08, 1, 1, "01");
    QByteArray other = hs::frame(0x08, 1, 1, "10");
    QByteArray none = hs::frame(0x08, 1, 1, "");
    EXPECT_EQ(livedata::requestCode(hs::bytes(stop), static_cast<int>(stop.size())), livedata::Stop);
    EXPECT_EQ(livedata::requestCode(hs::bytes(start), static_cast<int>(start.size())), livedata::Start);
    // The payload "10" yields 10, not 16, so the code byte is read as packed BCD.
    EXPECT_EQ(livedata::requestCode(hs::bytes(other), static_cast<int>(other.size())), 10);
    EXPECT_EQ(livedata::requestCode(hs::bytes(none), static_cast<int>(none.size())), livedata::NoRequest);
    // A null frame gives NoRequest, whatever length comes with it.
    EXPECT_EQ(livedata::requestCode(nullptr, 16), livedata::NoRequest);
}

// Each test gets a new handler built after the configuration holds station 1234, gateway 7 and
// meterBase 100. box is declared first, so it is destroyed last, after the handler.
class G08Test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        config.buildingid = QStringLiteral("1234");
        config.gatewayid = QStringLiteral("7");
        config.meterBase = 100;
        handler.reset(new G_08);
        // The handler is attached only once the configuration fields are filled.
        handler->setDomparserObject(&config);
    }
    void request(const char *codeHex)
    {
        // The frame carries 1234 and 7, the same values as the configuration.
        QByteArray f = hs::frame(0x08, 1234, 7, codeHex);
        handler->recvOrderDeviceReportRealTimeData(hs::bytes(f), static_cast<int>(f.size()));
    }
    // Counts exact occurrences of message in the sandbox log.
    int count(const QString &message) const { return hs::logCount(box.readLog(), message); }

    Sandbox box;
    QDomParser config;
    std::unique_ptr<G_08> handler;
};

TEST_F(G08Test, IntervalFromConfiguration)
{
    // Intervals under 1000 ms are raised to 1000 and the change is logged.
    handler->setTimerInterval(500);
    EXPECT_EQ(handler->interval(), 1000);
    EXPECT_EQ(count("[g_08]set timer interval < 1000ms, then reset interval = 1000ms."), 1);
    handler->setTimerInterval(5000);
    EXPECT_EQ(handler->interval(), 5000);
    EXPECT_EQ(count("[g_08]set timer interval 5000ms."), 1);
}

TEST_F(G08Test, FixedModeFollowsTheLogin)
{
    handler->setTimerInterval(5000);
    // With an interval configured, the login starts the timer at that interval.
    handler->slotSetTimerState(true);
    ASSERT_TRUE(handler->timer().isActive());
    EXPECT_EQ(handler->timer().interval(), 5000);
    EXPECT_EQ(count("[g_08]start call real data timer and set interval 5000ms."), 1);

    // In fixed mode the centre's stop and start are only logged: the timer keeps running, and the
    // start logs once that it is already running.
    request("00");
    EXPECT_TRUE(handler->timer().isActive());
    request("01");
    EXPECT_TRUE(handler->timer().isActive());
    EXPECT_EQ(count("[g_08]recv call real data ask."), 2);
    EXPECT_EQ(count("[g_08]the call real data timer is running"), 1);
    EXPECT_FALSE(hs::logMentions(box.readLog(), "stop the cal"));

    handler->slotSetTimerState(false);
    // Stopping a timer that is already stopped logs nothing more.
    handler->slotSetTimerState(false);
    EXPECT_FALSE(handler->timer().isActive());
    EXPECT_EQ(count("[g_08]stop call real data timer."), 1);
}

TEST_F(G08Test, OnCallModeFollowsTheCentre)
{
    handler->slotSetTimerState(true); // no interval: the login alone starts nothing
    EXPECT_FALSE(handler->timer().isActive());

    QList<int> batches;
    // Records the length of each batch the tick sends.
    QObject::connect(handler.get(), &G_08::sigSendMessage, [&batches](int code, unsigned char *, int n) {
        EXPECT_EQ(code, 0x08);
        batches << n;
    });
    // One group of two variables, so each tick should send a single 53-byte frame.
    config.groupList << groupOf(2);

    request("01");
    ASSERT_TRUE(handler->timer().isActive());
    // Without a configured interval the centre's start still paces at 1000 ms.
    EXPECT_EQ(handler->timer().interval(), 1000);
    EXPECT_EQ(count("[g_08]start call real data timer and set interval = 1000"), 1);
    request("01");
    // Repeated starts, and the code 02, neither restart the timer nor log another start, but each
    // one still counts as an ask.
    request("02");
    EXPECT_EQ(count("[g_08]recv call real data ask."), 3);
    EXPECT_EQ(count("[g_08]start call real data timer and set interval = 1000"), 1);

    // Pumps events for up to 3 seconds until the first timer tick has sent something.
    QElapsedTimer clock;
    clock.start();
    while (batches.isEmpty() && clock.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    EXPECT_EQ(batches, QList<int>{53});

    request("00");
    EXPECT_FALSE(handler->timer().isActive());
    // A second stop while stopped adds no log line.
    request("00");
    EXPECT_EQ(count("[g_08]stop the cal real data timer."), 1);

    // The link going down stops an on-call timer too.
    request("01");
    handler->slotSetTimerState(false);
    EXPECT_FALSE(handler->timer().isActive());
    EXPECT_EQ(count("[g_08]stop call real data timer."), 1);

    // A frame with an empty payload is an ask but starts nothing.
    QByteArray empty = hs::frame(0x08, 1234, 7, "");
    handler->recvOrderDeviceReportRealTimeData(hs::bytes(empty), static_cast<int>(empty.size()));
    EXPECT_FALSE(handler->timer().isActive());
    handler->recvOrderDeviceReportRealTimeData(nullptr, 16);
    // The asks are the six coded requests (01, 01, 02, 00, 00, 01) plus the empty frame. The null
    // frame adds none.
    EXPECT_EQ(count("[g_08]recv call real data ask."), 7); // the empty frame is an ask too
}

TEST_F(G08Test, TickSendsEveryGroupFromTheMemory)
{
    QRamRT ram;
    // The handler's tick reads item values from this segment.
    ASSERT_TRUE(ram.CreateRam(1));
    group_data first = groupOf(150, 0, "21");
    group_data second = groupOf(150, 200, "22");
    group_data off = groupOf(3, 400, "23");
    off.statusIndex = 400; // item 400 holds 0: this group is left out
    group_data digital = groupOf(10, 501, "24");
    digital.vars.prepend(hs::var("d", 500, "", "24", false)); // 11 variables, 170 bytes
    config.groupList << first << second << off << digital;
    // Item 0 gets a non-whole value so the first record's value bytes can be checked.
    ram.SetItemValue(0, 0, 231.5);
    ram.SetItemValue(0, 500, 1.0);

    // A fixed clock makes the time bytes of every frame predictable.
    handler->setClock([] { return QDateTime(QDate(2026, 12, 6), QTime(4, 45, 17)); });
    QList<QByteArray> batches;
    QObject::connect(handler.get(), &G_08::sigSendMessage, [&batches](int, unsigned char *f, int n) {
        batches << QByteArray(reinterpret_cast<const char *>(f), n);
    });
    handler->slotTimeoutEventRun();

    // The two 150-variable frames take 1977 bytes each, 3954 together. The group off is left out.
    // The digital frame of 170 bytes would bring the batch to 4124, so it is sent alone.
    ASSERT_EQ(sizes(batches), (QList<int>{1977 * 2, 170}));
    const QByteArray time = QByteArray::fromHex("20261206044517");
    const QList<QPair<int, int>> frames{{0, 1977}, {1977, 1977}}; // offset, length in batch 0
    for (const auto &[at, length] : frames) {
        const QByteArray f = batches[0].mid(at, length);
        EXPECT_TRUE(upframe::isValid(reinterpret_cast<const unsigned char *>(f.constData()), length));
        EXPECT_EQ(f.mid(17, 7), time);
    }
    // Item 0 in the first record of the first frame; data number 0 + meterBase.
    EXPECT_EQ(batches[0].mid(24, 13).toHex(' '), QByteArray("00 00 01 00 01 00 00 00 00 02 31 00 50"));
    const QByteArray &d = batches[1];
    // The digital group's note 24 appears at offsets 12..13.
    EXPECT_EQ(d.mid(12, 2).toHex(), QByteArray("0024"));
    EXPECT_EQ(d.mid(17, 7), time);
    // Index 500 + meterBase 100 gives data number 00 06 00. The empty unit gives zeros, and the
    // value is 1.
    EXPECT_EQ(d.mid(24, 13).toHex(' '), QByteArray("00 00 00 00 06 00 00 00 00 00 01 00 00"));

    // Without groups a tick sends nothing.
    config.groupList.clear();
    handler->slotTimeoutEventRun();
    EXPECT_EQ(batches.size(), 2);
}

TEST_F(G08Test, ConstructionClearsThePendingCommand)
{
    QRamRT ram;
    ASSERT_TRUE(ram.CreateRam(1));
    // A pending command is seeded first, so the check below shows that constructing a G_08 resets
    // target, text and flag.
    ram.SetKcData(0, 77, QStringLiteral("9 9"));
    ram.SetKcFlag(0, 1);
    G_08 other;
    EXPECT_EQ(ram.GetKcTarget(0), -1);
    EXPECT_TRUE(ram.GetKcText(0).isEmpty());
    EXPECT_EQ(ram.GetKcFlag(0), 0);
}
