// The least number of Modbus read requests that can serve a register map under the
// same request size limits as the driver's request table: the yardstick of how well
// the table merges registers. Pure: registers in, a count out.
#ifndef REQCOVER_H
#define REQCOVER_H

#include <QList>

namespace reqcover {

// One polled register as the request table sees it.
struct Register
{
    int slave = 0;
    int function = 0; // read function: 1 coils, 2 discrete inputs, 3 holding, 4 input registers
    int address = 0;  // first register (or coil) occupied
    int width = 1;    // registers (or coils) occupied
};

// The fewest requests that hold every register whole, where one request reads at most
// maxWords consecutive registers (functions 3, 4) or maxBits consecutive coils or
// inputs (functions 1, 2) of one slave. A register wider than its limit, or of any
// other function, needs a request of its own, as in the driver's table.
//
// Per slave and function, a request that holds register r must start in
// [end(r) - limit + 1, address(r)]; choosing the fewest request starts is then the
// classic stabbing of intervals by points, solved exactly by taking the intervals in
// ascending order of their right ends and placing a start at the right end of each
// interval not yet stabbed. The count ignores the driver's cap of entries per request,
// so it is a lower bound in every case and exact whenever that cap does not bind.
int leastRequests(const QList<Register> &registers, int maxWords, int maxBits);

} // namespace reqcover

#endif
