// The bytes the programs share with other programs must not depend on the machine they
// were built for: the real-time memory segment (written by an armhf driver, read by the
// gateway and by the alarm producer) and the upstream frames and monitor records. Each
// test writes them through the real code and compares the bytes with one golden file
// that both the native suite and the armhf suite under the emulator check, so an
// amd64 build and an armhf build are byte-identical or one of them fails.
//
// After a deliberate layout change, MX_UPDATE_GOLDEN=1 rewrites the golden files.
#include "g_define.h"
#include "monitor.h"
#include "ramrt.h"
#include "sandbox.h"
#include "upframe.h"

#include <QFile>
#include <QStringList>
#include <QTextCodec>
#include <gtest/gtest.h>
#include <cstring>
#include <limits>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

QString goldenPath(const char *name)
{
    return QStringLiteral(MX_GOLDEN_DIR "/") + QLatin1String(name);
}

// Compares the text with the golden file (or rewrites the file when asked to), and
// names the first line that differs.
void expectGolden(const char *name, const QByteArray &actual)
{
    const QString path = goldenPath(name);
    if (qEnvironmentVariableIntValue("MX_UPDATE_GOLDEN") == 1) {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        out.write(actual);
        return;
    }
    QFile in(path);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << path.toStdString();
    const QByteArray expected = in.readAll();
    if (expected == actual)
        return;
    const QList<QByteArray> want = expected.split('\n');
    const QList<QByteArray> got = actual.split('\n');
    for (qsizetype i = 0; i < qMax(want.size(), got.size()); ++i) {
        const QByteArray w = i < want.size() ? want[i] : QByteArray("<none>");
        const QByteArray g = i < got.size() ? got[i] : QByteArray("<none>");
        if (w != g) {
            ADD_FAILURE() << name << " line " << i + 1 << "\n  golden: " << w.constData()
                          << "\n  built:  " << g.constData();
            return;
        }
    }
}

QByteArray hexLine(const QByteArray &label, const unsigned char *p, int n)
{
    return label + ": " + QByteArray(reinterpret_cast<const char *>(p), n).toHex(' ') + '\n';
}

QByteArray hexLine(const QByteArray &label, const QByteArray &bytes)
{
    return hexLine(label, reinterpret_cast<const unsigned char *>(bytes.constData()),
                   static_cast<int>(bytes.size()));
}

} // namespace

// Every field of the segment written once through QRamRT, then the whole segment read
// raw: each 16-byte row that is not all zero, with its offset.
TEST(CrossLayout, RealTimeMemoryIsTheSameOnEveryBuild)
{
    Sandbox box;
    QRamRT ram;
    ASSERT_TRUE(ram.CreateRam(1));

    // Items: first, an ordinary one, the last; values chosen to show the byte order and
    // the IEEE-754 encoding (negative zero, a NaN, a tiny and a huge value).
    ram.SetItemValue(0, 0, 231.5);
    ram.SetItemValue(0, 1, -0.0);
    ram.SetItemValue(0, 12, -1.0e-300);
    ram.SetItemValue(0, 13, 1.0e300);
    ram.SetItemValue(0, 14, std::numeric_limits<double>::quiet_NaN());
    ram.SetItemValue(0, 3999, 123456789.125);
    ram.SetDataState(0, 12, true, true);
    ram.SetDataState(0, 13, false, true);

    // A control command as the gateway leaves it for a driver.
    ram.SetKcData(0, 3012, QStringLiteral("1,0,65535,-2"));
    ram.SetKcFlag(0, 1);

    // Alarm records as the producer leaves them: GB2312 text, the count, the marker.
    QTextCodec *gb = QTextCodec::codecForName("GB2312");
    ASSERT_NE(gb, nullptr);
    const QByteArray alarm = gb->fromUnicode(QStringLiteral("2026-05-01 08:00:00,1,电表1,过压,1"));
    ram.SetStruct(0, alarm.constData());
    ram.SetStruct(4, "last block");
    ram.SetStructNum(2);
    ram.SetStructUp(1, "up");
    ram.SetStructUpNum(-1);
    ram.SetStructDown(2, "down");
    ram.SetStructDownNum(7, 3);

    // System items, the alarm-ready marker among them.
    ram.SetSysItem(0, 1.5);
    ram.SetSysItem(199, -65536.25);
    ram.SetAlarmReady(1.0);

    const int id = shmget(box.ramKey(), 0, 0);
    ASSERT_GE(id, 0);
    void *raw = shmat(id, nullptr, SHM_RDONLY);
    ASSERT_NE(raw, reinterpret_cast<void *>(-1));
    const auto *seg = static_cast<const unsigned char *>(raw);
    QByteArray dump;
    const unsigned char zero[16] = {};
    for (int off = 0; off < ramlayout::kSegmentSize; off += 16) {
        const int n = qMin(16, ramlayout::kSegmentSize - off);
        if (std::memcmp(seg + off, zero, static_cast<size_t>(n)) != 0)
            dump += hexLine(QByteArray::number(off).rightJustified(5, '0'), seg + off, n);
    }
    shmdt(raw);
    expectGolden("segment.txt", dump);
}

// The codecs of the upstream frames, a whole real-data frame built from them, and a
// monitor record.
TEST(CrossLayout, FramesAndRecordsAreTheSameOnEveryBuild)
{
    QByteArray out;

    // Measured values: signs, truncation of the decimals, the 8-digit limit, values
    // outside the 32-bit range and below the smallest reported magnitude.
    const double values[] = {231.5,        -231.5,       0.0,          -0.0,
                             1.0e-7,       -0.004,       0.125,        3.14159,
                             12345678.987, 99999999.999, 2147483647.5, -2147483648.0,
                             1.0e10,       -1.0e10,      1.0e300,      std::numeric_limits<double>::quiet_NaN()};
    for (double v : values) {
        unsigned char field[7];
        G_Define::VerifyValue(v, field);
        out += hexLine("value " + QByteArray::number(v, 'g', 17), field, 7);
    }

    // Packed BCD of integers, including the ones whose magnitude needs widening.
    const int numbers[] = {0, 7, 1234, 99999999, -42, std::numeric_limits<int>::max(),
                           std::numeric_limits<int>::min()};
    for (int n : numbers) {
        unsigned char field[5];
        G_Define::DectoBCD(n, field, 5);
        out += hexLine("bcd " + QByteArray::number(n), field, 5);
        out += "dec " + QByteArray::number(n) + ": " + QByteArray::number(G_Define::BCDtoDec(field, 5)) + '\n';
    }

    // Digit texts: hex letters, an odd length, and bytes that are negative as a
    // signed char (the armhf char is unsigned, the amd64 one signed).
    const QByteArray texts[] = {"20260501080000", "12ab", "123", QByteArray("\x80\xff\x7f", 3)};
    for (const QByteArray &t : texts) {
        unsigned char field[8];
        std::memset(field, 0xEE, sizeof field);
        G_Define::IdToBcd(reinterpret_cast<const unsigned char *>(t.constData()),
                          static_cast<int>(t.size()), 8, field);
        out += hexLine("id " + t.toHex(), field, 8);
    }

    // A real-data frame as the periodic report lays it out: line 3, record byte count,
    // report time, then two 13-byte records (unit code, data number, value).
    unsigned char payload[12 + 2 * 13];
    G_Define::DectoBCD(3, payload, 2);
    G_Define::DectoBCD(2 * 13, payload + 2, 3);
    const QByteArray time = "20260501081500";
    G_Define::IdToBcd(reinterpret_cast<const unsigned char *>(time.constData()),
                      static_cast<int>(time.size()), 7, payload + 5);
    for (int r = 0; r < 2; ++r) {
        unsigned char *rec = payload + 12 + 13 * r;
        G_Define::DectoBCD(101 + r, rec, 3);
        G_Define::DectoBCD(12 + r, rec + 3, 3);
        G_Define::VerifyValue(r == 0 ? 231.5 : -17.25, rec + 6);
    }
    unsigned char frame[128];
    const int n = upframe::build(frame, sizeof frame, 0x06, 12345678, 12, payload, sizeof payload);
    ASSERT_EQ(n, static_cast<int>(sizeof payload) + upframe::kOverhead);
    ASSERT_TRUE(upframe::isValid(frame, n));
    out += hexLine("frame 06", frame, n);
    out += "checksum: " + QByteArray::number(G_Define::CheckSum(frame + 1, n - 4)) + '\n';

    // A monitor record of that frame as the gateway's monitor sends it.
    Buf record;
    record.fill(Buf::Received, frame, n);
    const QByteArray wire = record.encode();
    ASSERT_EQ(wire.size(), Buf::RecordSize);
    out += hexLine("monitor head", wire.left(n));
    out += hexLine("monitor tail", wire.mid(1016));

    expectGolden("frames.txt", out);
}
