// Heartbeat and clock (function code 0x02): keeps the logged-in link alive with a
// heartbeat every two minutes, sets the device clock from the centre's answers, and
// has G_Main drop the link after six heartbeats without an answer.
#ifndef G_02_H
#define G_02_H

#include "clockrunner.h"
#include "domparser.h"
#include "g_define.h"

#include <QObject>
#include <QTimer>
#include <memory>

// The centre's date and time from a heartbeat answer.
struct HeartBeatClock
{
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
};

class G_02 : public QObject
{
    Q_OBJECT
public:
    explicit G_02(QObject *parent = nullptr);
    ~G_02() override;

    void setDomparserObject(QDomParser *parser);
    // The clock to read and set; not owned. Until one is set, the process runner
    // (system clock, commands chosen by the environment) is used.
    void setClockRunner(ClockRunner *runner);
    bool isTimerActive() const { return timer->isActive(); }

    // Writes the heartbeat frame into out (at least 21 bytes); returns its length,
    // or 0 when it does not fit.
    int reportHeartBeattingByCode(unsigned char *out, int size);
    // A 0x02 frame from the centre: counts as an answer whatever it holds, and sets
    // the clock when it carries a valid date and time in another hour or day.
    void recvHeatBeattingRespon(unsigned char *frame, int length);

    // Reads the date and time of an answer: needs N >= 8 and packed BCD fields that
    // form a real date (year 2000..2099) and time. Pure.
    static bool decodeClock(const unsigned char *frame, int length, HeartBeatClock *out);
    // The argument of `date`: MMDDhhmmYYYY.
    static QString dateArgument(const HeartBeatClock &clock);
    // Only a different hour or day of the month is corrected: minutes of drift are
    // tolerated.
    static bool clockDiffers(const HeartBeatClock &clock, const QDateTime &local);

    QDomParser *config = nullptr;
    G_Define codec;
    int timerInterval = 120000;
    int heartBeatCount = 0;

signals:
    void sigRepeatConnect();
    void sigSendMessage(int code, unsigned char *frame, int length);

public slots:
    void slotSetTimerState(bool on);
    void slotTimeOutEventRun();

private:
    QTimer *timer;
    std::unique_ptr<ProcessClockRunner> ownRunner;
    ClockRunner *clockRunner;
};

#endif
