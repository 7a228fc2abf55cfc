// Control commands as Modbus writes: the command text the gateway leaves in the
// control-command area turned into register or coil values, the values into a write
// frame (functions 5, 6, 15, 16) and the slave's answer into an outcome.
//
// Pure: text or bytes in, values, frame or an error out. No configuration class, port,
// memory or clock, so the functions are tested with byte tables and fuzzed, and can be
// linked next to the gateway's code.
#ifndef FD_KCWRITE_H
#define FD_KCWRITE_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

namespace kcwrite {

// Values one command may carry. Well below the Modbus ceilings of one write (123
// registers, 1968 coils), so every accepted command fits one frame.
constexpr int kMaxValues = 100;
// A value is one register: its signed or its unsigned 16-bit reading.
constexpr int kValueMin = -32768;
constexpr int kValueMax = 65535;
// The largest Modbus RTU frame (address, PDU of at most 253 bytes, CRC).
constexpr int kMaxFrame = 256;
// Every normal answer to a write is 8 bytes: address, function, start address,
// value or quantity, CRC.
constexpr int kReplyLength = 8;

// Register types that can be written.
enum { Coils = 1, HoldingRegisters = 3 };

struct Values
{
    QList<quint16> values; // each value as the 16-bit pattern sent
    QString error;         // empty when the text was accepted
    bool ok() const { return error.isEmpty(); }
};

// Number of fields in the text: runs of characters other than white space.
int getDataNums(const QByteArray &text);

// One field read as a whole decimal integer, an optional sign first (leading zeros
// allowed, so "007" is 7). False for anything else and for values outside
// kValueMin..kValueMax; *value is then untouched.
bool getFirstInt(const QByteArray &field, int *value);

// The values of a command text: fields separated by any run of white space, leading
// and trailing white space ignored, the whole text read. Refused (error set, no values)
// when a field is not an integer or lies outside kValueMin..kValueMax, when there are
// no fields or more than kMaxValues.
Values getAnalyseAOCommand(const QByteArray &text);

struct Frame
{
    QByteArray bytes; // the whole frame, CRC included (high byte of mbcrc::crc16 first)
    QString error;    // empty when a frame was built
    bool ok() const { return error.isEmpty(); }
};

// The write of `values` from `address` on to slave `slaveId`:
//   coils, one value        function 5, FF 00 when bit 0 of the value is 1, else 00 00
//   coils, more             function 15, coil a + 8b + j from bit 0 of value 8b + j + 1
//                           in bit j of data byte b
//   holding, one value      function 6
//   holding, more           function 16
// Refused for other register types, no values, more than kMaxValues, a slave address
// outside 0..255 and writes that would run past address 65535.
Frame buildWriteFrame(int slaveId, int regType, int address, const QList<quint16> &values);

// What the slave made of a write.
enum class Reply {
    Acknowledged, // the normal answer: address, function, start and value or quantity echoed
    Silent,       // nothing came
    Exception,    // the slave refused: function code with bit 7 set
    Unexpected    // anything else (another slave, damaged or short bytes)
};
Reply checkWriteReply(const QByteArray &frame, const unsigned char *reply, int length);

} // namespace kcwrite

#endif
