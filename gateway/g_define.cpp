#include "g_define.h"

#include "mxenv.h"

#include <QDateTime>
#include <QFile>
#include <QStringList>
#include <cctype>
#include <climits>
#include <cstring>

int G_Define::CheckSum(const unsigned char *data, int len)
{
    if (!data || len <= 0)
        return 0;
    unsigned int sum = 0;
    for (int i = 0; i < len; ++i)
        sum = (sum + data[i]) & 0xFFFF;
    return static_cast<int>(sum);
}

void G_Define::DectoBCD(int value, unsigned char *out, int count)
{
    if (!out || count <= 0)
        return;
    // Widen before taking the magnitude: |INT_MIN| does not fit an int.
    long long v = value < 0 ? -static_cast<long long>(value) : value;
    for (int i = 0; i < count; ++i) {
        out[count - 1 - i] = static_cast<unsigned char>(((v % 100) / 10) * 16 + (v % 10));
        v /= 100;
    }
}

int G_Define::BCDtoDec(const unsigned char *data, int len)
{
    if (!data || len <= 0)
        return 0;
    double r = 0;
    for (int i = 0; i < len; ++i) {
        const unsigned char b = data[i];
        double weight = 1;
        for (int k = 0; k < len - 1 - i; ++k)
            weight *= 100;
        r += ((b >> 4) * 10 + (b & 0x0F)) * weight;
        // The sum is truncated to an int after each byte; guard the conversion for
        // fields wider than the 4 bytes the frames use.
        if (r >= static_cast<double>(INT_MAX))
            return INT_MAX;
        r = static_cast<double>(static_cast<int>(r));
    }
    return static_cast<int>(r);
}

namespace {

int nibble(unsigned char ch)
{
    if (ch <= '9')
        return ch & 0x0F;
    return std::toupper(ch) - 55;
}

} // namespace

void G_Define::AscToBcd(const unsigned char *text, unsigned char *out, int len)
{
    if (!text || !out || len < 1)
        return;
    for (int i = 0; i < len; i += 2) {
        // An odd length takes its last low nibble from a NUL: 0.
        int low = i + 1 < len ? nibble(text[i + 1]) : 0;
        out[i / 2] = static_cast<unsigned char>(((nibble(text[i]) << 4) & 0xFF) | low);
    }
}

void G_Define::IdToBcd(const unsigned char *text, int len, int width, unsigned char *out)
{
    if (!out || width <= 0)
        return;
    if (!text || len < 0)
        len = 0;
    // Time stamps and numbers are written most significant first, so a text that does
    // not fit keeps its leading characters.
    if (len > 2 * width)
        len = 2 * width;
    const int n = (len + 1) / 2;
    const int pad = width - n;
    std::memset(out, 0, static_cast<size_t>(pad));
    if (n > 0)
        AscToBcd(text, out + pad, len);
}

void G_Define::VerifyValue(double value, unsigned char *out)
{
    if (!out)
        return;
    std::memset(out, 0, 7);
    out[0] = value >= 0 ? 0x00 : 0x01;
    // The bound is the single-precision 1e-6 widened to double.
    const double tiny = static_cast<double>(0.000001f);
    if (value > -tiny && value < tiny)
        return;
    const QString text = QString::number(value, 'f', 6);
    const int dot = text.indexOf(QLatin1Char('.'));
    const QString integerText = dot < 0 ? text : text.left(dot);
    bool ok = false;
    int integerPart = integerText.toInt(&ok); // outside the 32-bit range: 0
    if (!ok)
        integerPart = 0;
    DectoBCD(integerPart, out + 1, 4);
    if (dot < 0)
        return;
    const int decimals = text.mid(dot + 1, 2).toInt();
    DectoBCD(decimals, out + 5, 2);
}

QString G_Define::logFilePath()
{
    return mxenv::path(QStringLiteral("/home/mxstor/mxfiles/log_%1").arg(QStringLiteral("vemra")));
}

void G_Define::SaveLogData(const QString &text) const
{
    QFile file(logFilePath());
    if (file.exists() && file.size() > kMaxLogBytes)
        file.remove();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    const QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"))
                         + QStringLiteral("[ver2.6]") + text + QLatin1Char('\n');
    file.write(line.toUtf8());
    file.close();
}
