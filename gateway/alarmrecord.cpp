/*
 * Turns the driver's alarm text into binary report records. decodeBlock converts GB2312 bytes and
 * parseRecord splits a comma-separated line into AlarmInfo fields. completeFromGroups fills in
 * note, index and unit from the first configured variable of the same name. buildReport encodes
 * each record into a fixed-size slot of a 0x05 frame. An ordered table matched against the event
 * text, and for some rows the class, gives the event type code, and that code also chooses which
 * value is written first.
 */
#include "alarmrecord.h"

#include "g_define.h"
#include "upframe.h"

#include <QStringList>
#include <QTextCodec>

namespace alarmrec {

namespace {

// "变位告警": the change-of-position alarm class.
const QString &changeOfPositionClass()
{
    static const QString s = QString::fromUtf8("变位告警");
    return s;
}

// ClassAndEndsWith also needs eventClass to contain the change-of-position class.
enum class Test { EndsWith, Contains, ClassAndEndsWith };

struct Row
{
    Test test;
    const char *text; // UTF-8
    int code;
};

// Tested in this order; the first row that holds gives the code. "越上上限" must
// come after "越上限" exactly as here: the former does not contain the latter.
const Row kRows[] = {
    {Test::EndsWith, "恢复", 0},
    {Test::Contains, "越上限", 1},
    {Test::Contains, "越上上限", 2},
    {Test::Contains, "越下限", 3},
    {Test::Contains, "越下下限", 4},
    {Test::ClassAndEndsWith, "故障", 5},
    {Test::ClassAndEndsWith, "正常", 0},
    {Test::EndsWith, "复归", 6},
    {Test::EndsWith, "动作", 7},
    {Test::EndsWith, "停止", 8},
    {Test::EndsWith, "启动", 9},
    {Test::EndsWith, "退出", 10},
    {Test::EndsWith, "投入", 11},
    {Test::EndsWith, "分位", 12},
    {Test::EndsWith, "合位", 13},
    {Test::EndsWith, "未储能", 14},
    {Test::EndsWith, "已储能", 15},
    {Test::EndsWith, "就地", 16},
    {Test::EndsWith, "远方", 17},
    {Test::EndsWith, "运行", 18},
    {Test::EndsWith, "检修", 19},
    {Test::EndsWith, "分闸", 20},
    {Test::EndsWith, "合闸", 21},
    {Test::EndsWith, "正常", 22},
    {Test::EndsWith, "告警", 23},
};

float floatOf(const QString &text)
{
    bool ok = false;
    const float v = text.toFloat(&ok);
    return ok ? v : 0.0f;
}

int intOf(const QString &text)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    return ok ? v : 0;
}

} // namespace

QString decodeBlock(const QByteArray &gb2312)
{
    // The codec is looked up once. Without it each byte becomes one Latin-1 character.
    static QTextCodec *codec = QTextCodec::codecForName("GB2312");
    if (!codec)
        return QString::fromLatin1(gb2312);
    return codec->toUnicode(gb2312);
}

AlarmInfo parseRecord(const QString &text)
{
    const QStringList f = text.split(QLatin1Char(','));
    // Missing trailing fields read as empty strings: "a,b,c" fills only eventTime, varName and
    // eventClass.
    auto field = [&f](int i) { return i < f.size() ? f.at(i) : QString(); };
    AlarmInfo a;
    a.eventTime = field(0);
    a.varName = field(1);
    a.eventClass = field(2);
    a.eventText = field(3);
    a.eventNumber = field(4);
    a.valueA = field(5);
    // valueA maps ON to 1 and OFF to 0, while valueB below maps them the other way round. Any
    // other text is kept as it is.
    if (a.valueA == QLatin1String("ON"))
        a.valueA = QStringLiteral("1");
    else if (a.valueA == QLatin1String("OFF"))
        a.valueA = QStringLiteral("0");
    a.valueB = field(6);
    if (a.valueB == QLatin1String("ON"))
        a.valueB = QStringLiteral("0");
    else if (a.valueB == QLatin1String("OFF"))
        a.valueB = QStringLiteral("1");
    a.valueC = field(7);
    return a;
}

void completeFromGroups(AlarmInfo *info, const QList<group_data> &groups)
{
    // The fields are reset first so that an unmatched name leaves an empty note and zeros, not
    // earlier values.
    info->varNote.clear();
    info->varIndex = 0;
    info->varUnit = 0;
    for (const group_data &g : groups) {
        for (const _data_info &v : g.vars) {
            if (v.name == info->varName) {
                info->varNote = v.note;
                info->varIndex = v.index;
                // A unit that is not integer text becomes 0.
                info->varUnit = intOf(v.unit);
                return;
            }
        }
    }
}

int eventTypeCode(const QString &eventText, const QString &eventClass)
{
    const bool changeOfPosition = eventClass.contains(changeOfPositionClass());
    // Because the first hit wins, text ending in "越上限恢复" gives 0, not 1. Text ending in "正常" gives
    // 0 under the change-of-position class and 22 otherwise.
    for (const Row &r : kRows) {
        const QString t = QString::fromUtf8(r.text);
        bool hit = false;
        switch (r.test) {
        case Test::EndsWith:
            hit = eventText.endsWith(t);
            break;
        case Test::Contains:
            hit = eventText.contains(t);
            break;
        case Test::ClassAndEndsWith:
            hit = changeOfPosition && eventText.endsWith(t);
            break;
        }
        if (hit)
            return r.code;
    }
    // Reached only when no row matches.
    return kNoType;
}

double firstValue(const AlarmInfo &info, int typeCode)
{
    // Code 0 reads valueA under the change-of-position class and valueC otherwise. Codes 1 to 5
    // read valueA, and every other code writes 0.
    if (typeCode == 0)
        return info.eventClass.contains(changeOfPositionClass()) ? floatOf(info.valueA) : floatOf(info.valueC);
    if (typeCode >= 1 && typeCode <= 5)
        return floatOf(info.valueA);
    return 0.0;
}

// Each record's slots start at offsets 0 (note), 2 (code), 3 (event number), 4 (time, 7 BCD
// bytes), 11 (unit), 14 (index), 17 (first value) and 24 (valueB).
void encodeRecord(const AlarmInfo &info, unsigned char *out)
{
    const int code = eventTypeCode(info.eventText, info.eventClass);
    G_Define::DectoBCD(intOf(info.varNote), out, 2);
    G_Define::DectoBCD(code, out + 2, 1);
    G_Define::DectoBCD(intOf(info.eventNumber), out + 3, 1);
    QString time = info.eventTime;
    // "YYYY-MM-DD hh:mm:ss" becomes 14 digits, which fills the 7 BCD bytes exactly.
    time.remove(QLatin1Char('-')).remove(QLatin1Char(':')).remove(QLatin1Char(' '));
    const QByteArray digits = time.toLatin1();
    G_Define::IdToBcd(reinterpret_cast<const unsigned char *>(digits.constData()),
                      static_cast<int>(digits.size()), 7, out + 4);
    G_Define::DectoBCD(info.varUnit, out + 11, 3);
    G_Define::DectoBCD(info.varIndex, out + 14, 3);
    G_Define::VerifyValue(firstValue(info, code), out + 17);
    G_Define::VerifyValue(floatOf(info.valueB), out + 24);
}

int buildReport(const QList<AlarmInfo> &records, int buildingId, int gatewayId,
                unsigned char *out, int outSize)
{
    const qsizetype n = records.size();
    if (!out || n == 0)
        return 0;
    // The payload is the count field plus one fixed-size slot per record.
    const qsizetype payload = kCountSize + kRecordSize * n;
    // More records than one frame holds (131) never come from the five blocks; refuse
    // rather than write past the frame.
    if (payload + upframe::kOverhead > upframe::kMaxFrame || payload + upframe::kOverhead > outSize)
        return 0;
    unsigned char *p = out + upframe::kHeaderSize;
    // The count field holds the records' byte length, not the number of records.
    G_Define::DectoBCD(static_cast<int>(kRecordSize * n), p, kCountSize);
    for (qsizetype i = 0; i < n; ++i)
        encodeRecord(records.at(i), p + kCountSize + kRecordSize * i);
    return upframe::seal(out, outSize, 0x05, buildingId, gatewayId, static_cast<int>(payload));
}

} // namespace alarmrec
