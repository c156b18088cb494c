#pragma once
// Actions that reach outside the playlists: a command text for the program's own command
// handlers, a file fetched over HTTP, HTTPS or FTP (directly or as the
// newest enclosure of an RSS feed), an e-mail. None of them uses its target playlist. Category
// "Miscellaneous".
//
// Stored forms (inside the common "Action" element): "ExecuteCommand" with "Command";
// "DownloadFile" with "Type" (always written: "Direct" or
// "Atom"), "URL", "LocalFilename", "User" and "Password" (in the password form of stored
// settings); "SendEmail" with "Recipient", "Subject" and "Body".
//
// The download never lets a reader of the local file see half a file: the body streams into a
// temporary ".download" file of the instance (never held in memory), and only a complete
// transfer replaces the local file, by a rename within its folder. A failed transfer leaves the
// local file as it was; the temporary file is gone in every case. Log lines and error texts show
// addresses without their user information.
#include "tools/actions/action.h"

#include "classes/enums/enum_types.h"

inline constexpr QUuid IID_IExecuteCommandAction {0x5D0C8E21, 0x7A43, 0x4B19, 0x9E, 0x62, 0x31, 0xF8, 0x0B, 0xC4, 0x57, 0xA9};
inline constexpr QUuid IID_IDownloadFileAction {0x2E64B9D7, 0x58A1, 0x4C3E, 0x87, 0xD0, 0x4B, 0x13, 0xFA, 0x26, 0x9C, 0x51};
inline constexpr QUuid IID_ISendEmailAction {0xC13A7E05, 0x94D6, 0x4F2B, 0xA1, 0x48, 0x0F, 0x7D, 0x62, 0xB5, 0x39, 0xE4};

class IExecuteCommandAction : public virtual IAction { };
class ISendEmailAction : public virtual IAction { };

class IDownloadFileAction : public virtual IAction {
public:
    virtual DownloadFileAction::TDownloadType GetDownloadType() = 0;
    virtual void SetDownloadType(DownloadFileAction::TDownloadType iValue) = 0;
    virtual QString GetURL() = 0;
    virtual void SetURL(const QString& iValue) = 0;
    virtual QString GetLocalFilename() = 0;
    virtual void SetLocalFilename(const QString& iValue) = 0;
    virtual QString GetUser() = 0;
    virtual void SetUser(const QString& iValue) = 0;
    virtual QString GetPassword() = 0;
    virtual void SetPassword(const QString& iValue) = 0;
};

// Hands its command text (variables expanded with the run's time offset) to the instance's
// remote controller, which posts each command to the handlers and waits out a "SLEEP" in this
// thread; the commands themselves run in their handlers' threads.
class TExecuteCommandAction : public TBaseAction, public virtual IExecuteCommandAction {
    SENDALON_CLASS(TExecuteCommandAction, TBaseAction)
public:
    // Class ID "ExecuteCommand", description "Execute command".
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TExecuteCommandAction>& f);
    explicit TExecuteCommandAction(IInstanceData* iInstance) : TBaseAction(iInstance) { }

    QString GetCommand();
    void SetCommand(const QString& iValue);
    // "<description> (<command>)".
    QString GetCaption() override;

protected:
    ~TExecuteCommandAction() override;
    void DoExecute(int iDefaultPlaylist, int iTimeOffset) override;

private:
    QString fCommand;
};

class TDownloadFileAction : public TBaseAction, public virtual IDownloadFileAction {
    SENDALON_CLASS(TDownloadFileAction, TBaseAction)
public:
    // Class ID "DownloadFile", description "Download file".
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TDownloadFileAction>& f);
    explicit TDownloadFileAction(IInstanceData* iInstance) : TBaseAction(iInstance) { }

    DownloadFileAction::TDownloadType GetDownloadType() override;
    void SetDownloadType(DownloadFileAction::TDownloadType iValue) override;
    QString GetURL() override;
    void SetURL(const QString& iValue) override;
    QString GetLocalFilename() override;
    void SetLocalFilename(const QString& iValue) override;
    QString GetUser() override;
    void SetUser(const QString& iValue) override;
    QString GetPassword() override;
    void SetPassword(const QString& iValue) override;
    // "<description>: <URL>", the URL without its user information.
    QString GetCaption() override;

protected:
    ~TDownloadFileAction() override;
    // URL and local file name expanded with the run's time offset. "http" and "https" (in any
    // case) through the program's HTTP client, "ftp" through its FTP client (port 21 unless
    // the URL names one); the action's User and Password, when set, replace the URL's own.
    // "No local filename was specified.", "Protocol not supported: %s", "Unsupported format
    // and protocol" (a feed over FTP), "No items found" (a feed without an enclosure); the
    // clients' own errors otherwise.
    void DoExecute(int iDefaultPlaylist, int iTimeOffset) override;

private:
    DownloadFileAction::TDownloadType fDownloadType = DownloadFileAction::dtDirect;
    QString fURL;
    QString fLocalFilename;
    QString fUser;
    QString fPassword;
};

// Sends a mail with the configured SMTP settings (their default recipient when Recipient is
// empty). With "UseVariables", Subject and Body are expanded on the station clock as it stands:
// neither the run's nor the action's time offset applies. Recipient is never expanded.
class TSendEmailAction : public TBaseAction, public virtual ISendEmailAction {
    SENDALON_CLASS(TSendEmailAction, TBaseAction)
public:
    // Class ID "SendEmail", description "Send e-mail".
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TSendEmailAction>& f);
    explicit TSendEmailAction(IInstanceData* iInstance) : TBaseAction(iInstance) { }

    QString GetRecipient();
    void SetRecipient(const QString& iValue);
    QString GetSubject();
    void SetSubject(const QString& iValue);
    QString GetBody();
    void SetBody(const QString& iValue);

protected:
    ~TSendEmailAction() override;
    void DoExecute(int iDefaultPlaylist, int iTimeOffset) override;

private:
    QString fRecipient;
    QString fSubject;
    QString fBody;
};

// Registers the actions above for IID_IAction (RegisterActionClasses calls it).
void RegisterOutsideActionClasses(IFactory* iFactory);
