// The soak's bookkeeping: what the gateway framed (from its log) against what the data
// centre received and accepted (from the simulator's output). Pure: lines in, a
// verdict out, so the classification is tested on its own with tables of lines.
//
// A report frame is named by its line number and its report time (14 digits): a
// periodic walk sends each group once per scheduled minute, a relate capture carries
// its own time to the second, and an upload (0x07) carries the stored frame's payload
// unchanged, so the same name comes back when a frame is delivered from the store.
// The soak gives periodic and relate groups different line numbers, so the name also
// tells the two kinds apart in an upload.
#ifndef SOAK_LEDGER_H
#define SOAK_LEDGER_H

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace soak {

enum class Kind { Periodic, Relate };

struct FrameId
{
    int line = 0;
    QString time; // "yyyyMMddhhmmss"
    bool operator==(const FrameId &o) const { return line == o.line && time == o.time; }
    bool operator<(const FrameId &o) const { return line != o.line ? line < o.line : time < o.time; }
    QString text() const { return QStringLiteral("line %1 time %2").arg(line).arg(time); }
};

struct Framed
{
    FrameId id;
    Kind kind = Kind::Periodic;
    int length = 0; // bytes, from the log line; 0 when the log does not say
    int run = 0;    // which start of the gateway framed it (0 = first)
};

// The gateway's side, read from its log texts (without the time stamp), one run of
// the process after the other.
class GatewayLedger
{
public:
    // A new process begins writing the log.
    void beginRun();
    // One log text, "[g_06]pack real data ok, ..." etc.
    void feed(const QString &text);
    // The process ended by SIGKILL: the frames that were still waiting for their
    // answer (at most one per kind) are noted as being at risk.
    void killed();

    int run() const { return currentRun; }
    // Frames handed to the send path ("pack real data ok" / "send real data ok"), and
    // relate captures that went straight into the store because too many waited.
    const QList<Framed> &framed() const { return framedList; }
    // Frames that waited for their answer at a SIGKILL.
    const QList<Framed> &waitingAtKill() const { return atKill; }
    // Texts in which the gateway itself declares data lost.
    const QStringList &declaredLost() const { return lostTexts; }
    // The frame of a kind waiting for its answer now, if any. An answer that is the
    // last text read counts as taken.
    const Framed *waiting(Kind kind) const;
    int capturesTaken() const { return captures; }
    // Relate captures a run took but never framed: queued in memory when it ended.
    // For a run that is still going, the captures waiting to be framed now.
    int capturesNotFramed(int run) const;
    int rowsInserted() const { return inserted; }
    int rowsDeleted() const { return deleted; }
    int insertFailures() const { return insertFailed; }
    int logins() const { return loginCount; }

private:
    struct Side
    {
        bool hasWaiting = false;
        Framed waiting;
        bool answerPending = false; // an answer was logged; the next text says whether it counted
    };
    Side &side(Kind kind) { return kind == Kind::Periodic ? periodic : relate; }
    void settleAnswer(Side &s, const QString &text, const QString &tag);

    Side periodic;
    Side relate;
    int currentRun = -1;
    QList<Framed> framedList;
    QList<Framed> atKill;
    QStringList lostTexts;
    int captures = 0;
    QList<int> capturesByRun;     // per run: captures taken
    QList<int> relateFramedByRun; // per run: relate frames framed or stored at once
    int inserted = 0;
    int deleted = 0;
    int insertFailed = 0;
    int loginCount = 0;
};

// The centre's side, read from the simulator's standard output. The simulator's
// answer policy is followed through the commands the soak sent it: each command is
// confirmed by one "OK <word>" or "ERROR ..." line, in order with the frames it
// printed, so the policy in force when a frame arrived is known exactly.
class CentreLedger
{
public:
    // A command line written to the simulator, in the order written.
    void command(const QString &line);
    // One line of the simulator's output.
    void feed(const QString &line);

    struct Receipt
    {
        FrameId id;
        int code = 0;   // 0x06, 0x07 or 0x11
        int length = 0; // bytes
        int flag = 1;   // the answer the policy gave: 1, 0, or -1 for none
    };
    const QList<Receipt> &receipts() const { return received; }
    // Answers actually written, per code; fewer than the receipts that had one when a
    // delayed answer was cut off by a dropped link.
    int answersSent(int code, int flag) const { return sent.value(code * 10 + flag); }
    int connections() const { return connects; }
    int junkSent() const { return rawSent; }
    // Commands the simulator refused, and output lines that no rule understood.
    const QStringList &problems() const { return trouble; }

private:
    int flagFor(int code) const;

    QStringList pending; // commands not yet confirmed
    int ackFlag[3] = {1, 1, 1};
    QList<Receipt> received;
    QHash<int, int> sent;
    int connects = 0;
    int rawSent = 0;
    QStringList trouble;
};

// The verdict of a soak.
struct Verdict
{
    int framed = 0;
    int framedPeriodic = 0;
    int framedRelate = 0;
    int deliveredLive = 0;   // accepted as the original 0x06 / 0x11
    int deliveredStored = 0; // accepted only as a 0x07 upload
    int duplicates = 0;      // accepted frames that arrived accepted more than once
    int refused = 0;         // answered only with flag 0: refused by the centre, dropped by design
    int waitingAtKills = 0;
    QList<Framed> lostAtKill; // waiting at a kill and never accepted: the allowance
    QList<Framed> lost;       // never accepted, not covered by the allowance
    QStringList lengthMismatch; // accepted with another length than framed
    QStringList ambiguous;      // a name framed more than once
    int acceptedUnknown = 0;    // accepted frames the log never framed
    bool ok() const { return lost.isEmpty() && lengthMismatch.isEmpty() && ambiguous.isEmpty(); }
};

// Line numbers at or above this one belong to relate groups.
constexpr int kFirstRelateLine = 50;

Verdict judge(const GatewayLedger &gateway, const CentreLedger &centre);

// "yyyy-MM-dd hh:mm:ss" -> "yyyyMMddhhmmss"; empty when the text is not of that shape.
QString compactTime(const QString &time);

} // namespace soak

#endif
