// Alarm text records: the GB2312 records that a producer outside the gateway leaves
// in the alarm text blocks of the real-time memory, their classification by event
// text, and the 0x05 report built from them. Pure functions: bytes or texts in, a
// record, a code or frame bytes out.
#ifndef ALARMRECORD_H
#define ALARMRECORD_H

#include "domparser.h"

#include <QByteArray>
#include <QList>
#include <QString>

// One alarm record.
struct AlarmInfo
{
    QString eventTime;   // field 0, "yyyy-MM-dd hh:mm:ss"
    QString varName;     // field 1, `name` of a configured variable
    QString eventClass;  // field 2
    QString eventText;   // field 3
    QString eventNumber; // field 4
    QString valueA;      // field 5, "ON" -> "1", "OFF" -> "0"
    QString valueB;      // field 6, "ON" -> "0", "OFF" -> "1"
    QString valueC;      // field 7
    QString varNote;     // from the named variable; empty when none is configured
    int varIndex = 0;
    int varUnit = 0;
};

namespace alarmrec {

constexpr int kRecordSize = 31;  // one record of the 0x05 payload
constexpr int kCountSize = 3;    // the BCD byte count in front of the records
constexpr int kNoType = 99;      // event text matched no row of the table

// The record text of one block (GB2312 bytes) as Unicode.
QString decodeBlock(const QByteArray &gb2312);

// Splits a record at "," into the fields above (fields 8 and later have no effect);
// missing fields stay empty. varNote, varIndex and varUnit are left unset.
AlarmInfo parseRecord(const QString &text);

// Fills varNote, varIndex and varUnit from the first variable, groups and their
// variables in order, whose `name` equals varName. A record that names no configured
// variable gets an empty note, index 0 and unit 0.
void completeFromGroups(AlarmInfo *info, const QList<group_data> &groups);

// The event type code (0..23, or 99) from the event text and class.
int eventTypeCode(const QString &eventText, const QString &eventClass);

// The first value of a record: valueA or valueC for type 0, valueA for types 1..5,
// otherwise 0.
double firstValue(const AlarmInfo &info, int typeCode);

// One 31-byte record into out.
void encodeRecord(const AlarmInfo &info, unsigned char *out);

// The whole 0x05 frame. Returns its length 18 + 31 x n, 0 for no records or when the
// frame does not fit outSize or one frame.
int buildReport(const QList<AlarmInfo> &records, int buildingId, int gatewayId,
                unsigned char *out, int outSize);

} // namespace alarmrec

#endif
