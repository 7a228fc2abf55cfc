// The large gateway configuration of the footprint benchmark: many items spread over
// many report groups, each group with its status item, relate variables sharing a few
// trigger items, and a layout file that tells the real-time memory feeder which item
// is which.
#ifndef GWCONFIG_H
#define GWCONFIG_H

#include <QString>

namespace gwconfig {

struct Shape
{
    QString programName = QStringLiteral("gateway"); // root element of the link file
    int items = 4000;      // items 0 .. items-1, all in groups (status items included)
    int groups = 300;      // report groups; each holds at least three items
    int relate = 50;       // relate variables, spread over `triggers` relate groups
    int triggers = 10;     // trigger items: the breaker item of the first groups
    int alarms = 20;       // items listed in AlmList.xml
    int cyctime = 1;       // minutes between periodic reports
    int liveMs = 1000;     // link file cycTime: live data interval, 0 for on-call
    int port = 0;          // data centre on 127.0.0.1
    int rmtPort = 0;       // monitor on rmtPort + 5002
    int stateVar = 1;      // start-up wait in seconds
};

// Writes the six configuration files into `dir` and the item layout to `layoutPath`
// (lines "status <item>", "value <item>", "breaker <item>", "trigger <item> <value>").
// False with a message when the shape cannot be laid out or a file cannot be written.
bool write(const Shape &shape, const QString &dir, const QString &layoutPath, QString *error);

} // namespace gwconfig

#endif
