// The Modbus RTU master: one read exchange per tick, round-robin over the request
// table, replies decoded into items of the real-time memory, and a device-status item
// per slave. Parse is pure (request and reply bytes in, outcome and values out); Run
// only sequences it around the serial exchange and the memory writes.
#ifndef FD_MODBUS_H
#define FD_MODBUS_H

#include "comm.h"

#include <QList>

class QRamRT;

class CModbus : public CCom
{
public:
    enum { kFailCountSize = reqlimits::kMaxRequests };
    // Silent polls of one request after which its slave's status item drops to 0.0.
    enum { kSilentPollsToDown = 4 };

    // What one reply amounts to.
    enum Outcome {
        NoReply,    // 3 bytes or fewer: the slave is silent
        WrongReply, // another slave address or function code (exception replies too)
        CrcError,   // the slave answered, the bytes are damaged
        BadLength,  // the slave answered, but not with the reply the request asks for
        Decoded     // values decoded
    };
    struct ItemValue
    {
        int index;
        double value;
    };
    struct ParseResult
    {
        Outcome outcome = NoReply;
        QList<ItemValue> values;
    };

    explicit CModbus(CSerial *line = nullptr);
    ~CModbus() override;

    void Run() override;

    // Checks a reply to `request` and decodes its entries. Values come only from bytes
    // that arrived: the reply must have the request's full length and byte count.
    static ParseResult Parse(const structReg &request, const unsigned char *reply, int length);
    // Raw value of a register entry from its first data byte (before k, zero, limits).
    static double decodeRaw(const requestEntry &entry, const unsigned char *p);
    // Scaled and limited value of a register entry.
    static double scaleValue(const requestEntry &entry, double raw);
    unsigned short CRC16(const unsigned char *data, unsigned short length) const;

    // Start of a tick: "EXIT" in the control-command area ends the program.
    void ScanCmd();

    int failCount[kFailCountSize];
    QRamRT *ram;
    int curRequest;

private:
    int readReply(const structReg &request);
    int statusItemOf(int slaveId) const;
};

#endif
