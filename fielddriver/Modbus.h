// The Modbus RTU master: one read exchange per tick, round-robin over the request
// table, replies decoded into items of the real-time memory, and a device-status item
// per slave; before the read, the control command the gateway left in the real-time
// memory is carried out as one Modbus write. Parse and the write-command functions
// (kcwrite.h) are pure; Run and ScanCmd only sequence them around the serial exchange
// and the memory.
#ifndef FD_MODBUS_H
#define FD_MODBUS_H

#include "comm.h"
#include "kcwrite.h"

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

    // Start of a tick: "EXIT" in the control-command area ends the program; a pending
    // command (kcFlag 1) whose target is a writable register is written to the line and
    // its flag cleared, unless the gateway has replaced the command meanwhile. A target
    // that no writable register has stays pending.
    void ScanCmd();
    // The first writable register whose item number is `target`: 1 found, 0 not.
    int findWiteKcData(int target, structTable &out) const;
    // Sends the write of `text` to `reg` and shows it and the answer on the monitor:
    // 1 when the command was taken (sent, or lost on a line that is down), -1 when
    // refused (text or register type not writable; logged).
    int ExecCmd(const structTable &reg, const QByteArray &text);

    int failCount[kFailCountSize];
    QRamRT *ram;
    int curRequest;
    // The write frame of the last control command (sendData points here while shown).
    unsigned char cmdFrame[kcwrite::kMaxFrame];

private:
    int readReply(int wanted);
    int statusItemOf(int slaveId) const;
};

#endif
