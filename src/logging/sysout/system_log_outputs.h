#pragma once
// The outputs of the system log: a text file (one a day by default), the system journal and
// e-mail. Each takes the entries the system log persists, keeps those of its categories whose
// message matches MustMatch and does not match MustNotMatch (regular expressions, searched
// anywhere, case-sensitive), and writes them on a worker of its own, one at a time in the order
// they came.
//
// An entry that cannot be written (a folder that cannot be made, a full disk, a mail server
// that refuses) is lost, and the output goes on with the next one; the failure is written to
// the system log once, until the output succeeds again (whatever the later failures say), and
// that line is not handed to the failing output itself. A pattern that is no
// regular expression is refused when it is set; one that a configuration file brings anyway
// lets no entry through and is reported the same way.
//
// The worker is made with a copy of the settings when the output is turned on; a change of
// settings restarts it (entries still queued are dropped, as when the output is switched off).
#include "app/syslog/log_interfaces.h"
#include "classes/enums/enum_types.h"  // TLogCategories

#include <QtCore/QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class IFactory;

template <class T>
class TAsyncQueue;

// Raises Exception naming the pattern and the parser's complaint when iPattern is not empty and
// no valid regular expression.
void CheckSystemLogPattern(const QString& iPattern);

// iTemplate with every "$LEVEL" replaced by the category's caption, then every "$TIME" by the
// entry's time (the locale's short date and long time), then every "$MESSAGE" by the message
// (so a message holding "$TIME" keeps it).
QString FormatSystemLogEntry(const QString& iTemplate, const TSystemLogEntry& iEntry);

class TBaseSystemLogInterface : public TConfigObject, public virtual ISystemLogInterface {
    SENDALON_CLASS(TBaseSystemLogInterface, TConfigObject)
public:
    static constexpr std::uint32_t ctSettings = 0x100;

    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBaseSystemLogInterface>& f);

    explicit TBaseSystemLogInterface(IInstanceData* iInstance);

    void Log(const TSystemLogEntry& iEntry) override;

    // Waits until the worker has handled (written, filtered out or failed) every entry queued
    // so far, at most iTimeoutMs; false on time-out or when the output is off. For an orderly
    // stop and for tests. Any thread but the worker.
    bool WaitProcessed(int iTimeoutMs);

    SendalonTypes::TLogCategories GetCategories() { return ReadField(fCategories); }
    void SetCategories(const SendalonTypes::TLogCategories& iValue);
    QString GetMustMatch() { return ReadField(fMustMatch); }
    // Exception for a pattern that is no regular expression; the old one stays.
    void SetMustMatch(const QString& iValue);
    QString GetMustNotMatch() { return ReadField(fMustNotMatch); }
    void SetMustNotMatch(const QString& iValue);

protected:
    ~TBaseSystemLogInterface() override;
    void DoTurnOn() override;
    void DoTurnOff() override;

    // What the worker does with an entry that passed the filters, made under the output's lock
    // from its current settings; it runs on the worker without the lock and raises on failure.
    using TEntryWriter = std::function<void(const TSystemLogEntry& iEntry)>;
    virtual TEntryWriter MakeWriter() = 0;

    SendalonTypes::TLogCategories fCategories = SendalonTypes::TLogCategories::All();
    QString fMustMatch;
    QString fMustNotMatch;

private:
    // Guards the worker only: the system log hands entries in under its own lock, and turning
    // the output off waits for the entry in hand.
    std::mutex fWorkerLock;
    std::unique_ptr<TAsyncQueue<TSystemLogEntry>> fWorker;
    std::int64_t fQueued = 0;  // of the current worker, under fWorkerLock
    std::shared_ptr<std::atomic<std::int64_t>> fDone;
};

class TFileSystemLogInterface : public TBaseSystemLogInterface {
    SENDALON_CLASS(TFileSystemLogInterface, TBaseSystemLogInterface)
public:
    // Class ID "File", description "System Log File"; fields "OutputFolder" (empty: the root
    // folder; a relative one is taken in the root folder) and "FilenameFormat".
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TFileSystemLogInterface>& f);

    explicit TFileSystemLogInterface(IInstanceData* iInstance);

    QString GetOutputFolder() { return ReadField(fOutputFolder); }
    void SetOutputFolder(const QString& iValue) { WriteField(fOutputFolder, iValue, ctSettings | CHANGE_RESTART); }
    QString GetFilenameFormat() { return ReadField(fFilenameFormat); }
    void SetFilenameFormat(const QString& iValue) { WriteField(fFilenameFormat, iValue, ctSettings | CHANGE_RESTART); }

protected:
    ~TFileSystemLogInterface() override = default;
    // "System Log File (folder/format)".
    QString DoGetCaption() override;
    // Appends "yyyy-mm-dd hh:nn:ss", TAB, category caption, TAB, message and CR LF in the
    // Windows-1252 code page (a line that code page cannot hold in UTF-8) to the file the format
    // names for the entry's own time ("%Y", "%M", "%D"), making missing folders.
    TEntryWriter MakeWriter() override;

    QString fOutputFolder;
    QString fFilenameFormat;
};

// The journal's socket the outputs made after the call write to; empty: the system's
// ("/run/systemd/journal/socket"). Process-wide, any thread; tests give one of their own.
void SetJournalSocketPath(const QString& iPath);

// Writes each entry to the system journal (stored with class ID "EventLog"): MESSAGE the entry as one line of JSON, PRIORITY 3 for errors, 4 for warnings
// and 6 for the rest, SYSLOG_IDENTIFIER "Sendalon", and SENDALON_TIMESTAMP the entry's time in
// UTC ("2024-03-01T11:00:00.000Z"). A journal socket that is full fails the entry at once.
class TEventLogSystemLogInterface : public TBaseSystemLogInterface {
    SENDALON_CLASS(TEventLogSystemLogInterface, TBaseSystemLogInterface)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TEventLogSystemLogInterface(IInstanceData* iInstance);

protected:
    ~TEventLogSystemLogInterface() override = default;
    TEntryWriter MakeWriter() override;
};

// The datagram the journal output sends for iEntry: one "KEY=value" line per field.
QByteArray JournalDatagram(const TSystemLogEntry& iEntry);

// Mails each entry through the program's mail sender (class ID "Email"): subject and body are
// formatted with FormatSystemLogEntry; an empty recipient is the configured default one.
class TEmailSystemLogInterface : public TBaseSystemLogInterface {
    SENDALON_CLASS(TEmailSystemLogInterface, TBaseSystemLogInterface)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TEmailSystemLogInterface>& f);
    explicit TEmailSystemLogInterface(IInstanceData* iInstance);

    QString GetRecipient() { return ReadField(fRecipient); }
    void SetRecipient(const QString& iValue) { WriteField(fRecipient, iValue, ctSettings | CHANGE_RESTART); }
    QString GetSubject() { return ReadField(fSubject); }
    void SetSubject(const QString& iValue) { WriteField(fSubject, iValue, ctSettings | CHANGE_RESTART); }
    QString GetBody() { return ReadField(fBody); }
    void SetBody(const QString& iValue) { WriteField(fBody, iValue, ctSettings | CHANGE_RESTART); }

protected:
    ~TEmailSystemLogInterface() override = default;
    TEntryWriter MakeWriter() override;

    QString fRecipient;
    QString fSubject;
    QString fBody;
};

// Registers the three outputs with the factory.
void RegisterSystemLogOutputClasses(IFactory* iFactory);
