// Decoding of the centre's control commands (function code 0x09) and the text that
// carries a driver command to the field driver. Pure functions: the received frame
// and its length in, orders or an error out; nothing here touches the real-time
// memory or the configuration.
#ifndef CONTROLCMD_H
#define CONTROLCMD_H

#include <QList>
#include <QString>

// One order of a control command.
struct ControllOrder
{
    int station = 0;          // building number from the frame header
    int item = 0;             // item (or system item) number, 0..999999
    float value = 0;          // signed value
    bool hasFraction = false; // the order's hundredths were not 00
};

namespace controlcmd {

// Control types (payload byte 0).
enum Type { DriverCommand = 1, SetItemValues = 2, SetSystemItems = 3 };

constexpr int kOrdersOffset = 3;  // payload offset of order 0, after type and count
constexpr int kOrderSize = 10;    // 3 BCD item, sign, 4 BCD integer part, 2 BCD hundredths
constexpr int kMaxDriverText = 199; // kcText holds 200 bytes with its NUL
constexpr int kSysItemCount = 200;

enum class Status {
    Ok,
    FrameTooShort,   // not even header and trailer: nothing can be read
    NoType,          // no payload byte for the control type
    NoCount,         // the type is there, the 2-byte order count is not
    OrdersTruncated, // the payload holds fewer than count complete orders
};

struct Command
{
    int station = 0;       // valid from Status::NoType on
    int type = -1;         // valid from Status::NoCount on
    int count = 0;         // valid from Status::OrdersTruncated on
    int payloadLength = 0; // payload bytes actually present
    QList<ControllOrder> orders; // all `count` orders, only with Status::Ok
};

// Decodes a whole received 0x09 frame (0x68 .. 0x16). Fields are filled as far as
// the bytes allow; orders are read only when all of them lie inside the payload.
Status decode(const unsigned char *frame, int length, Command *out);

// One 10-byte order.
ControllOrder decodeOrder(const unsigned char *order, int station);

// The text of one order's value for the driver: the value truncated toward zero, or,
// for a value with hundredths, the float's 32-bit pattern as two signed 16-bit
// numbers, low half first ("1.5" gives "0 16320").
QString orderText(const ControllOrder &order);

// The orders' texts joined by single spaces. False (text untouched) when the result
// would not fit kcText.
bool driverText(const QList<ControllOrder> &orders, QString *text);

} // namespace controlcmd

#endif
