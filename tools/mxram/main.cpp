// mxram: looks into the real-time memory shared by the gateway and the field drivers,
// and makes the few changes a field engineer needs: set an item, clear a pending
// control command. Every access goes through QRamRT. See --help.
#include "mxenv.h"
#include "ramrt.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLocale>
#include <QTextCodec>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

// Exit statuses as the help text gives them: 2 for every argument or key error, reported before
// the memory is touched; 1 when the segment cannot be found or attached; 0 once a command has run.
enum Exit { Ok = 0, NoMemory = 1, BadArguments = 2 };

// Writes one line to stdout as UTF-8 bytes through fwrite; main flushes stdout once, just before
// it returns.
void out(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
}

// Prints "mxram: <text>" to stderr and hands the status back, so main can end with return
// fail(...).
int fail(int status, const QString &text)
{
    std::fprintf(stderr, "mxram: %s\n", qPrintable(text));
    return status;
}

// Eight upper-case hex digits after 0x, e.g. key 255 gives "0x000000FF"; the same form appears in
// messages and in the MX_RAM_KEY value set for QRamRT.
QString keyText(key_t key)
{
    return QString::asprintf("0x%08X", static_cast<unsigned>(key));
}

// Shortest text that reads back as the same double.
QString valueText(double v)
{
    // For example 231.5 prints as "231.5" and 0.1 as "0.1", not as a long run of digits; zero
    // prints as "0".
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

// Control characters and bytes that are not printable shown as \xNN, so a damaged text
// cannot disturb the terminal.
QString printable(const QString &text)
{
    QString s;
    for (QChar c : text) {
        // C0 controls, DEL and C1 controls (0x80 to 0x9F) become \xNN in lower-case hex, e.g. ESC
        // becomes "\x1b"; a quote or backslash gets a backslash before it, so the text reads
        // unambiguously between the quotes it is printed in.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || (c.unicode() >= 0x80 && c.unicode() < 0xA0))
            s += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            s += QLatin1Char('\\') + c;
        else
            s += c;
    }
    return s;
}

bool parseItem(const QString &text, int *item)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    // Only whole numbers in 0..kItemCount-1 pass; *item is written only on success.
    if (!ok || v < 0 || v >= ramlayout::kItemCount)
        return false;
    *item = v;
    return true;
}

// "N" or "FIRST-LAST", both within the item table.
bool parseRange(const QString &text, int *first, int *last)
{
    // The split is at the first dash, so "-5" has an empty first half and fails. "7" gives 7..7,
    // "10-20" gives 10..20, and "20-10" fails because first may not exceed last. On failure first
    // may already be written; main exits then anyway.
    const int dash = text.indexOf(QLatin1Char('-'));
    if (dash < 0) {
        if (!parseItem(text, first))
            return false;
        *last = *first;
        return true;
    }
    return parseItem(text.left(dash), first) && parseItem(text.mid(dash + 1), last) && *first <= *last;
}

void showItems(const QRamRT &ram, bool all, int first, int last)
{
    // Without all only non-zero values print, but the footer counts every item of first..last.
    // main passes ranged as all, so a given range prints each of its items, zeros included.
    int nonZero = 0;
    if (all)
        out(QStringLiteral("items %1-%2:").arg(first).arg(last));
    else
        out(QStringLiteral("items (non-zero):"));
    for (int i = first; i <= last; ++i) {
        // Every item access in this tool passes 0 as the first argument.
        const double v = ram.GetItemValue(0, i);
        if (v != 0.0)
            ++nonZero;
        if (all || v != 0.0)
            out(QStringLiteral("  %1 = %2").arg(i).arg(valueText(v)));
    }
    out(QStringLiteral("  %1 of %2 items non-zero").arg(nonZero).arg(last - first + 1));
}

void showSystemItems(const QRamRT &ram)
{
    out(QStringLiteral("system items (non-zero):"));
    int nonZero = 0;
    // Each system item is read and only non-zero ones print; the alarmReady slot is labelled so it
    // can be matched with the value showAlarms prints.
    for (int k = 0; k < ramlayout::kSysItemCount; ++k) {
        const double v = ram.GetSysItem(k);
        if (v == 0.0)
            continue;
        ++nonZero;
        out(QStringLiteral("  %1 = %2%3")
                .arg(k)
                .arg(valueText(v))
                .arg(k == ramlayout::kAlarmReadySysItem ? QStringLiteral(" (alarmReady)") : QString()));
    }
    out(QStringLiteral("  %1 of %2 system items non-zero").arg(nonZero).arg(ramlayout::kSysItemCount));
}

void showKc(const QRamRT &ram)
{
    // Only 0 and 1 have a name; any other value is still printed, marked as unexpected.
    const int flag = ram.GetKcFlag(0);
    const QString state = flag == 0 ? QStringLiteral("none pending")
                          : flag == 1 ? QStringLiteral("pending")
                                      : QStringLiteral("unexpected flag value");
    // kcText is read as Latin-1 bytes and escaped, so no stray byte reaches the terminal
    // unescaped.
    out(QStringLiteral("control command: kcFlag %1 (%2), kcTarget %3, kcText \"%4\"")
            .arg(flag)
            .arg(state)
            .arg(ram.GetKcTarget(0))
            .arg(printable(QString::fromLatin1(ram.GetKcText(0)))));
}

void showAlarms(const QRamRT &ram)
{
    // structNum is shown as read, with a note when it lies outside 0..kBlockCount. Below it, a
    // negative value marks no block waiting and one above kBlockCount marks every block waiting.
    const int structNum = ram.GetStructNum();
    out(QStringLiteral("alarms: alarmReady %1, structNum %2%3")
            .arg(valueText(ram.GetAlarmReady()))
            .arg(structNum)
            .arg(structNum < 0 || structNum > ramlayout::kBlockCount
                     ? QStringLiteral(" (outside 0..%1)").arg(ramlayout::kBlockCount)
                     : QString()));
    // Alarm records are GB2312 text.
    QTextCodec *codec = QTextCodec::codecForName("GB2312");
    // Blocks below structNum are "waiting" and print even when empty; later blocks are "taken" and
    // print only if they still hold bytes. Without a GB2312 codec the bytes are read as Latin-1.
    for (int b = 0; b < ramlayout::kBlockCount; ++b) {
        const QByteArray raw = ram.GetStructText(b);
        const bool waiting = b < structNum;
        if (raw.isEmpty() && !waiting)
            continue;
        const QString text = codec ? codec->toUnicode(raw) : QString::fromLatin1(raw);
        out(QStringLiteral("  block %1 (%2): \"%3\"")
                .arg(b)
                .arg(waiting ? QStringLiteral("waiting") : QStringLiteral("taken"))
                .arg(printable(text)));
    }
}

} // namespace

int main(int argc, char **argv)
{
    // QCommandLineParser::process needs the application object; it handles --help and unknown
    // options itself.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("mxram"));

    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral(
        "Inspects the real-time memory of the gateway and the field drivers.\n"
        "Commands:\n"
        "  dump [RANGE]     items (the non-zero ones, or every item of RANGE), the\n"
        "                   non-zero system items, the control-command area, the alarm\n"
        "                   blocks and alarmReady\n"
        "  items [RANGE]    items only\n"
        "  kc               the control-command area: kcFlag, kcTarget, kcText\n"
        "  alarms           alarmReady, structNum and the alarm text blocks (GB2312)\n"
        "  get ITEM         the value of one item, alone on a line\n"
        "  set ITEM VALUE   stores VALUE into item ITEM\n"
        "  kc-clear         clears a pending control command (kcFlag 0, kcText empty;\n"
        "                   kcTarget stays)\n"
        "Without a command: dump. ITEM is 0..3999, RANGE is ITEM or FIRST-LAST.\n"
        "Values print in their shortest exact form.\n"
        "The segment key is --key, else MX_RAM_KEY, else the device's 0x4F5A6556. A\n"
        "segment that does not exist is not created unless --create is given.\n"
        "Example: mxram set 12 231.5\n"
        "Exit status: 0 done, 1 no real-time memory, 2 bad arguments."));
    cli.addHelpOption();
    const QCommandLineOption keyOption(QStringLiteral("key"),
                                       QStringLiteral("Segment key, decimal or 0x-hex (default: MX_RAM_KEY)."),
                                       QStringLiteral("key"));
    const QCommandLineOption createOption(QStringLiteral("create"),
                                          QStringLiteral("Create the segment when it does not exist."));
    cli.addOptions({keyOption, createOption});
    cli.addPositionalArgument(QStringLiteral("COMMAND"), QStringLiteral("dump, items, kc, alarms, get, set, kc-clear"),
                              QStringLiteral("COMMAND [ARGS]"));
    cli.process(app);

    const QStringList args = cli.positionalArguments();
    // No command means dump; everything after the first positional argument belongs to the
    // command.
    const QString command = args.value(0, QStringLiteral("dump"));
    const QStringList rest = args.mid(1);

    // Arguments first: a mistyped command touches nothing.
    int first = 0;
    // The defaults cover the whole item table; ranged stays false unless a range is given, so dump
    // and items then print only non-zero items.
    int last = ramlayout::kItemCount - 1;
    bool ranged = false;
    int item = 0;
    double value = 0.0;
    if (command == QLatin1String("dump") || command == QLatin1String("items")) {
        if (rest.size() > 1)
            return fail(BadArguments, QStringLiteral("%1 takes at most one range").arg(command));
        if (rest.size() == 1) {
            if (!parseRange(rest.first(), &first, &last))
                return fail(BadArguments,
                            QStringLiteral("\"%1\" is not an item or a range FIRST-LAST of 0..3999").arg(rest.first()));
            ranged = true;
        }
    } else if (command == QLatin1String("get")) {
        if (rest.size() != 1 || !parseItem(rest.first(), &item))
            return fail(BadArguments, QStringLiteral("get needs one item number 0..3999"));
    } else if (command == QLatin1String("set")) {
        if (rest.size() != 2 || !parseItem(rest.first(), &item))
            return fail(BadArguments, QStringLiteral("set needs an item number 0..3999 and a value"));
        bool ok = false;
        value = rest.at(1).toDouble(&ok);
        if (!ok || !std::isfinite(value))
            return fail(BadArguments, QStringLiteral("\"%1\" is not a finite number").arg(rest.at(1)));
    } else if (command == QLatin1String("kc") || command == QLatin1String("alarms")
               || command == QLatin1String("kc-clear")) {
        if (!rest.isEmpty())
            return fail(BadArguments, QStringLiteral("%1 takes no arguments").arg(command));
    } else {
        return fail(BadArguments, QStringLiteral("unknown command \"%1\" (see --help)").arg(command));
    }

    // The key comes from --key if given, else from mxenv::ramKey; a key that does not parse exits
    // with status 2 either way.
    key_t key = 0;
    if (cli.isSet(keyOption)) {
        if (!mxenv::parseKey(cli.value(keyOption), &key))
            return fail(BadArguments, QStringLiteral("\"%1\" is not a key").arg(cli.value(keyOption)));
        // QRamRT takes its key from the environment.
        qputenv("MX_RAM_KEY", keyText(key).toLatin1());
    } else if (!mxenv::ramKey(&key)) {
        return fail(BadArguments, QStringLiteral("MX_RAM_KEY \"%1\" is not a key")
                                      .arg(QString::fromLocal8Bit(qgetenv("MX_RAM_KEY"))));
    }

    // IPC_PRIVATE (0) makes shmget create a new private segment on every call, never the shared
    // one.
    if (key == IPC_PRIVATE)
        return fail(BadArguments, QStringLiteral("key 0 names no shared segment"));

    // An inspector that created a segment under a mistyped key would show an empty
    // memory as if it were the real one.
    if (!cli.isSet(createOption) && shmget(key, 0, 0) < 0) {
        // shmget with size 0 and no flags only looks the segment up. ENOENT means no segment has
        // that key; other errors, such as a permission error, are shown with strerror. Both exit
        // with status 1.
        if (errno == ENOENT)
            return fail(NoMemory, QStringLiteral("no real-time memory with key %1 (no program has started; "
                                                 "--create makes one)")
                                      .arg(keyText(key)));
        return fail(NoMemory, QStringLiteral("real-time memory with key %1: %2")
                                  .arg(keyText(key), QString::fromLocal8Bit(std::strerror(errno))));
    }
    QRamRT ram;
    // With --create the lookup above is skipped, and a missing segment is left to CreateRam.
    if (!ram.CreateRam(1))
        return fail(NoMemory, QStringLiteral("cannot attach the real-time memory with key %1").arg(keyText(key)));

    if (command == QLatin1String("get")) {
        out(valueText(ram.GetItemValue(0, item)));
    } else if (command == QLatin1String("set")) {
        // The item is read again after the store, so the line shows what the memory now holds next
        // to the value before.
        const double before = ram.GetItemValue(0, item);
        ram.SetItemValue(0, item, value);
        out(QStringLiteral("item %1 = %2 (was %3)").arg(item).arg(valueText(ram.GetItemValue(0, item)), valueText(before)));
    } else if (command == QLatin1String("kc")) {
        showKc(ram);
    } else if (command == QLatin1String("alarms")) {
        showAlarms(ram);
    } else if (command == QLatin1String("kc-clear")) {
        // The flag and text are taken before SetKcClear so the message shows what was cleared;
        // kcTarget is read afterwards, as the help says clearing leaves it unchanged.
        const int flag = ram.GetKcFlag(0);
        const QString text = printable(QString::fromLatin1(ram.GetKcText(0)));
        ram.SetKcClear(0, 0);
        out(QStringLiteral("control command cleared (was kcFlag %1, kcTarget %2, kcText \"%3\")")
                .arg(flag)
                .arg(ram.GetKcTarget(0))
                .arg(text));
    } else if (command == QLatin1String("items")) {
        showItems(ram, ranged, first, last);
    } else {
        // dump prints the key, then the items, system items, control-command area and alarms, in
        // that order.
        out(QStringLiteral("real-time memory %1").arg(keyText(key)));
        showItems(ram, ranged, first, last);
        showSystemItems(ram);
        showKc(ram);
        showAlarms(ram);
    }
    // Output went out through fwrite, so stdout is flushed here before the Ok status is returned.
    std::fflush(stdout);
    return Ok;
}
