// benchgw: the gateway side of the benchmark's set-up.
//
//   benchgw config  --dir DIR --layout FILE [--name NAME] [--items N] [--groups N]
//                   [--relate N] [--triggers N] [--alarms N] [--cyctime MIN]
//                   [--live-ms MS] [--port P] [--rmt-port R] [--state-var S]
//       writes the gateway's six configuration files and the item layout
//   benchgw ramfeed --layout FILE [--follow] [--fire-every S]
//       writes the items of the layout into the real-time memory of MX_RAM_KEY: status
//       items 1.0, breakers 1.0, values; with --follow it keeps changing the values
//       once a second like a polling driver and, every S seconds, sets the next
//       trigger item to its trigger value, until SIGTERM or SIGINT
//   benchgw store   --config-dir DIR --rows N [--name NAME]
//       fills the history store ($MX_ROOT/home/mxstor/local.db) with N unacknowledged
//       periodic-report frames of the configured groups, as a report walk would have
//       left them, in one transaction
#include "domparser.h"
#include "g_06.h"
#include "gwconfig.h"
#include "operatedb.h"
#include "ramrt.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QStringList>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>

namespace {

// Written only by onStop and polled by the follow loop in ramfeed; volatile sig_atomic_t lets the
// handler's write be seen by that loop.
volatile sig_atomic_t stopRequested = 0;

void onStop(int)
{
    stopRequested = 1;
}

// Returns 1 so that callers can write "return fail(...)" as their exit status; option parse errors
// return 2 instead.
int fail(const QString &message)
{
    std::fprintf(stderr, "benchgw: %s\n", qPrintable(message));
    return 1;
}

// "--name value" options after the subcommand.
class Options
{
public:
    // Holds only the words after the subcommand, because main strips the program name and the
    // command first.
    Options(const QStringList &args) : args(args) {}
    QString text(const QString &name, const QString &fallback = QString()) const
    {
        // Looks only at the first occurrence of the name. The fallback is used when the option is
        // absent or is the last word, so a trailing "--dir" gives the fallback.
        const int at = args.indexOf(name);
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
    }
    // An absent option leaves *out unchanged and returns true, so the caller's defaults survive. A
    // present option that is not an integer, or has no value after it, prints a message, leaves
    // *out untouched and returns false.
    bool number(const QString &name, int *out) const
    {
        const int at = args.indexOf(name);
        if (at < 0)
            return true;
        bool ok = false;
        const int v = at + 1 < args.size() ? args.at(at + 1).toInt(&ok) : 0;
        if (ok)
            *out = v;
        else
            std::fprintf(stderr, "benchgw: %s wants a number\n", qPrintable(name));
        return ok;
    }
    // True whenever the word appears anywhere, even when it is another option's value.
    bool flag(const QString &name) const { return args.contains(name); }

private:
    QStringList args;
};

int config(const Options &o)
{
    // Shape's defaults stand for every option that is not given.
    gwconfig::Shape shape;
    shape.programName = o.text(QStringLiteral("--name"), shape.programName);
    const QString dir = o.text(QStringLiteral("--dir"));
    if (dir.isEmpty())
        return fail(QStringLiteral("config wants --dir"));
    // Stops at the first bad number and exits with 2; nothing is written in that case.
    if (!o.number(QStringLiteral("--items"), &shape.items) || !o.number(QStringLiteral("--groups"), &shape.groups)
        || !o.number(QStringLiteral("--relate"), &shape.relate) || !o.number(QStringLiteral("--triggers"), &shape.triggers)
        || !o.number(QStringLiteral("--alarms"), &shape.alarms) || !o.number(QStringLiteral("--cyctime"), &shape.cyctime)
        || !o.number(QStringLiteral("--live-ms"), &shape.liveMs) || !o.number(QStringLiteral("--port"), &shape.port)
        || !o.number(QStringLiteral("--rmt-port"), &shape.rmtPort)
        || !o.number(QStringLiteral("--state-var"), &shape.stateVar))
        return 2;
    QString error;
    // An empty --layout makes write skip the layout file.
    if (!gwconfig::write(shape, dir, o.text(QStringLiteral("--layout")), &error))
        return fail(error);
    return 0;
}

struct LayoutItem
{
    // An unrecognised first word, or a "trigger" line without a value, ends up as Value.
    enum Kind { Status, Value, Breaker, Trigger } kind = Value;
    int item = 0;
    double triggerValue = 0;
};

// Returns false only when the file cannot be opened, so an empty file gives true with no items. A
// line of fewer than two words is skipped, and a non-numeric item word becomes item 0.
bool readLayout(const QString &path, QList<LayoutItem> *items)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    while (!f.atEnd()) {
        const QStringList w = QString::fromUtf8(f.readLine()).simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (w.size() < 2)
            continue;
        LayoutItem it;
        it.item = w.at(1).toInt();
        if (w.at(0) == QLatin1String("status"))
            it.kind = LayoutItem::Status;
        else if (w.at(0) == QLatin1String("breaker"))
            it.kind = LayoutItem::Breaker;
        else if (w.at(0) == QLatin1String("trigger") && w.size() >= 3) {
            it.kind = LayoutItem::Trigger;
            it.triggerValue = w.at(2).toDouble();
        } else
            it.kind = LayoutItem::Value;
        items->append(it);
    }
    return true;
}

// A reading that drifts a little from second to second, different for every item.
double reading(int item, long second)
{
    // Example: item 3 at second 0 gives 100 + 1.5 + sin(0.3), about 101.80. The item term spans
    // 0..199.5, so readings stay within 99..300.5.
    return 100.0 + (item % 400) * 0.5 + std::sin((second + item) * 0.1);
}

int ramfeed(const Options &o)
{
    QList<LayoutItem> items;
    // An unreadable layout and an empty one both fail here.
    if (!readLayout(o.text(QStringLiteral("--layout")), &items) || items.isEmpty())
        return fail(QStringLiteral("ramfeed wants --layout with items"));
    int fireEvery = 0;
    if (!o.number(QStringLiteral("--fire-every"), &fireEvery))
        return 2;
    QRamRT ram;
    if (!ram.CreateRam(1))
        return fail(QStringLiteral("cannot attach the real-time memory"));
    // Indexes of the trigger entries in items, in file order; the follow loop walks them
    // round-robin.
    QList<int> triggers;
    for (const LayoutItem &it : items) {
        if (it.kind == LayoutItem::Trigger)
            triggers.append(static_cast<int>(&it - items.constData()));
    }
    // Trigger items are not written here, so once a trigger has fired its trigger value stays in
    // place.
    auto writeAll = [&](long second) {
        for (const LayoutItem &it : items) {
            if (it.kind == LayoutItem::Status || it.kind == LayoutItem::Breaker)
                ram.SetItemValue(0, it.item, 1.0);
            else if (it.kind == LayoutItem::Value)
                ram.SetItemValue(0, it.item, reading(it.item, second));
        }
    };
    // Without --follow, this one pass at second 0 is all ramfeed does.
    writeAll(0);
    if (!o.flag(QStringLiteral("--follow")))
        return 0;

    // Handlers are installed only in follow mode. A signal cuts the current sleep short, and one
    // more write pass runs before the loop ends.
    std::signal(SIGTERM, onStop);
    std::signal(SIGINT, onStop);
    long second = 0;
    int nextTrigger = 0;
    long fired = 0;
    while (!stopRequested) {
        timespec oneSecond{1, 0};
        nanosleep(&oneSecond, nullptr);
        ++second;
        writeAll(second);
        // Example: with --fire-every 5 and three triggers, seconds 5, 10 and 15 fire triggers 0, 1
        // and 2, and second 20 fires trigger 0 again. A fireEvery of 0, the default, never fires.
        if (fireEvery > 0 && !triggers.isEmpty() && second % fireEvery == 0) {
            const LayoutItem &t = items.at(triggers.at(nextTrigger));
            ram.SetItemValue(0, t.item, t.triggerValue);
            nextTrigger = (nextTrigger + 1) % triggers.size();
            ++fired;
        }
    }
    std::printf("ramfeed: %ld seconds, %ld triggers fired\n", second, fired);
    return 0;
}

int store(const Options &o)
{
    const QString dir = o.text(QStringLiteral("--config-dir"));
    const QString name = o.text(QStringLiteral("--name"), QStringLiteral("gateway"));
    int rows = 0;
    // A missing --rows leaves rows at 0, so the rows < 1 test also catches an absent option.
    if (dir.isEmpty() || !o.number(QStringLiteral("--rows"), &rows) || rows < 1)
        return fail(QStringLiteral("store wants --config-dir and --rows N"));
    QDomParser parser;
    // A non-empty group list is required because the row loop takes r modulo its size.
    if (!parser.initDataXMLList(dir, name) || parser.groupList.isEmpty())
        return fail(QStringLiteral("the configuration in %1 has no groups").arg(dir));
    QOperateDB db;
    if (!db.createConnections(QStringLiteral("local")))
        return fail(QStringLiteral("cannot open the store: %1").arg(db.getErrorMsg()));
    // Every insert runs inside this one transaction; a failure after this point returns without a
    // commit.
    if (!db.exec(QStringLiteral("begin;")))
        return fail(db.getErrorMsg());

    const int building = upframe::idValue(parser.buildingid);
    const int gateway = upframe::idValue(parser.gatewayid);
    const QDateTime firstWalk(QDate(2026, 3, 2), QTime(8, 0));
    // Every frame uses the second-0 reading of each index, so values repeat from row to row.
    const realdata::ItemReader value = [](int index) { return reading(index, 0); };
    unsigned char frame[upframe::kMaxFrame];
    for (int r = 0; r < rows; ++r) {
        // Rows go round the groups in turn, and each full round moves the report time 60 s on.
        // Example: with 3 groups, row 4 is group 1 at the first walk plus 60 s. The step does not
        // depend on the configured cyctime.
        const int g = r % parser.groupList.size();
        const group_data &group = parser.groupList.at(g);
        const QString time = realdata::reportTimeText(firstWalk.addSecs(60LL * (r / parser.groupList.size())));
        const int len = realdata::buildFrame(frame, sizeof frame, 6, building, gateway, parser.meterBase, group,
                                             time, value);
        if (len < 1 || len > realdata::kMaxFrameLength)
            return fail(QStringLiteral("group %1 gives no frame").arg(group.name));
        // The frame is stored as lowercase hex text, two characters per byte.
        const QString hex = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(frame), len).toHex());
        // Rows are keyed by the note of the group's first variable, which the generated
        // configuration sets to the 1-based group number.
        if (!db.insertInterruptDataToDatabase(building, gateway, group.vars.first().note, hex, time))
            return fail(db.getErrorMsg());
    }
    if (!db.exec(QStringLiteral("commit;")))
        return fail(db.getErrorMsg());
    // Prints the count the store reports rather than the number of rows inserted in the loop.
    std::printf("store: %d rows\n", db.getInterruptDataNum());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // An empty argument list gives an empty command, which falls through to the usage message.
    const QString command = args.isEmpty() ? QString() : args.takeFirst();
    const Options options(args);
    if (command == QLatin1String("config"))
        return config(options);
    if (command == QLatin1String("ramfeed"))
        return ramfeed(options);
    if (command == QLatin1String("store"))
        return store(options);
    std::fprintf(stderr, "usage: benchgw config|ramfeed|store ... (see the head of bench/benchgw.cpp)\n");
    return 2;
}
