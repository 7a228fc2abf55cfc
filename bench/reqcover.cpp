/*
 * Makes two passes. The first maps each register to its interval of admissible request starts,
 * grouped per slave and function, and counts oversized or unsupported registers on their own. The
 * second sorts each group by right end and places starts greedily.
 */
#include "reqcover.h"

#include <QMap>
#include <QPair>
#include <algorithm>

namespace reqcover {

int leastRequests(const QList<Register> &registers, int maxWords, int maxBits)
{
    // Stabbing intervals [lo, hi] of request starts, one list per slave and function.
    QMap<QPair<int, int>, QList<QPair<int, int>>> intervals;
    int alone = 0;
    for (const Register &r : registers) {
        const int limit = (r.function == 1 || r.function == 2) ? maxBits
                          : (r.function == 3 || r.function == 4) ? maxWords
                                                                  : 0;
        // A width below 1 is treated as one register.
        const int width = r.width < 1 ? 1 : r.width;
        // Functions other than 1..4 get limit 0, so every register of them takes this branch.
        if (width > limit) {
            ++alone;
            continue;
        }
        const int lastOccupied = r.address + width - 1;
        // Example: address 10, width 2, limit 125 gives the interval [-114, 10]. Negative starts
        // are kept because only overlap matters.
        intervals[qMakePair(r.slave, r.function)].append(qMakePair(lastOccupied - limit + 1, r.address));
    }
    int count = alone;
    for (auto it = intervals.begin(); it != intervals.end(); ++it) {
        QList<QPair<int, int>> &list = it.value();
        std::sort(list.begin(), list.end(),
                  [](const QPair<int, int> &a, const QPair<int, int> &b) { return a.second < b.second; });
        bool placed = false;
        int start = 0;
        for (const QPair<int, int> &iv : list) {
            // Intervals arrive in ascending order of right end, so start is never past iv.second.
            // The interval is already served when start is at or after iv.first.
            if (placed && iv.first <= start && start <= iv.second)
                continue;
            start = iv.second;
            placed = true;
            ++count;
        }
    }
    return count;
}

} // namespace reqcover
