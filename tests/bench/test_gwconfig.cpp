// The benchmark's large gateway configuration, read back by the gateway's own
// configuration reader.
#include "domparser.h"
#include "gwconfig.h"
#include "sandbox.h"

#include <QFile>
#include <QSet>
#include <gtest/gtest.h>

TEST(BenchConfig, LargeConfigurationReadsBackWhole)
{
    Sandbox sandbox;
    gwconfig::Shape shape; // 4000 items, 300 groups, 50 relate variables on 10 triggers
    shape.port = 6001;
    shape.rmtPort = 7;
    shape.cyctime = 1;
    shape.liveMs = 1000;
    const QString layoutPath = sandbox.root() + QStringLiteral("/layout");
    QString error;
    ASSERT_TRUE(gwconfig::write(shape, sandbox.configDir(), layoutPath, &error)) << qPrintable(error);

    // The gateway's own reader parses what write produced, under the name gateway.
    QDomParser p;
    ASSERT_TRUE(p.initDataXMLList(sandbox.configDir(), QStringLiteral("gateway")));
    EXPECT_EQ(p.iPort, 6001);
    EXPECT_EQ(p.rmtPort, 7);
    // cyctime 1 is expected back as cycTime 1000 and as the text "1"; stateVar and buildingid are
    // expected as 1 and 12345678 without being set in the shape.
    EXPECT_EQ(p.cycTime, 1000);
    EXPECT_EQ(p.cyctime, QStringLiteral("1"));
    EXPECT_EQ(p.stateVar, 1);
    EXPECT_EQ(p.buildingid, QStringLiteral("12345678"));

    ASSERT_EQ(p.groupList.size(), 300);
    QSet<int> items;
    int analog = 0;
    for (int g = 0; g < p.groupList.size(); ++g) {
        const group_data &group = p.groupList.at(g);
        SCOPED_TRACE(qPrintable(group.name));
        // Each group holds at least three variables, with its status item last.
        ASSERT_GE(group.vars.size(), 3);
        EXPECT_EQ(group.statusIndex, group.vars.last().index);
        for (const _data_info &v : group.vars) {
            // note holds the group's 1-based position as text.
            EXPECT_EQ(v.note, QString::number(g + 1));
            EXPECT_TRUE(v.unit.toInt() > 0 && v.unit.toInt() <= 10000);
            // Indexes go into a set, so the count below is of distinct items.
            items.insert(v.index);
            analog += v.analog ? 1 : 0;
        }
    }
    EXPECT_EQ(items.size(), 4000);
    EXPECT_TRUE(items.contains(0) && items.contains(3999));
    EXPECT_EQ(analog, 4000 - 2 * 300); // a breaker and a status item per group

    EXPECT_EQ(p.relateVarList.size(), 50);
    ASSERT_EQ(p.relateGroupList.size(), 10);
    for (const group_relate_data &r : p.relateGroupList) {
        EXPECT_EQ(r.vars.size(), 5);
        EXPECT_FLOAT_EQ(r.triggerValue, 1.0f);
    }

    // The layout names every item once, and the trigger items are those the relate
    // groups watch.
    QFile layout(layoutPath);
    // Text mode turns platform line endings into newlines, and simplified() then trims them before
    // splitting.
    ASSERT_TRUE(layout.open(QIODevice::ReadOnly | QIODevice::Text));
    QSet<int> laidOut;
    QSet<int> triggers;
    while (!layout.atEnd()) {
        // Each layout line starts with a kind word followed by an item index; lines whose kind is
        // trigger also name a trigger item.
        const QList<QByteArray> w = layout.readLine().simplified().split(' ');
        ASSERT_GE(w.size(), 2);
        laidOut.insert(w.at(1).toInt());
        if (w.at(0) == "trigger")
            triggers.insert(w.at(1).toInt());
    }
    EXPECT_EQ(laidOut, items);
    QSet<int> watched;
    for (const group_relate_data &r : p.relateGroupList)
        watched.insert(r.triggerIndex);
    // The trigger items of the layout must equal the set of triggerIndex values, compared as sets.
    EXPECT_EQ(triggers, watched);
}

TEST(BenchConfig, RefusesLayoutsThatCannotBeBuilt)
{
    Sandbox sandbox;
    // Each case breaks one layout rule; write must refuse it and give a reason in error.
    struct Case
    {
        const char *what;
        int items, groups, relate, triggers;
    } cases[] = {
        {"more than the 4000 items of the memory", 4001, 300, 50, 10},
        {"groups of fewer than three items", 500, 300, 0, 0},
        {"relate variables without trigger items", 4000, 300, 50, 0},
        {"more trigger items than groups", 40, 10, 5, 11},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Every case reuses one sandbox, so each refusal is checked against the same configuration
        // directory.
        gwconfig::Shape shape;
        shape.items = c.items;
        shape.groups = c.groups;
        shape.relate = c.relate;
        shape.triggers = c.triggers;
        QString error;
        EXPECT_FALSE(gwconfig::write(shape, sandbox.configDir(), QString(), &error));
        EXPECT_FALSE(error.isEmpty());
    }
}
