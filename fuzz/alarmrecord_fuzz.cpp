// Alarm text records: the GB2312 records another program leaves in the alarm text
// blocks of the real-time memory, parsed, classified, completed from the groups and
// encoded into a 0x05 report.
//
// Input: byte 0 is the structNum the producer left (a signed byte, so negative and
// too large counts occur), then the raw alarm text blocks, 200 bytes each, at most
// five; a short last block is padded with NUL. Any byte may appear and a block need
// not hold a NUL at all.
//
// The records go through the pure functions, and the same blocks go through G_05 from
// a private segment; the frame G_05 sends must equal the one built from the pure path.
// fuzz-max-len: 1001
#include "alarmrecord.h"
#include "fuzzsupport.h"
#include "g_05.h"
#include "ramrt.h"
#include "upframe.h"

#include <QObject>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr int kBuildingId = 1234;
constexpr int kGatewayId = 7;

QRamRT *ram = nullptr;
G_05 *handler = nullptr;
QDomParser *parser = nullptr;
QByteArray sentFrame;
int framesSent = 0;

_data_info var(const char *name, int index, const char *unit, const char *note)
{
    _data_info v;
    v.name = QString::fromUtf8(name);
    v.index = index;
    v.unit = QString::fromUtf8(unit);
    v.note = QString::fromUtf8(note);
    return v;
}

void configure(QDomParser *p)
{
    p->buildingid = QString::number(kBuildingId);
    p->gatewayid = QString::number(kGatewayId);
    group_data first;
    first.name = QStringLiteral("meter1");
    first.vars << var("温度", 300, "41", "11") << var("m1_ua", 1, "101", "1")
               << var("m1_comm", 5, "10000", "1");
    first.statusIndex = 5;
    group_data second;
    second.name = QStringLiteral("meter2");
    second.vars << var("电压A", 301, "42", "12") << var("m2_ep", 11, "abc", "x2")
                << var("温度", 999, "43", "13");
    p->groupList << first << second;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::quietQt();
    fuzzsupport::ensureApplication();
    fuzzsupport::privateRoot();
    fuzzsupport::privateRamKey();
    ram = new QRamRT;
    if (!ram->CreateRam(1))
        fuzzsupport::checkFailed("private segment attached", __FILE__, __LINE__);
    parser = new QDomParser;
    configure(parser);
    handler = new G_05;
    handler->setDomparserObject(parser);
    QObject::connect(handler, &G_05::sigSendMessage, [](int code, unsigned char *frame, int length) {
        FUZZ_CHECK(code == 0x05);
        sentFrame = QByteArray(reinterpret_cast<const char *>(frame), length);
        ++framesSent;
    });
    fuzzsupport::releaseSegment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int structNum = static_cast<signed char>(data[0]);
    const uint8_t *blocks = data + 1;
    const size_t blockBytes = size - 1;

    // The blocks exactly as the producer may leave them: 200 raw bytes each.
    for (int b = 0; b < ramlayout::kBlockCount; ++b) {
        char *block = const_cast<char *>(ram->GetStruct(b));
        std::memset(block, 0, ramlayout::kTextSize);
        const size_t from = static_cast<size_t>(b) * ramlayout::kTextSize;
        if (from < blockBytes)
            std::memcpy(block, blocks + from, std::min<size_t>(ramlayout::kTextSize, blockBytes - from));
    }

    // The pure path over the blocks G_05 will take.
    const int taken = structNum <= 0 ? 0 : std::min(structNum, static_cast<int>(ramlayout::kBlockCount));
    QList<AlarmInfo> records;
    for (int b = 0; b < taken; ++b) {
        const QByteArray raw = ram->GetStructText(b);
        FUZZ_CHECK(raw.size() <= ramlayout::kTextSize);
        AlarmInfo info = alarmrec::parseRecord(alarmrec::decodeBlock(raw));
        alarmrec::completeFromGroups(&info, parser->groupList);
        const int code = alarmrec::eventTypeCode(info.eventText, info.eventClass);
        FUZZ_CHECK((code >= 0 && code <= 23) || code == alarmrec::kNoType);
        unsigned char record[alarmrec::kRecordSize + 2];
        std::memset(record, 0xA5, sizeof record);
        alarmrec::encodeRecord(info, record + 1);
        FUZZ_CHECK(record[0] == 0xA5 && record[sizeof record - 1] == 0xA5);
        records.append(info);
    }

    unsigned char frame[upframe::kMaxFrame];
    const int length = alarmrec::buildReport(records, kBuildingId, kGatewayId, frame, sizeof frame);
    if (records.isEmpty()) {
        FUZZ_CHECK(length == 0);
    } else {
        FUZZ_CHECK(length == 18 + alarmrec::kRecordSize * records.size());
        FUZZ_CHECK(upframe::isValid(frame, length));
    }

    // The same blocks through G_05.
    ram->SetStructNum(structNum);
    ram->SetAlarmReady(1);
    sentFrame.clear();
    framesSent = 0;
    handler->slotTimeoutEventRun();
    if (structNum != 0) {
        FUZZ_CHECK(ram->GetStructNum() == 0);
        FUZZ_CHECK(ram->GetAlarmReady() == 0.0);
    } else {
        FUZZ_CHECK(ram->GetAlarmReady() != 0.0);
    }
    FUZZ_CHECK(handler->pendingAlarms().isEmpty());
    FUZZ_CHECK(framesSent == (records.isEmpty() ? 0 : 1));
    if (framesSent == 1)
        FUZZ_CHECK(sentFrame == QByteArray(reinterpret_cast<const char *>(frame), length));
    ram->SetAlarmReady(0);
    return 0;
}
