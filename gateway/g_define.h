// Field codecs of the upstream frames and the gateway's log file. Every codec is
// pure and bounded: bytes and a length in, the result out.
#ifndef G_DEFINE_H
#define G_DEFINE_H

#include <QString>

class G_Define
{
public:
    G_Define() = default;
    virtual ~G_Define() = default;

    // Unsigned 16-bit sum of data[0..len-1]; 0 when len <= 0 or data is null.
    static int CheckSum(const unsigned char *data, int len);
    // |value| as `count` packed BCD bytes, most significant first. Digits beyond the
    // 2 x count lowest are dropped. Writes exactly `count` bytes, nothing when count <= 0.
    static void DectoBCD(int value, unsigned char *out, int count);
    // The number held in `len` packed BCD bytes (nibbles above 9 count at face value);
    // 0 when data is null or len <= 0.
    static int BCDtoDec(const unsigned char *data, int len);
    // Packs `len` hex-digit characters into (len + 1) / 2 bytes, two per byte; an odd
    // length ends in a 0 nibble. Reads text[0..len-1] only.
    static void AscToBcd(const unsigned char *text, unsigned char *out, int len);
    // Packs the text and right-aligns it in `width` bytes, padded with 0x00 on the
    // left. A text longer than 2 x width characters keeps its first 2 x width.
    // Writes exactly `width` bytes.
    static void IdToBcd(const unsigned char *text, int len, int width, unsigned char *out);
    // The 7-byte measured value: sign, 8-digit integer part, 0x00, two decimals
    // (truncated).
    static void VerifyValue(double value, unsigned char *out);

    // Appends "yyyy-MM-dd hh:mm:ss.zzz[ver2.6]<text>" to the log file.
    void SaveLogData(const QString &text) const;

    // The log file under MX_ROOT.
    static QString logFilePath();
    // The log file is deleted before a write once it has grown beyond this size.
    enum { kMaxLogBytes = 5000000 };
};

#endif
