// The least possible number of read requests for a register map, checked against an
// exhaustive search, and the driver's request table measured against it.
#include "domparser.h"
#include "reqcover.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

using reqcover::Register;

namespace {

enum { Coils = 1, Inputs = 2, Holding = 3, InputRegs = 4 };

// Fewest windows of `limit` consecutive addresses holding every register whole, by
// trying every set of window starts of growing size. Registers of one slave and one
// function only; small inputs.
int exhaustive(const QList<Register> &regs, int limit)
{
    if (regs.isEmpty())
        return 0;
    int lo = regs.first().address;
    int hi = lo;
    for (const Register &r : regs) {
        lo = qMin(lo, r.address + r.width - limit);
        hi = qMax(hi, r.address);
    }
    QList<int> starts;
    for (int s = lo; s <= hi; ++s)
        starts.append(s);
    const int n = static_cast<int>(starts.size());
    for (int size = 1; size <= static_cast<int>(regs.size()); ++size) {
        // Every combination of `size` starts, as an index vector.
        QList<int> pick(size);
        for (int i = 0; i < size; ++i)
            pick[i] = i;
        while (true) {
            bool all = true;
            for (const Register &r : regs) {
                bool held = false;
                for (int i : pick)
                    held = held || (starts[i] <= r.address && r.address + r.width <= starts[i] + limit);
                all = all && held;
            }
            if (all)
                return size;
            int i = size - 1;
            while (i >= 0 && pick[i] == n - size + i)
                --i;
            if (i < 0)
                break;
            ++pick[i];
            for (int j = i + 1; j < size; ++j)
                pick[j] = pick[j - 1] + 1;
        }
    }
    return static_cast<int>(regs.size());
}

} // namespace

TEST(LeastRequests, HandPickedMaps)
{
    struct Case
    {
        const char *what;
        QList<Register> regs;
        int maxWords;
        int maxBits;
        int least;
    } cases[] = {
        {"nothing", {}, 10, 160, 0},
        {"three words fit one window", {{1, Holding, 0, 1}, {1, Holding, 1, 1}, {1, Holding, 5, 1}}, 10, 160, 1},
        {"a float whose second word falls outside starts a new window",
         {{1, Holding, 0, 1}, {1, Holding, 9, 2}}, 10, 160, 2},
        {"the float ending on the last word fits", {{1, Holding, 0, 1}, {1, Holding, 8, 2}}, 10, 160, 1},
        {"slaves and functions never share a window",
         {{1, Holding, 0, 1}, {2, Holding, 1, 1}, {1, InputRegs, 2, 1}, {1, Coils, 3, 1}, {1, Inputs, 4, 1}},
         10, 160, 5},
        {"coils use the bit limit", {{1, Coils, 0, 1}, {1, Coils, 150, 1}, {1, Coils, 160, 1}}, 10, 160, 2},
        {"a register wider than the limit stands alone", {{1, Holding, 0, 4}, {1, Holding, 1, 1}}, 3, 48, 2},
        {"no limit: every register alone", {{1, Holding, 0, 1}, {1, Holding, 1, 1}}, 0, 0, 2},
        {"an unknown function stands alone", {{1, 7, 0, 1}, {1, 7, 1, 1}}, 10, 160, 2},
        {"a wide register late in the order is covered by its own window",
         {{1, Holding, 0, 1}, {1, Holding, 1, 4}, {1, Holding, 3, 1}}, 4, 64, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(reqcover::leastRequests(c.regs, c.maxWords, c.maxBits), c.least);
    }
}

// Random small maps of one slave and function: the interval-stabbing count equals the
// exhaustive minimum.
TEST(LeastRequests, EqualsExhaustiveSearch)
{
    QRandomGenerator rng(20260302);
    const int widths[] = {1, 1, 2, 2, 4};
    for (int round = 0; round < 300; ++round) {
        const int limit = 2 + static_cast<int>(rng.bounded(9));
        const int count = 1 + static_cast<int>(rng.bounded(5));
        QList<Register> regs;
        for (int i = 0; i < count; ++i)
            regs.append({1, Holding, static_cast<int>(rng.bounded(20)), widths[rng.bounded(5)]});
        SCOPED_TRACE(testing::Message() << "round " << round << " limit " << limit);
        int alone = 0;
        QList<Register> mergeable;
        for (const Register &r : regs) {
            if (r.width > limit)
                ++alone;
            else
                mergeable.append(r);
        }
        EXPECT_EQ(reqcover::leastRequests(regs, limit, limit * 16), exhaustive(mergeable, limit) + alone);
    }
}

// The driver's table on random maps of several slaves and functions builds exactly the
// least possible number of requests, as long as no request reaches its entry cap and
// every register fits a request (frameLen 17 or more: a double's four registers).
TEST(LeastRequests, DriverTableReachesTheLeast)
{
    QRandomGenerator rng(7);
    const unsigned char dataTypes[] = {1, 4, 5, 6, 12};
    for (int round = 0; round < 200; ++round) {
        QDomParser p;
        p.frameLen = 9 + 2 * static_cast<int>(rng.bounded(4, 40)); // maxWords 4..39
        QList<Register> regs;
        for (int i = 0; i < 60; ++i) {
            structTable t;
            t.id = 1 + static_cast<int>(rng.bounded(3));
            t.regType = static_cast<unsigned char>(1 + rng.bounded(4));
            t.dataType = dataTypes[rng.bounded(5)];
            t.add = static_cast<int>(rng.bounded(200));
            t.k = 1;
            p.readTable.append(t);
            regs.append({t.id, t.regType, t.add, QDomParser::widthOf(t.dataType)});
        }
        p.buildRequests();
        SCOPED_TRACE(testing::Message() << "round " << round << " frameLen " << p.frameLen);
        EXPECT_EQ(static_cast<int>(p.requestList.size()), reqcover::leastRequests(regs, p.maxWords(), p.maxBits()));
    }
}
