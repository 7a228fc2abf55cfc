// The gateway's configuration reader (QDomParser). Input: byte 0 chooses the file
// (its value modulo 6: 0 the link file "gateway.xml", 1 LinkList.xml, 2 XMLConfig.xml,
// 3 AlmList.xml, 4 DBList.xml, 5 VarList.xml), the rest is that file's content. It is
// written to a private directory and read by the reader of that file exactly as at
// start-up; VarList.xml is read into groups and alarm entries already configured and
// its relate variables are then merged, as initDataXMLList does.
//
// What was read then feeds the frame builders as it does at run time: the settings of
// XMLConfig.xml (ids, meter base) and the groups of VarList.xml make live-data frames,
// which must come out well formed whatever the numbers in the files.
// fuzz-max-len: 8192
#include "domparser.h"
#include "fuzzsupport.h"
#include "livedata.h"
#include "upframe.h"

#include <QDir>
#include <QFile>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

QString dir;

const char *const kFiles[] = {"gateway.xml", "LinkList.xml", "XMLConfig.xml",
                              "AlmList.xml", "DBList.xml",   "VarList.xml"};

void configure(QDomParser *p)
{
    // The group names of the shipped example and of the reader's tests.
    for (const char *name : {"meter1", "meter2", "A", "B", "C", "电表"}) {
        group_data g;
        g.name = QString::fromUtf8(name);
        p->groupList.append(g);
    }
    for (int index : {12, 30, 3}) {
        _alarmDataInfo a;
        a.itemIndex = index;
        p->alarmList.append(a);
    }
}

void checkVarList(const QDomParser &p)
{
    for (const group_data &g : p.groupList) {
        bool statusFound = g.statusIndex == -1;
        for (const _data_info &v : g.vars) {
            FUZZ_CHECK(v.zone == g.name);
            FUZZ_CHECK(!v.note.isEmpty());
            FUZZ_CHECK(v.triggerIndex == -1);
            if (v.index == g.statusIndex && v.unit.toInt() == 10000)
                statusFound = true;
        }
        FUZZ_CHECK(statusFound);
    }
    for (const _data_info &v : p.relateVarList) {
        FUZZ_CHECK(!v.note.isEmpty());
        FUZZ_CHECK(p.triggerIndexList.contains(v.triggerIndex));
    }
    FUZZ_CHECK(p.relateGroupList.size() == p.triggerIndexList.size());
    qsizetype captured = 0;
    for (const group_relate_data &r : p.relateGroupList) {
        FUZZ_CHECK(!r.vars.isEmpty());
        captured += r.vars.size();
    }
    FUZZ_CHECK(captured == p.relateVarList.size());
}

// The live-data frame of every group, each item reading its own index as its value.
void checkFrames(const QList<group_data> &groups, const livedata::Ids &ids)
{
    const livedata::ItemReader read = [](int index) { return static_cast<double>(index); };
    unsigned char out[upframe::kMaxFrame];
    for (const group_data &g : groups) {
        const int n = livedata::buildGroupFrame(livedata::kCode, g, read, ids, QStringLiteral("20261206044517"),
                                                out, sizeof out);
        const bool statusZero = g.statusIndex >= 0 && std::trunc(read(g.statusIndex)) == 0.0;
        if (g.vars.isEmpty() || g.vars.size() > 312 || statusZero) {
            FUZZ_CHECK(n == 0);
            continue;
        }
        FUZZ_CHECK(n == livedata::kFrameOverhead + livedata::kRecordSize * g.vars.size());
        FUZZ_CHECK(upframe::isValid(out, n));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::quietQt();
    dir = fuzzsupport::privateRoot() + QStringLiteral("/config");
    if (!QDir().mkpath(dir))
        fuzzsupport::checkFailed("configuration directory created", __FILE__, __LINE__);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int which = data[0] % 6;
    const QString file = QString::fromLatin1(kFiles[which]);
    {
        QFile f(dir + QLatin1Char('/') + file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fuzzsupport::checkFailed("input file written", __FILE__, __LINE__);
        f.write(reinterpret_cast<const char *>(data + 1), static_cast<qint64>(size - 1));
    }

    QDomParser p;
    p.programName = QStringLiteral("gateway");
    switch (which) {
    case 0:
        p.readEtherNetLinkLayer(dir, file);
        FUZZ_CHECK(p.stateVar >= 1 && p.stateVar <= 30);
        break;
    case 1:
        if (!p.readDriverLinkList(dir, file))
            FUZZ_CHECK(p.driverLinkList.isEmpty());
        break;
    case 2: {
        p.readXMLConfig(dir, file);
        const int cycle = p.cyctime.toInt();
        FUZZ_CHECK(cycle >= 1);
        FUZZ_CHECK(p.meterBase == p.meternum.toInt());
        const QList<_taskList> tasks = QDomParser::buildTaskList(cycle);
        FUZZ_CHECK(!tasks.isEmpty() && tasks.size() <= 24 * 60);
        for (qsizetype i = 0; i < tasks.size(); ++i) {
            const _taskList &t = tasks.at(i);
            FUZZ_CHECK(t.hour >= 0 && t.hour < 24 && t.minute >= 0 && t.minute < 60 && !t.done);
            if (i > 0)
                FUZZ_CHECK(t.hour * 60 + t.minute > tasks.at(i - 1).hour * 60 + tasks.at(i - 1).minute);
        }
        livedata::Ids ids;
        ids.buildingId = upframe::idValue(p.buildingid);
        ids.gatewayId = upframe::idValue(p.gatewayid);
        ids.meterBase = p.meterBase;
        group_data g;
        for (int index : {1, 12, 3999}) {
            _data_info v;
            v.index = index;
            v.unit = QStringLiteral("101");
            v.note = QStringLiteral("1");
            g.vars.append(v);
        }
        checkFrames({g}, ids);
        break;
    }
    case 3:
        if (!p.readAlarmListXml(dir, file))
            FUZZ_CHECK(p.alarmList.isEmpty());
        for (const _alarmDataInfo &a : p.alarmList)
            FUZZ_CHECK(a.unitNumber == 0);
        break;
    case 4:
        if (!p.readDBListXml(dir, file))
            FUZZ_CHECK(p.groupList.isEmpty());
        for (const group_data &g : p.groupList)
            FUZZ_CHECK(g.vars.isEmpty() && g.statusIndex == -1);
        break;
    case 5:
        configure(&p);
        p.readVarListXml(dir, file, 0);
        p.merageRelateVarlistToGroup();
        checkVarList(p);
        livedata::Ids ids;
        ids.buildingId = 1234;
        ids.gatewayId = 7;
        ids.meterBase = 1000; // the meter base of the reader's full test configuration
        checkFrames(p.groupList, ids);
        break;
    }
    return 0;
}
