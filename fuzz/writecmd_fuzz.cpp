// The field driver's control-command path (kcwrite): the command text the gateway
// leaves in the control-command area parsed into values, the values into a Modbus
// write frame, and the slave's answer checked.
//
// Input: byte 0 the register type (1 coils, 3 holding registers, anything else as it
// is), bytes 1..2 the start address (big-endian), byte 3 the slave address, then the
// command text up to the first NUL (at most 199 bytes, the size of kcText), and after
// the NUL the slave's answer.
//
// Checked: an accepted text has 1..100 values, one per field; a frame is built only
// within the Modbus limits, carries the function the register type and count call for
// and its CRC; the frame's own echo is acknowledged.
// fuzz-link: fdcore
// fuzz-max-len: 512
#include "crc16.h"
#include "fuzzsupport.h"
#include "kcwrite.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::quietQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    const int regType = data[0];
    const int address = (data[1] << 8) | data[2];
    const int slave = data[3];
    const char *rest = reinterpret_cast<const char *>(data + 4);
    const size_t restSize = size - 4;
    const void *nul = std::memchr(rest, 0, restSize);
    const size_t textSize = nul ? static_cast<const char *>(nul) - rest : restSize;
    if (textSize > 199)
        return 0; // kcText holds 199 bytes and its NUL
    const QByteArray text(rest, static_cast<qsizetype>(textSize));

    const kcwrite::Values parsed = kcwrite::getAnalyseAOCommand(text);
    if (!parsed.ok()) {
        FUZZ_CHECK(parsed.values.isEmpty());
        return 0;
    }
    FUZZ_CHECK(!parsed.values.isEmpty() && parsed.values.size() <= kcwrite::kMaxValues);
    FUZZ_CHECK(kcwrite::getDataNums(text) == parsed.values.size());

    const kcwrite::Frame frame = kcwrite::buildWriteFrame(slave, regType, address, parsed.values);
    const qsizetype count = parsed.values.size();
    const bool writable = regType == kcwrite::Coils || regType == kcwrite::HoldingRegisters;
    if (!frame.ok()) {
        FUZZ_CHECK(!writable || address + count > 65536);
        return 0;
    }
    FUZZ_CHECK(writable && address + count <= 65536);
    const QByteArray &f = frame.bytes;
    FUZZ_CHECK(f.size() >= kcwrite::kReplyLength && f.size() <= kcwrite::kMaxFrame);
    const unsigned char *b = reinterpret_cast<const unsigned char *>(f.constData());
    const int n = static_cast<int>(f.size());
    FUZZ_CHECK(b[0] == slave);
    const int function = regType == kcwrite::Coils ? (count == 1 ? 5 : 15) : (count == 1 ? 6 : 16);
    FUZZ_CHECK(b[1] == function);
    FUZZ_CHECK(((b[2] << 8) | b[3]) == address);
    const unsigned short crc = mbcrc::crc16(b, n - 2);
    FUZZ_CHECK(b[n - 2] == (crc >> 8) && b[n - 1] == (crc & 0xFF));

    // The normal answer echoes the first six bytes.
    unsigned char echo[kcwrite::kReplyLength];
    std::memcpy(echo, b, 6);
    const unsigned short echoCrc = mbcrc::crc16(echo, 6);
    echo[6] = static_cast<unsigned char>(echoCrc >> 8);
    echo[7] = static_cast<unsigned char>(echoCrc & 0xFF);
    FUZZ_CHECK(kcwrite::checkWriteReply(f, echo, sizeof echo) == kcwrite::Reply::Acknowledged);

    // Whatever came off the line, from a buffer of exactly its size.
    if (nul) {
        const size_t replySize = restSize - textSize - 1;
        std::unique_ptr<unsigned char[]> reply(new unsigned char[replySize ? replySize : 1]);
        std::memcpy(reply.get(), rest + textSize + 1, replySize);
        const kcwrite::Reply r = kcwrite::checkWriteReply(f, reply.get(), static_cast<int>(replySize));
        if (replySize == 0)
            FUZZ_CHECK(r == kcwrite::Reply::Silent);
        if (r == kcwrite::Reply::Acknowledged)
            FUZZ_CHECK(replySize == kcwrite::kReplyLength && std::memcmp(reply.get(), echo, 8) == 0);
    }
    return 0;
}
