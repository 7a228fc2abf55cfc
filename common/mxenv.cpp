/*
 * Reads the runtime settings from the environment: the root prefix for device paths, the real-time
 * memory key with its default, and the clock command. It also parses key texts and strips the
 * directory from argv[0].
 */
#include "mxenv.h"

#include <QByteArray>
#include <cstdlib>

namespace mxenv {

QString root()
{
    return QString::fromLocal8Bit(qgetenv("MX_ROOT"));
}

QString path(const QString &absolutePath)
{
    QString prefix = root();
    // Trailing slashes are dropped, so MX_ROOT "/tmp/r/" plus "/home/mxstor" gives
    // "/tmp/r/home/mxstor" without a double slash.
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    return prefix + absolutePath;
}

QString configDir()
{
    return path(QStringLiteral("/home/mxstor/mxfiles"));
}

bool parseKey(const QString &text, key_t *key)
{
    QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    bool ok = false;
    qlonglong v = 0;
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = t.mid(2).toLongLong(&ok, 16);
    else
        v = t.toLongLong(&ok, 10);
    // key_t is a 32-bit int; hex keys above 0x7FFFFFFF are accepted as their bit pattern.
    if (!ok || v < -2147483648LL || v > 0xFFFFFFFFLL)
        return false;
    *key = static_cast<key_t>(static_cast<quint32>(v));
    return true;
}

bool ramKey(key_t *key)
{
    if (!qEnvironmentVariableIsSet("MX_RAM_KEY")) {
        *key = kDefaultRamKey;
        return true;
    }
    // A variable that is set but blank fails in parseKey, so it is refused and does not turn into
    // the default key.
    return parseKey(QString::fromLocal8Bit(qgetenv("MX_RAM_KEY")), key);
}

QString clockCommand()
{
    return QString::fromLocal8Bit(qgetenv("MX_CLOCK_CMD"));
}

QString programName(const char *argv0)
{
    QString name = QString::fromLocal8Bit(argv0 ? argv0 : "");
    int slash = name.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? name : name.mid(slash + 1);
}

} // namespace mxenv
