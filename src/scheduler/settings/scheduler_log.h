#pragma once
// The log of one scheduler run: every line is "%.06d  %s", the milliseconds since the log was
// made (at least six digits) and the text; an empty text gives the prefix and two blanks. With
// a file name the lines go to that file (created anew, UTF-8, CR LF line ends); without one
// nothing is written, and the run works the same. A watcher, when set, sees each text without
// its prefix (a window that follows the run, a test).
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QString>

#include <functional>

class TSchedulerLog {
public:
    using TWatcher = std::function<void(const QString& iText)>;

    // An empty name: no file. A file that cannot be created raises.
    explicit TSchedulerLog(const QString& iFilename = QString());
    ~TSchedulerLog();
    TSchedulerLog(const TSchedulerLog&) = delete;
    TSchedulerLog& operator=(const TSchedulerLog&) = delete;

    void Log(const QString& iText);
    // Closes the file once; later calls and later lines do nothing to it.
    void Close();
    bool IsLogging() const { return fLogging; }
    // Whether a line goes anywhere (a file or a watcher): callers that log in a hot loop make
    // their texts only then.
    bool IsHeard() const { return fLogging || bool(fWatcher); }
    void SetWatcher(TWatcher iWatcher) { fWatcher = std::move(iWatcher); }

    // "yyyy-mm-dd hh:nn" of a point in time, "never" for 0.
    static QString SlotText(double iDateTime);

private:
    QElapsedTimer fStart;
    QFile fFile;
    bool fLogging = false;
    bool fClosed = false;
    TWatcher fWatcher;
};
