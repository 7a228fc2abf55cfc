/*
 * Sends heartbeats on a timer and counts them until an answer arrives. Any answer resets the
 * count. If six heartbeats go unanswered, sigRepeatConnect asks for a new connection. An answer
 * that carries a valid date is turned into a HeartBeatClock by decodeClock and compared with
 * clockRunner->now(). If it differs, it is written through clockRunner->setClock as a `date`
 * argument.
 */
#include "g_02.h"

#include "upframe.h"

#include <QDate>
#include <cstring>

namespace {

// A packed BCD byte with both digits 0..9, or -1.
int bcdByte(unsigned char b)
{
    // The high nibble is the tens digit, so 0x59 gives 59 and 0x5A gives -1.
    if ((b >> 4) > 9 || (b & 0x0F) > 9)
        return -1;
    return (b >> 4) * 10 + (b & 0x0F);
}

} // namespace

G_02::G_02(QObject *parent)
    : QObject(parent), timer(new QTimer(this)), ownRunner(new ProcessClockRunner), clockRunner(ownRunner.get())
{
    connect(timer, &QTimer::timeout, this, &G_02::slotTimeOutEventRun);
}

G_02::~G_02() = default;

void G_02::setDomparserObject(QDomParser *parser)
{
    config = parser;
}

void G_02::setClockRunner(ClockRunner *runner)
{
    // Passing null returns to the owned runner, which keeps the pointer that
    // recvHeatBeattingRespon dereferences valid.
    clockRunner = runner ? runner : ownRunner.get();
}

void G_02::slotSetTimerState(bool on)
{
    if (on) {
        if (timer->isActive())
            return;
        timer->start(timerInterval);
        codec.SaveLogData(QStringLiteral("[g_02]start timer, interval = %1ms.").arg(timerInterval));
    } else {
        if (!timer->isActive())
            return;
        timer->stop();
        codec.SaveLogData(QStringLiteral("[g_02]stop timer."));
    }
}

void G_02::slotTimeOutEventRun()
{
    unsigned char buffer[upframe::kMaxFrame];
    std::memset(buffer, 0, sizeof buffer);
    const int length = reportHeartBeattingByCode(buffer, sizeof buffer);
    if (length >= 1 && length <= upframe::kMaxFrame - 1) {
        codec.SaveLogData(
            QStringLiteral("[g_02]send heart beatting ok, heart beatting count = %1.").arg(heartBeatCount));
        // The count is logged before the increment, so the first heartbeat logs 0. A frame that
        // failed to build is not counted.
        ++heartBeatCount;
        emit sigSendMessage(0x02, buffer, length);
    }
    // The sixth unanswered heartbeat raises the count to 6, and the same tick drops the link. The
    // check also runs on ticks whose frame failed to build.
    if (heartBeatCount > 5) {
        codec.SaveLogData(QStringLiteral("[g_02]heart beatting count = %1, emit signal repeat connect to server.")
                              .arg(heartBeatCount));
        heartBeatCount = 0;
        emit sigRepeatConnect();
    }
}

int G_02::reportHeartBeattingByCode(unsigned char *out, int size)
{
    const int n = 6;
    // Nothing is written unless the six payload bytes and the frame overhead fit in out.
    if (!out || size < n + upframe::kOverhead)
        return 0;
    const QByteArray zeros("00000000000");
    G_Define::IdToBcd(reinterpret_cast<const unsigned char *>(zeros.constData()), static_cast<int>(zeros.size()), n,
                      out + upframe::kHeaderSize);
    const int building = config ? upframe::idValue(config->buildingid) : 0;
    const int gateway = config ? upframe::idValue(config->gatewayid) : 0;
    return upframe::seal(out, size, 0x02, building, gateway, n);
}

bool G_02::decodeClock(const unsigned char *frame, int length, HeartBeatClock *out)
{
    // Payload bytes 1..7 hold the date and time: N >= 8.
    if (!frame || length < 8 + upframe::kOverhead || upframe::declaredPayload(frame) < 8)
        return false;
    // Payload byte 0 is not part of the clock. The century and year bytes combine, so 0x20 and
    // 0x24 give 2024.
    const unsigned char *p = frame + upframe::kHeaderSize;
    const int century = bcdByte(p[1]);
    const int yy = bcdByte(p[2]);
    HeartBeatClock c;
    c.month = bcdByte(p[3]);
    c.day = bcdByte(p[4]);
    c.hour = bcdByte(p[5]);
    c.minute = bcdByte(p[6]);
    if (century < 0 || yy < 0 || c.month < 0 || c.day < 0 || c.hour < 0 || c.minute < 0)
        return false;
    c.year = century * 100 + yy;
    if (c.year < 2000 || c.year > 2099 || c.hour > 23 || c.minute > 59)
        return false;
    // QDate rejects days a month lacks, so month 0x02 with day 0x30 fails here.
    if (!QDate(c.year, c.month, c.day).isValid())
        return false;
    if (out)
        *out = c;
    return true;
}

QString G_02::dateArgument(const HeartBeatClock &c)
{
    // For 2024-03-05 14:07 the result is "030514072024".
    return QString::asprintf("%02d%02d%02d%02d%04d", c.month, c.day, c.hour, c.minute, c.year);
}

bool G_02::clockDiffers(const HeartBeatClock &clock, const QDateTime &local)
{
    // Year, month and minute are not compared.
    return clock.hour != local.time().hour() || clock.day != local.date().day();
}

void G_02::recvHeatBeattingRespon(unsigned char *frame, int length)
{
    if (!frame || length <= 0)
        return;
    // The count is reset before decoding, so even an answer with a bad date counts as an answer.
    heartBeatCount = 0;
    codec.SaveLogData(QStringLiteral("[g_02]recv heart beatting respon."));
    HeartBeatClock clock;
    if (!decodeClock(frame, length, &clock)) {
        // Short answers only acknowledge; an answer with a date field that is not a
        // real date must not reach the clock.
        if (length >= 8 + upframe::kOverhead && upframe::declaredPayload(frame) >= 8)
            codec.SaveLogData(QStringLiteral("[g_02]heart beatting respon has an invalid time, clock not set."));
        return;
    }
    // When the hour and day already match, the clock is left alone.
    if (!clockDiffers(clock, clockRunner->now()))
        return;
    const QString dateArg = dateArgument(clock);
    clockRunner->setClock(dateArg);
    codec.SaveLogData(QStringLiteral("[g_02]set system clock, dataStr = %1.").arg(QStringLiteral("date ") + dateArg));
}
