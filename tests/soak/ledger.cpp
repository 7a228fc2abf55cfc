/*
 * Turns the two logs of a soak run into ledgers and compares them. GatewayLedger reads the
 * gateway's texts: each packed, sent or stored-at-once frame is recorded with its run, and each
 * kind holds at most one waiting frame, which an answer or a give-up text clears; killed() must be
 * called at each process kill to keep the frames still waiting. CentreLedger reads the centre's
 * lines: every receipt is stored under its line and compact time together with the ack flag then
 * in force, and OK or ERROR confirmations are matched in order against commands queued earlier by
 * command(). judge then groups receipts by frame id and sorts each gateway frame into delivered
 * live, delivered stored, refused, lost at a kill or lost.
 */
#include "ledger.h"

#include <QRegularExpression>

namespace soak {

namespace {

// "[g_06]pack real data ok, time = 20261206010100, line = 1, len = 66byte."
// "[g_11]send real data ok, time = 20261206010107, line = 51, len = 53byte."
const QRegularExpression kFramed(QStringLiteral(
    R"(^\[g_(06|11)\](?:pack|send) real data ok, time = (\d{14}), line = (\d+), len = (\d+)byte\.$)"));
// "[g_11]relate task list full, 256 captures wait, then save interrupt data, line = 51, time = 20261206010107."
const QRegularExpression kStoredAtOnce(QStringLiteral(
    R"(^\[g_11\]relate task list full, \d+ captures wait, then save interrupt data, line = (\d+), time = (\d{14})\.$)"));
// An answer, and the texts that say it did not count for the waiting frame.
const QRegularExpression kAnswer(QStringLiteral(R"(^\[g_(06|11)\]recv real data respon, code = 0x(?:06|11), flag = \d+\.$)"));
const QRegularExpression kGiveUp(QStringLiteral(R"(^\[g_(06|11)\]no answer \d+ times, .*then save interrupt data\.$)"));

// Captures the code, the line, the dashed time and the hex payload, whose character count halved
// is the length.
const QRegularExpression kReceipt(QStringLiteral(
    R"(^RX 0x(06|07|11) \S+ building=\d+ gateway=\d+ line=(\d+)(?: \(ascii \S+\))? )"
    R"(time=(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) records=.* hex=([0-9a-f]+)$)"));
const QRegularExpression kAnswerSent(QStringLiteral(R"(^TX 0x(06|07|11) \S+ building=\d+ gateway=\d+ ack flag=(\d+))"));

int slotOf(int code)
{
    // Index into ackFlag; -1 for any other code.
    return code == 0x06 ? 0 : code == 0x07 ? 1 : code == 0x11 ? 2 : -1;
}

bool parseFlag(const QString &word, int *flag)
{
    // 1 and on accept, 0 refuses, off and silent give -1; judge counts a receipt with -1 neither
    // as accepted nor as refused.
    if (word == QLatin1String("1") || word == QLatin1String("on"))
        *flag = 1;
    else if (word == QLatin1String("0"))
        *flag = 0;
    else if (word == QLatin1String("off") || word == QLatin1String("silent"))
        *flag = -1;
    else
        return false;
    return true;
}

} // namespace

QString compactTime(const QString &time)
{
    // Joining the six digit groups makes a centre time equal to the gateway's 14-digit form; any
    // other shape gives an empty string, which then matches no frame.
    static const QRegularExpression shape(QStringLiteral(R"(^(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)$)"));
    const QRegularExpressionMatch m = shape.match(time);
    if (!m.hasMatch())
        return QString();
    QString out;
    for (int i = 1; i <= 6; ++i)
        out += m.captured(i);
    return out;
}

// ---- gateway ------------------------------------------------------------------------

void GatewayLedger::beginRun()
{
    // Each run gets its own counters at index currentRun, and both sides are reset so no waiting
    // frame is carried into the new run.
    ++currentRun;
    capturesByRun << 0;
    relateFramedByRun << 0;
    periodic = Side();
    relate = Side();
}

const Framed *GatewayLedger::waiting(Kind kind) const
{
    // An answer logged last counts: the text that would say it was ignored is written
    // in the same moment, right after it.
    const Side &s = kind == Kind::Periodic ? periodic : relate;
    return s.hasWaiting && !s.answerPending ? &s.waiting : nullptr;
}

void GatewayLedger::settleAnswer(Side &s, const QString &text, const QString &tag)
{
    if (!s.answerPending)
        return;
    // A pending answer is settled by the very next text, whatever it is.
    s.answerPending = false;
    // The handler writes "... respon ignored." right after the answer when it did not
    // take it; any other text means the waiting frame was answered.
    if (text.startsWith(tag) && text.endsWith(QLatin1String("respon ignored.")))
        return;
    s.hasWaiting = false;
}

void GatewayLedger::feed(const QString &text)
{
    // The first text starts the first run when beginRun was never called.
    if (currentRun < 0)
        beginRun();
    // Settling comes before matching, so the text right after an answer decides it, and the tag
    // keeps one kind's ignored text from cancelling the other kind's answer.
    settleAnswer(periodic, text, QStringLiteral("[g_06]"));
    settleAnswer(relate, text, QStringLiteral("[g_11]"));

    QRegularExpressionMatch m = kFramed.match(text);
    if (m.hasMatch()) {
        Framed f;
        f.kind = m.captured(1) == QLatin1String("06") ? Kind::Periodic : Kind::Relate;
        f.id.time = m.captured(2);
        f.id.line = m.captured(3).toInt();
        f.length = m.captured(4).toInt();
        f.run = currentRun;
        framedList.append(f);
        if (f.kind == Kind::Relate)
            ++relateFramedByRun[currentRun];
        Side &s = side(f.kind);
        // A newly framed frame replaces any frame of the same kind still waiting.
        s.hasWaiting = true;
        s.waiting = f;
        return;
    }
    m = kStoredAtOnce.match(text);
    if (m.hasMatch()) {
        Framed f;
        f.kind = Kind::Relate;
        f.id.line = m.captured(1).toInt();
        f.id.time = m.captured(2);
        f.run = currentRun;
        framedList.append(f);
        // Counted like a sent relate frame, so capturesNotFramed sees it as framed, but it never
        // becomes the waiting frame.
        ++relateFramedByRun[currentRun];
        return;
    }
    m = kAnswer.match(text);
    if (m.hasMatch()) {
        // The waiting frame stays until the next text confirms the answer was not ignored.
        side(m.captured(1) == QLatin1String("06") ? Kind::Periodic : Kind::Relate).answerPending = true;
        return;
    }
    m = kGiveUp.match(text);
    if (m.hasMatch()) {
        // After a give-up the frame is no longer waiting.
        side(m.captured(1) == QLatin1String("06") ? Kind::Periodic : Kind::Relate).hasWaiting = false;
        return;
    }
    if (text.contains(QLatin1String("interrupt data lost"))) {
        lostTexts << text;
        return;
    }
    if (text.startsWith(QLatin1String("[g_11]relate state change,"))) {
        ++captures;
        ++capturesByRun[currentRun];
    }
    else if (text.contains(QLatin1String("insert interrupt data to database ok")))
        ++inserted;
    else if (text.contains(QLatin1String("insert interrupt data to database failed")))
        ++insertFailed;
    else if (text.startsWith(QLatin1String("[g_07]delete interrupt data from database ok")))
        ++deleted;
    else if (text == QLatin1String("[g_01]recv identify respon 1, then stop timer."))
        ++loginCount;
}

// Captures minus relate frames in that run; a run out of range gives 0.
int GatewayLedger::capturesNotFramed(int run) const
{
    if (run < 0 || run >= capturesByRun.size())
        return 0;
    return capturesByRun.at(run) - relateFramedByRun.at(run);
}

void GatewayLedger::killed()
{
    // An answer logged last was taken: nothing can have followed it.
    settleAnswer(periodic, QString(), QString());
    settleAnswer(relate, QString(), QString());
    for (const Side *s : {&periodic, &relate})
        if (s->hasWaiting)
            atKill.append(s->waiting);
    periodic = Side();
    relate = Side();
}

// ---- centre -------------------------------------------------------------------------

void CentreLedger::command(const QString &line)
{
    // Simplified so that splitting on single spaces yields the words.
    pending.append(line.simplified());
}

int CentreLedger::flagFor(int code) const
{
    const int slot = slotOf(code);
    return slot < 0 ? -1 : ackFlag[slot];
}

void CentreLedger::feed(const QString &line)
{
    QRegularExpressionMatch m = kReceipt.match(line);
    if (m.hasMatch()) {
        Receipt r;
        r.code = m.captured(1).toInt(nullptr, 16);
        r.id.line = m.captured(2).toInt();
        r.id.time = compactTime(m.captured(3));
        r.length = int(m.captured(4).size() / 2);
        // The flag is fixed at receipt, so a later ack command does not change how this frame is
        // judged.
        r.flag = flagFor(r.code);
        received.append(r);
        return;
    }
    m = kAnswerSent.match(line);
    if (m.hasMatch()) {
        // Keyed by code times ten plus flag, so 0x11 answered with flag 1 counts under 171.
        sent[m.captured(1).toInt(nullptr, 16) * 10 + m.captured(2).toInt()] += 1;
        return;
    }
    if (line.startsWith(QLatin1String("OK "))) {
        if (pending.isEmpty()) {
            trouble << QStringLiteral("confirmation without a command: ") + line;
            return;
        }
        // The oldest command is consumed even when its confirmation does not match.
        const QString cmd = pending.takeFirst();
        const QStringList w = cmd.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (w.value(0) != line.mid(3)) {
            trouble << QStringLiteral("confirmation %1 for command %2").arg(line, cmd);
            return;
        }
        if (w.value(0) == QLatin1String("ack")) {
            int flag = 1;
            // A bare ack has no flag word, so its last word fails to parse and is reported.
            if (!parseFlag(w.last(), &flag)) {
                trouble << QStringLiteral("ack command not understood: ") + cmd;
            } else if (w.size() == 2) {
                // Two words set all three codes; with a code, only a known code changes its own
                // slot.
                ackFlag[0] = ackFlag[1] = ackFlag[2] = flag;
            } else {
                const int slot = slotOf(w.value(1).toInt(nullptr, 16));
                if (slot >= 0)
                    ackFlag[slot] = flag;
            }
        }
        return;
    }
    if (line.startsWith(QLatin1String("ERROR "))) {
        // Bytes to send while no gateway is connected are reported so; the command
        // itself is still confirmed by its own line.
        if (line == QLatin1String("ERROR no gateway connected"))
            return;
        // Any other error consumes the oldest command; with none queued its name is empty.
        trouble << QStringLiteral("command refused: %1 (%2)").arg(pending.value(0), line);
        if (!pending.isEmpty())
            pending.removeFirst();
        return;
    }
    if (line.startsWith(QLatin1String("CONNECT ")))
        ++connects;
    else if (line.startsWith(QLatin1String("TXRAW ")))
        ++rawSent;
    else if (line.contains(QLatin1String(" bad payload: ")))
        trouble << line;
}

// ---- verdict ------------------------------------------------------------------------

Verdict judge(const GatewayLedger &gateway, const CentreLedger &centre)
{
    struct Seen
    {
        int live = 0;    // accepted as 0x06 / 0x11
        int stored = 0;  // accepted as 0x07
        int refused = 0; // answered with flag 0
        QList<int> lengths;
    };
    // Receipts are grouped per frame id; only flag 1 counts as accepted, split by code into stored
    // and live.
    QMap<FrameId, Seen> seen;
    for (const CentreLedger::Receipt &r : centre.receipts()) {
        Seen &s = seen[r.id];
        if (r.flag == 1) {
            (r.code == 0x07 ? s.stored : s.live) += 1;
            s.lengths << r.length;
        } else if (r.flag == 0) {
            ++s.refused;
        }
    }
    QMap<FrameId, int> framedCount;
    for (const Framed &f : gateway.framed())
        framedCount[f.id] += 1;
    QMap<FrameId, bool> atKill;
    for (const Framed &f : gateway.waitingAtKill())
        atKill[f.id] = true;

    Verdict v;
    v.waitingAtKills = int(gateway.waitingAtKill().size());
    for (const Framed &f : gateway.framed()) {
        ++v.framed;
        ++(f.kind == Kind::Periodic ? v.framedPeriodic : v.framedRelate);
        // An id framed more than once cannot be tied to its receipts, so it is listed once and not
        // sorted.
        if (framedCount.value(f.id) > 1) {
            if (!v.ambiguous.contains(f.id.text()))
                v.ambiguous << f.id.text();
            continue;
        }
        const Seen s = seen.value(f.id);
        // Accepted more than once in total, live and stored together.
        if (s.live + s.stored > 1)
            ++v.duplicates;
        // The first match decides: live, then stored, then refused, then waiting at a kill, then
        // lost.
        if (s.live > 0)
            ++v.deliveredLive;
        else if (s.stored > 0)
            ++v.deliveredStored;
        else if (s.refused > 0)
            ++v.refused;
        else if (atKill.contains(f.id))
            v.lostAtKill << f;
        else
            v.lost << f;
        // Frames stored at once carry no length, so their receipts are not compared.
        if (f.length > 0)
            for (int length : s.lengths)
                if (length != f.length)
                    v.lengthMismatch << QStringLiteral("%1: framed %2 bytes, received %3").arg(f.id.text()).arg(f.length).arg(length);
    }
    // Accepted ids that no gateway frame produced.
    for (auto it = seen.cbegin(); it != seen.cend(); ++it)
        if (it.value().live + it.value().stored > 0 && !framedCount.contains(it.key()))
            ++v.acceptedUnknown;
    return v;
}

} // namespace soak
