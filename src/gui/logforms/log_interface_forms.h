#pragma once
// The dialogs of the now-playing outputs. Every output's dialog has the pages "Filter" (scope
// and item types), "Regions" (256 rows: "Common" for region 0, then regions 1 to 255 by their
// names) and "Options" (delays, text encoding, options); each kind puts its own page in front
// ("General", "TuneIn" for TuneIn). The kinds' settings are linked to their keys and copied by
// the framework; the sets are read and written here. Unticking every region stores an empty
// region set: the output then reports nothing. GUI thread only.
#include "gui/logforms/log_forms_common.h"

#include <functional>

class IFactory;
class QCheckBox;
class QComboBox;
class QPlainTextEdit;
class QListWidget;
class QSpinBox;
class QTableWidget;

class TBaseLogInterfaceConfigForm : public TLogOutputConfigForm {
    SENDALON_CLASS(TBaseLogInterfaceConfigForm, TLogOutputConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TBaseLogInterfaceConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                                TSkinManager* iSkinManager = nullptr);

    QListWidget* Scope() const { return fScope; }
    QListWidget* ItemTypes() const { return fItemTypes; }
    // Row i stands for region i.
    QListWidget* Regions() const { return fRegions; }
    QSpinBox* Delay() const { return fDelay; }
    QSpinBox* NotPlayingDelay() const { return fNotPlayingDelay; }
    QComboBox* TextEncoding() const { return fTextEncoding; }
    QListWidget* Options() const { return fOptions; }

protected:
    void DoLoad() override;
    void DoSave() override;

private:
    QListWidget* fScope;
    QListWidget* fItemTypes;
    QListWidget* fRegions;
    QSpinBox* fDelay;
    QSpinBox* fNotPlayingDelay;
    QComboBox* fTextEncoding;
    QListWidget* fOptions;
};

class TBaseFileLogInterfaceConfigForm : public TBaseLogInterfaceConfigForm {
    SENDALON_CLASS(TBaseFileLogInterfaceConfigForm, TBaseLogInterfaceConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TBaseFileLogInterfaceConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                                    TSkinManager* iSkinManager = nullptr);
    QLineEdit* Filename() const { return fFilename; }
    QPushButton* Browse() const { return fBrowse; }

protected:
    QWidget* GeneralPage() const { return fGeneral; }
    QVBoxLayout* GeneralLayout() const { return fGeneralLayout; }

private:
    QWidget* fGeneral;
    QVBoxLayout* fGeneralLayout;
    QLineEdit* fFilename;
    QPushButton* fBrowse;
};

class TFileLogInterfaceConfigForm : public TBaseFileLogInterfaceConfigForm {
    SENDALON_CLASS(TFileLogInterfaceConfigForm, TBaseFileLogInterfaceConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TFileLogInterfaceConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                                TSkinManager* iSkinManager = nullptr);
    QLineEdit* Format() const { return fFormat; }

private:
    QLineEdit* fFormat;
};

class TXMLLogInterfaceConfigForm : public TBaseLogInterfaceConfigForm {
    SENDALON_CLASS(TXMLLogInterfaceConfigForm, TBaseLogInterfaceConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TXMLLogInterfaceConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                               TSkinManager* iSkinManager = nullptr);
    QLineEdit* Filename() const { return fFilename; }
    QPushButton* Browse() const { return fBrowse; }
    QPlainTextEdit* XMLTemplate() const { return fTemplate; }

private:
    QLineEdit* fFilename;
    QPushButton* fBrowse;
    QPlainTextEdit* fTemplate;
};

class TDatabaseLogInterfaceConfigForm : public TBaseLogInterfaceConfigForm {
    SENDALON_CLASS(TDatabaseLogInterfaceConfigForm, TBaseLogInterfaceConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TDatabaseLogInterfaceConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                                    TSkinManager* iSkinManager = nullptr);
    QLineEdit* URL() const { return fURL; }
    QPlainTextEdit* Statement() const { return fStatement; }

private:
    QLineEdit* fURL;
    QPlainTextEdit* fStatement;
};

class TEmailLogInterfaceConfigForm : public TBaseLogInterfaceConfigForm {
    SENDALON_CLASS(TEmailLogInterfaceConfigForm, TBaseLogInterfaceConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TEmailLogInterfaceConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                                 TSkinManager* iSkinManager = nullptr);
    QLineEdit* Recipient() const { return fRecipient; }
    QLineEdit* Subject() const { return fSubject; }
    QPlainTextEdit* Body() const { return fBody; }

private:
    QLineEdit* fRecipient;
    QLineEdit* fSubject;
    QPlainTextEdit* fBody;
};

// GET, form POST and multipart POST alike. The parameters are a name/value grid; rows whose name
// is empty are left out when saved.
class THTTPLogInterfaceConfigForm : public TBaseLogInterfaceConfigForm {
    SENDALON_CLASS(THTTPLogInterfaceConfigForm, TBaseLogInterfaceConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    THTTPLogInterfaceConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                                TSkinManager* iSkinManager = nullptr);
    QLineEdit* BaseURL() const { return fBaseURL; }
    QTableWidget* Parameters() const { return fParameters; }
    QPushButton* AddParameter() const { return fAddParameter; }
    QPushButton* RemoveParameter() const { return fRemoveParameter; }
    QLineEdit* User() const { return fUser; }
    QLineEdit* Password() const { return fPassword; }

protected:
    void DoLoad() override;
    void DoSave() override;

private:
    QLineEdit* fBaseURL;
    QTableWidget* fParameters;
    QPushButton* fAddParameter;
    QPushButton* fRemoveParameter;
    QLineEdit* fUser;
    QLineEdit* fPassword;
};

// Shoutcast; the Icecast dialog adds the mount point and the user.
class TBaseStreamingLogInterfaceConfigForm : public TBaseLogInterfaceConfigForm {
    SENDALON_CLASS(TBaseStreamingLogInterfaceConfigForm, TBaseLogInterfaceConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TBaseStreamingLogInterfaceConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                         IInstanceData* iInstance, TSkinManager* iSkinManager = nullptr);
    QLineEdit* URL() const { return fURL; }
    QLineEdit* Password() const { return fPassword; }
    QLineEdit* LogFormat() const { return fLogFormat; }

protected:
    QFormLayout* StreamLayout() const { return fStreamLayout; }

private:
    QFormLayout* fStreamLayout;
    QLineEdit* fURL;
    QLineEdit* fPassword;
    QLineEdit* fLogFormat;
};

class TIcecast2LogInterfaceConfigForm : public TBaseStreamingLogInterfaceConfigForm {
    SENDALON_CLASS(TIcecast2LogInterfaceConfigForm, TBaseStreamingLogInterfaceConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TIcecast2LogInterfaceConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                                    TSkinManager* iSkinManager = nullptr);
    QLineEdit* Mount() const { return fMount; }
    QLineEdit* User() const { return fUser; }

private:
    QLineEdit* fMount;
    QLineEdit* fUser;
};

class TTuneInLogInterfaceConfigForm : public TBaseLogInterfaceConfigForm {
    SENDALON_CLASS(TTuneInLogInterfaceConfigForm, TBaseLogInterfaceConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TTuneInLogInterfaceConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                                  TSkinManager* iSkinManager = nullptr);
    QLineEdit* PartnerID() const { return fPartnerID; }
    QLineEdit* PartnerKey() const { return fPartnerKey; }
    QLineEdit* StationID() const { return fStationID; }

private:
    QLineEdit* fPartnerID;
    QLineEdit* fPartnerKey;
    QLineEdit* fStationID;
};

// The ingest host offered by the Radioplayer V1 dialog, and the endpoint by the V2 dialog.
QStringList RadioplayerIngestHosts();
QStringList Radioplayer2IngestURLs();

// What both Radioplayer dialogs show; the host (V1) or URL (V2) is an editable combo box, so a
// value the list does not offer is kept as typed.
class TBaseRadioplayerLogInterfaceConfigForm : public TBaseLogInterfaceConfigForm {
    SENDALON_CLASS(TBaseRadioplayerLogInterfaceConfigForm, TBaseLogInterfaceConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    QComboBox* Host() const { return fHost; }
    QLineEdit* User() const { return fUser; }
    QLineEdit* Password() const { return fPassword; }
    QLineEdit* StationID() const { return fStationID; }
    QLineEdit* ArtistFormat() const { return fArtistFormat; }
    QLineEdit* TitleFormat() const { return fTitleFormat; }
    QLineEdit* DescriptionFormat() const { return fDescriptionFormat; }
    QLineEdit* ImageURLFormat() const { return fImageURLFormat; }

protected:
    // iHostLabel and iHostKey name the combo box's row and key; iOffered its entries.
    TBaseRadioplayerLogInterfaceConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                           IInstanceData* iInstance, TSkinManager* iSkinManager,
                                           const char* iHostLabel, const char* iHostKey, const QStringList& iOffered);
    QFormLayout* IngestLayout() const { return fIngestLayout; }

private:
    QFormLayout* fIngestLayout;
    QComboBox* fHost;
    QLineEdit* fUser;
    QLineEdit* fPassword;
    QLineEdit* fStationID;
    QLineEdit* fArtistFormat;
    QLineEdit* fTitleFormat;
    QLineEdit* fDescriptionFormat;
    QLineEdit* fImageURLFormat;
};

class TRadioplayerLogInterfaceConfigForm : public TBaseRadioplayerLogInterfaceConfigForm {
    SENDALON_CLASS(TRadioplayerLogInterfaceConfigForm, TBaseRadioplayerLogInterfaceConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TRadioplayerLogInterfaceConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                       IInstanceData* iInstance, TSkinManager* iSkinManager = nullptr);
};

class TRadioplayer2LogInterfaceConfigForm : public TBaseRadioplayerLogInterfaceConfigForm {
    SENDALON_CLASS(TRadioplayer2LogInterfaceConfigForm, TBaseRadioplayerLogInterfaceConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TRadioplayer2LogInterfaceConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                        IInstanceData* iInstance, TSkinManager* iSkinManager = nullptr);
    QComboBox* URL() const { return Host(); }
    QLineEdit* StationUID() const { return fStationUID; }

private:
    QLineEdit* fStationUID;
};

class TMediaBroadcastPADLogInterfaceConfigForm : public TBaseLogInterfaceConfigForm {
    SENDALON_CLASS(TMediaBroadcastPADLogInterfaceConfigForm, TBaseLogInterfaceConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TMediaBroadcastPADLogInterfaceConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                             IInstanceData* iInstance, TSkinManager* iSkinManager = nullptr);
    QLineEdit* Host() const { return fHost; }
    QSpinBox* Port() const { return fPort; }
    QLineEdit* Login() const { return fLogin; }
    QLineEdit* Password() const { return fPassword; }
    QLineEdit* DLSFormat() const { return fDLSFormat; }

private:
    QLineEdit* fHost;
    QSpinBox* fPort;
    QLineEdit* fLogin;
    QLineEdit* fPassword;
    QLineEdit* fDLSFormat;
};

class TPanedaAPILogInterfaceConfigForm : public TBaseLogInterfaceConfigForm {
    SENDALON_CLASS(TPanedaAPILogInterfaceConfigForm, TBaseLogInterfaceConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TPanedaAPILogInterfaceConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                                     TSkinManager* iSkinManager = nullptr);
    QLineEdit* URL() const { return fURL; }
    QLineEdit* Token() const { return fToken; }
    QLineEdit* DLSFormat() const { return fDLSFormat; }

private:
    QLineEdit* fURL;
    QLineEdit* fToken;
    QLineEdit* fDLSFormat;
};

// The TCP and UDP outputs: the peer's host and port (digits only) and the template. The memo's
// lines are stored with CR LF between them and nothing after the last one, as typed.
class TBaseNetworkLogInterfaceConfigForm : public TBaseLogInterfaceConfigForm {
    SENDALON_CLASS(TBaseNetworkLogInterfaceConfigForm, TBaseLogInterfaceConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TBaseNetworkLogInterfaceConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                                       TSkinManager* iSkinManager = nullptr);
    QLineEdit* Host() const { return fHost; }
    QLineEdit* Port() const { return fPort; }
    QPlainTextEdit* Template() const { return fTemplate; }

protected:
    void DoLoad() override;
    void DoSave() override;

private:
    QLineEdit* fHost;
    QLineEdit* fPort;
    QPlainTextEdit* fTemplate;
};

// The REST output: the other instance's REST server ("Host", "Port", "UseSSL", "Path") and the
// credentials ("User" and "Password", or "Token"). "Sign In..." asks for a user name and password
// and fetches a token from the server's "/auth/token" with them; the token goes into "Token:".
class TRESTLogInterfaceConfigForm : public TBaseLogInterfaceConfigForm {
    SENDALON_CLASS(TRESTLogInterfaceConfigForm, TBaseLogInterfaceConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TRESTLogInterfaceConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                                TSkinManager* iSkinManager = nullptr);
    QLineEdit* Host() const { return fHost; }
    QLineEdit* Port() const { return fPort; }
    QCheckBox* UseSSL() const { return fUseSSL; }
    QLineEdit* Path() const { return fPath; }
    QLineEdit* Token() const { return fToken; }
    QPushButton* SignIn() const { return fSignIn; }

    // The token route of the server the edits name: "https://" with SSL, else "http://", host,
    // ":", port, path, "/auth/token".
    QString TokenURL() const;
    // Asks for the user name and password; false when the user cancelled. The sign-in dialog
    // unless replaced (tests answer in its place).
    using TSignInPrompt = std::function<bool(QString& ioUser, QString& oPassword)>;
    void SetSignInPrompt(TSignInPrompt iPrompt) { fSignInPrompt = std::move(iPrompt); }
    // "Sign In...": a refused or failed request is shown as an error and leaves the token as it was.
    void SignInClick();

private:
    QLineEdit* fHost;
    QLineEdit* fPort;
    QCheckBox* fUseSSL;
    QLineEdit* fPath;
    QLineEdit* fUser;
    QLineEdit* fPassword;
    QLineEdit* fToken;
    QPushButton* fSignIn;
    TSignInPrompt fSignInPrompt;
};

// The DHD console's labels and picture: the connection, the templates of the 500 global labels
// (edited in place) and the album-art upload.
class TDHDRestLogInterfaceConfigForm : public TBaseLogInterfaceConfigForm {
    SENDALON_CLASS(TDHDRestLogInterfaceConfigForm, TBaseLogInterfaceConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TDHDRestLogInterfaceConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                                   TSkinManager* iSkinManager = nullptr);
    QLineEdit* Host() const { return fHost; }
    QLineEdit* Port() const { return fPort; }
    QLineEdit* Token() const { return fToken; }
    // Row n - 1 is label n: its number (read-only) and its template.
    QTableWidget* Labels() const { return fLabels; }
    QLineEdit* AlbumArtDefaultFile() const { return fAlbumArtDefaultFile; }
    QPushButton* Browse() const { return fBrowse; }

protected:
    void DoLoad() override;
    void DoSave() override;

private:
    QLineEdit* fHost;
    QLineEdit* fPort;
    QLineEdit* fToken;
    QTableWidget* fLabels;
    QLineEdit* fAlbumArtDefaultFile;
    QPushButton* fBrowse;
};

// Registers the dialogs and the "Logging" page (at start-up).
void RegisterLogInterfaceConfigForms(IFactory* iFactory);
