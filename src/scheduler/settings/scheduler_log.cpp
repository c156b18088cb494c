/*
 * Writes a scheduler run's lines to an optional file and passes each text to an optional watcher.
 * The constructor starts the clock and opens the file, Log uses both, and Close ends the file
 * output for good.
 */
#include "scheduler/settings/scheduler_log.h"

#include "classes/system/exception.h"
#include "classes/texts/time_text.h"


using namespace Qt::StringLiterals;

TSchedulerLog::TSchedulerLog(const QString& iFilename)
{
    fStart.start();
    if (iFilename.isEmpty())
        return;
    fFile.setFileName(iFilename);
    if (!fFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Exception(u"Cannot create file %1: %2"_s.arg(iFilename, fFile.errorString()));
    // Set last, so it is true only once the file is open; Close leaves it set and marks the end in
    // fClosed.
    fLogging = true;
}

TSchedulerLog::~TSchedulerLog()
{
    Close();
}

void TSchedulerLog::Log(const QString& iText)
{
    // The watcher comes before the file check, so it hears texts without a file and after Close.
    if (fWatcher)
        fWatcher(iText);
    if (!fLogging || fClosed)
        return;
    // At 1234 ms the prefix is "001234". The text is filled in last, so a "%1" inside it stays as
    // it is.
    const QString line = u"%1  %2\r\n"_s.arg(fStart.elapsed(), 6, 10, QLatin1Char('0')).arg(iText);
    fFile.write(line.toUtf8());
}

void TSchedulerLog::Close()
{
    if (!fLogging || fClosed)
        return;
    fClosed = true;
    fFile.close();
}

QString TSchedulerLog::SlotText(double iDateTime)
{
    if (iDateTime == 0)
        return u"never"_s;
    // From the value's own fields: a local clock's daylight-saving gap must not move an hour.
    TDateTimeParts parts;
    if (!TryDecodeDateTime(iDateTime, parts))
        return u"?"_s;
    return u"%1-%2-%3 %4:%5"_s.arg(parts.Year, 4, 10, QLatin1Char('0'))
        .arg(parts.Month, 2, 10, QLatin1Char('0'))
        .arg(parts.Day, 2, 10, QLatin1Char('0'))
        .arg(parts.Hour, 2, 10, QLatin1Char('0'))
        .arg(parts.Minute, 2, 10, QLatin1Char('0'));
}
