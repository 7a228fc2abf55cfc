// The stored-row decoder of the interrupted-data upload (G_07): a row of the history
// database holds a frame as hexadecimal text; a damaged database can hold any text.
// Input: the row's text.
//
// Checked: a row is accepted only as the frame its hex digits spell (compared with an
// independent decoding), within the upload's length bounds, and the frame restamped
// as an upload carries code 0x07 and a checksum over its bytes 1 .. length-4.
// fuzz-max-len: 9000
#include "fuzzsupport.h"
#include "g_07.h"
#include "g_define.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::quietQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QByteArray frame("sentinel");
    const storedframe::Decode result = storedframe::decode(text, &frame);
    FUZZ_CHECK(!storedframe::describe(result).isEmpty());
    if (result != storedframe::Decode::Ok) {
        FUZZ_CHECK(frame.isEmpty());
        return 0;
    }
    const qsizetype length = text.size() / 2;
    FUZZ_CHECK(frame.size() == length);
    FUZZ_CHECK(length * 2 >= storedframe::kMinTextLength && length <= storedframe::kMaxFrameLength);
    const QByteArray digits = text.left(2 * length);
    FUZZ_CHECK(frame == QByteArray::fromHex(digits));
    FUZZ_CHECK(frame.toHex() == digits.toLower());

    unsigned char *f = reinterpret_cast<unsigned char *>(frame.data());
    const int n = static_cast<int>(length);
    const QByteArray before = frame;
    storedframe::restampAsUpload(f, n);
    // In a 4-byte row the checksum's low byte lands on the code byte.
    FUZZ_CHECK(f[1] == 0x07 || n == 4);
    const int sum = G_Define::CheckSum(f + 1, n - 4);
    FUZZ_CHECK(f[n - 3] == (sum & 0xFF) && f[n - 2] == ((sum >> 8) & 0xFF));
    for (int i = 0; i < n; ++i)
        if (i != 1 && i != n - 3 && i != n - 2)
            FUZZ_CHECK(f[i] == static_cast<unsigned char>(before.at(i)));
    return 0;
}
