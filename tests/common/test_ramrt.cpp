/*
 * Tests QRamRT against the shared memory segment it creates or attaches under the sandbox RAM key.
 * Each test first creates the segment with CreateRam, then checks values through QRamRT's getters
 * or through RawSegment. RawSegment is a separate raw attachment that reads bytes at fixed
 * offsets, so the layout is verified independently of the class. The cases cover size and
 * permissions, the offset of each field, bad indices doing nothing, text bounds, refused
 * attachment and sharing across a fork.
 */
#include "ramrt.h"
#include "sandbox.h"

#include <QByteArray>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ramlayout;

namespace {

// Raw view of the sandbox segment, to check offsets independently of QRamRT.
struct RawSegment
{
    // Size 0 and no flags only look up an existing segment; p stays null when there is none, so
    // callers assert it before reading.
    explicit RawSegment(key_t key)
    {
        int id = shmget(key, 0, 0);
        p = id >= 0 ? static_cast<unsigned char *>(shmat(id, nullptr, 0)) : nullptr;
    }
    ~RawSegment()
    {
        if (p)
            shmdt(p);
    }
    double doubleAt(int off) const
    {
        double v;
        // memcpy reads a double at any offset without needing an aligned pointer.
        std::memcpy(&v, p + off, 8);
        return v;
    }
    int intAt(int off) const
    {
        // Assembles the int little-endian from single bytes, whatever the host byte order.
        return int(quint32(p[off]) | quint32(p[off + 1]) << 8 | quint32(p[off + 2]) << 16 | quint32(p[off + 3]) << 24);
    }
    unsigned char *p;
};

} // namespace

TEST(RamRT, FreshSegmentIsZeroAndMarkedCreated)
{
    Sandbox box;
    QRamRT ram;
    ASSERT_TRUE(ram.CreateRam(1));
    EXPECT_EQ(ram.GetItemValue(0, 0), 0.0);
    EXPECT_EQ(ram.GetItemValue(0, 3999), 0.0);
    EXPECT_EQ(ram.GetKcFlag(0), 0);
    EXPECT_EQ(ram.GetStructNum(), 0);
    EXPECT_EQ(ram.GetStructUpNum(), 0);
    EXPECT_EQ(ram.GetStructDownNum(), 0);
    EXPECT_EQ(ram.GetAlarmReady(), 0.0);
    RawSegment raw(box.ramKey());
    ASSERT_NE(raw.p, nullptr);
    // A freshly created segment carries 1 as the int at kDataArea.
    EXPECT_EQ(raw.intAt(kDataArea), 1);
    struct shmid_ds ds;
    ASSERT_EQ(shmctl(shmget(box.ramKey(), 0, 0), IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_segsz, size_t(70000));
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0600);
}

TEST(RamRT, FieldsLiveAtTheirOffsets)
{
    Sandbox box;
    QRamRT ram;
    ASSERT_TRUE(ram.CreateRam(1));
    ram.SetItemValue(0, 0, 1.5);
    ram.SetItemValue(0, 12, 231.5);
    ram.SetItemValue(0, 3999, -7.25);
    ram.SetDataState(0, 12, true, true);
    ram.SetKcData(0, 42, QStringLiteral("5 -3"));
    ram.SetKcFlag(0, 1);
    ram.SetStructNum(2);
    ram.SetStruct(1, "abc");
    ram.SetStructUpNum(3);
    ram.SetStructUp(4, "up");
    ram.SetStructDownNum(7, 3);
    ram.SetStructDown(0, "down");
    ram.SetSysItem(5, 2.0);
    ram.SetAlarmReady(1.0);

    RawSegment raw(box.ramKey());
    ASSERT_NE(raw.p, nullptr);
    // Items start at 1608 and take 16 bytes each: the value double at +0 and the two state flags
    // at +9 and +10. Item 12 is thus at 1608 + 192 = 1800, and item 3999 ends at 65608, where the
    // KC flag begins.
    EXPECT_EQ(raw.doubleAt(1608), 1.5);
    EXPECT_EQ(raw.doubleAt(1608 + 16 * 12), 231.5);
    EXPECT_EQ(raw.doubleAt(1608 + 16 * 3999), -7.25);
    EXPECT_EQ(raw.p[1608 + 16 * 12 + 9], 1);
    EXPECT_EQ(raw.p[1608 + 16 * 12 + 10], 1);
    // The KC area holds the flag at 65608, the target at 65612 and a 200-byte text at 65616. The
    // struct count follows at 65816, and 200-byte struct blocks start at 65820, so block 1 is at
    // 66020.
    EXPECT_EQ(raw.intAt(65608), 1);
    EXPECT_EQ(raw.intAt(65612), 42);
    EXPECT_STREQ(reinterpret_cast<char *>(raw.p + 65616), "5 -3");
    EXPECT_EQ(raw.intAt(65816), 2);
    EXPECT_STREQ(reinterpret_cast<char *>(raw.p + 65820 + 200), "abc");
    // The up count is at 66820 with its blocks from 66824. The down area holds the count at 67824,
    // the program id at 67828 and blocks from 67832. SetStructDownNum takes the program id first
    // and the count second.
    EXPECT_EQ(raw.intAt(66820), 3);
    EXPECT_STREQ(reinterpret_cast<char *>(raw.p + 66824 + 800), "up");
    EXPECT_EQ(raw.intAt(67824), 3);
    EXPECT_EQ(raw.intAt(67828), 7);
    EXPECT_STREQ(reinterpret_cast<char *>(raw.p + 67832), "down");
    // System items are doubles starting at offset 0, so item 5 is at 40; the alarm-ready double is
    // at 1544.
    EXPECT_EQ(raw.doubleAt(40), 2.0);
    EXPECT_EQ(raw.doubleAt(1544), 1.0);

    EXPECT_EQ(ram.GetStructDownProgId(), 7);
    EXPECT_EQ(ram.GetStructDownNum(), 3);
    EXPECT_EQ(ram.GetItemChangeState(0, 12), 1);
    EXPECT_EQ(ram.GetKcTarget(0), 42);
    EXPECT_EQ(ram.GetKcText(0), QByteArray("5 -3"));
    int target;
    // GetKcData points at the 4-byte target, with the text right after it.
    std::memcpy(&target, ram.GetKcData(0), 4);
    EXPECT_EQ(target, 42);
    EXPECT_STREQ(ram.GetKcData(0) + 4, "5 -3");
}

TEST(RamRT, OutOfRangeNumbersTouchNothing)
{
    Sandbox box;
    QRamRT ram;
    ASSERT_TRUE(ram.CreateRam(1));
    RawSegment raw(box.ramKey());
    // A snapshot of the whole segment, compared after the out-of-range calls to show that none of
    // them wrote anything.
    QByteArray before(reinterpret_cast<char *>(raw.p), kSegmentSize);

    ram.SetItemValue(0, 4000, 9.0);
    ram.SetItemValue(0, -1, 9.0);
    ram.SetDataState(0, 4000, true, true);
    ram.SetDataState(0, -5, true, true);
    ram.SetStruct(5, "x");
    ram.SetStruct(-1, "x");
    ram.SetStructUp(5, "x");
    ram.SetStructDown(-1, "x");
    ram.SetSysItem(200, 9.0);
    ram.SetSysItem(-1, 9.0);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(raw.p), kSegmentSize), before);

    EXPECT_EQ(ram.GetItemValue(0, 4000), 0.0);
    EXPECT_EQ(ram.GetItemValue(0, -1), 0.0);
    EXPECT_EQ(ram.GetItem(0, 4000), nullptr);
    EXPECT_EQ(ram.GetItem(0, -1), nullptr);
    EXPECT_EQ(ram.GetItemChangeState(0, 4000), 0);
    EXPECT_EQ(ram.GetStruct(5), nullptr);
    EXPECT_TRUE(ram.GetStructText(-1).isEmpty());
    EXPECT_EQ(ram.GetSysItem(200), 0.0);
}

TEST(RamRT, MemoryNumberHasNoEffect)
{
    Sandbox box;
    QRamRT ram;
    ASSERT_TRUE(ram.CreateRam(1));
    ram.SetItemValue(0, 5, 3.25);
    // The memory number is ignored: any number reads and writes the one segment.
    EXPECT_EQ(ram.GetItemValue(1, 5), ram.GetItemValue(0, 5));
    ram.SetItemValue(7, 6, 1.0);
    EXPECT_EQ(ram.GetItemValue(0, 6), 1.0);
}

TEST(RamRT, KcClearOnlyForZeroAndKeepsTarget)
{
    Sandbox box;
    QRamRT ram;
    ASSERT_TRUE(ram.CreateRam(1));
    ram.SetKcData(0, 17, QStringLiteral("1 2"));
    ram.SetKcFlag(0, 1);
    // A nonzero argument leaves both the flag and the text as they are.
    ram.SetKcClear(0, 1);
    EXPECT_EQ(ram.GetKcFlag(0), 1);
    EXPECT_EQ(ram.GetKcText(0), QByteArray("1 2"));
    ram.SetKcClear(0, 0);
    EXPECT_EQ(ram.GetKcFlag(0), 0);
    EXPECT_TRUE(ram.GetKcText(0).isEmpty());
    EXPECT_EQ(ram.GetKcTarget(0), 17);
}

TEST(RamRT, TextsAreBoundedByTheirFields)
{
    Sandbox box;
    QRamRT ram;
    ASSERT_TRUE(ram.CreateRam(1));
    RawSegment raw(box.ramKey());
    ram.SetStruct(2, "neighbour");
    const QByteArray longText(300, 'A');
    ram.SetKcData(0, 1, QString::fromLatin1(longText));
    // The 200-byte text field keeps 199 characters and a terminating NUL.
    EXPECT_EQ(ram.GetKcText(0), QByteArray(199, 'A'));
    EXPECT_EQ(raw.p[65616 + 199], 0);
    EXPECT_EQ(raw.intAt(65816), 0); // structNum right behind the text is untouched

    ram.SetStruct(1, longText.constData());
    EXPECT_EQ(ram.GetStructText(1), QByteArray(199, 'A'));
    EXPECT_EQ(ram.GetStructText(2), QByteArray("neighbour"));

    // A block another program filled without a NUL is read within its 200 bytes.
    std::memset(raw.p + 65820 + 200 * 3, 'B', 200);
    // Without a NUL the read stops at the block's end instead of running into the next block.
    EXPECT_EQ(ram.GetStructText(3), QByteArray(200, 'B'));
}

TEST(RamRT, FailedAttachTouchesNothing)
{
    Sandbox box;
    // A segment with the key that is too small makes the request fail.
    int id = shmget(box.ramKey(), 100, IPC_CREAT | 0600);
    ASSERT_GE(id, 0);
    QRamRT ram;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ram.CreateRam(1));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("shmget error"), std::string::npos);
    EXPECT_FALSE(ram.isAttached());
    // With no attachment every setter does nothing and every getter returns 0 or null.
    ram.SetItemValue(0, 1, 2.0);
    ram.SetKcData(0, 1, QStringLiteral("x"));
    ram.SetKcFlag(0, 1);
    ram.SetKcClear(0, 0);
    ram.SetStructNum(3);
    ram.SetStruct(0, "x");
    ram.SetStructDownNum(1, 2);
    ram.SetAlarmReady(1.0);
    EXPECT_EQ(ram.GetItemValue(0, 1), 0.0);
    EXPECT_EQ(ram.GetItem(0, 1), nullptr);
    EXPECT_EQ(ram.GetKcData(0), nullptr);
    EXPECT_EQ(ram.GetKcFlag(0), 0);
    EXPECT_EQ(ram.GetStruct(0), nullptr);
    EXPECT_EQ(ram.GetAlarmReady(), 0.0);
}

TEST(RamRT, BadKeyTextRefusesToAttach)
{
    Sandbox box;
    qputenv("MX_RAM_KEY", "not-a-key");
    QRamRT ram;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ram.CreateRam(1));
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ram.isAttached());
}

TEST(RamRT, AnotherProcessSeesTheSameSegment)
{
    MX_SKIP_IF_NO_FORK();
    Sandbox box;
    {
        QRamRT writer;
        ASSERT_TRUE(writer.CreateRam(1));
        writer.SetItemValue(0, 100, 42.5);
        writer.SetKcData(0, 9, QStringLiteral("EXIT"));
        writer.SetKcFlag(0, 1);
    } // detached, not removed: the segment outlives its users
    // The child attaches anew under the same key, checks what the writer left and writes item 101.
    // _exit skips the child's atexit handlers and test teardown, and the exit code carries the
    // result.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        QRamRT reader;
        bool ok = reader.CreateRam(1) && reader.GetItemValue(0, 100) == 42.5 && reader.GetKcFlag(0) == 1
                  && reader.GetKcText(0) == "EXIT";
        reader.SetItemValue(0, 101, 7.0);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Reattaching in the parent shows the child's write, so both processes used the same segment.
    QRamRT again;
    ASSERT_TRUE(again.CreateRam(1));
    EXPECT_EQ(again.GetItemValue(0, 101), 7.0);
}
