#pragma once
// The REST remote's dialog ("Configure REST Remote"), for any remote with IRESTRemote.
//
// "General" holds the server's ports and listeners, the certificate files (each "..." asks for a
// file, starting at the one named), and the user store: "Database:" offers the local store of the
// configuration first, then every configured database that keeps its tables on an SQL server and
// carries a database ID (one without an ID cannot be named by the remote). A stored ID that no
// database of the list carries any more shows the local store, which OK then stores. "File
// Server" holds the static file server's settings, the document root chosen with the folder
// picker. The ports are refused unless they are numbers from 1 to 65535.
//
// "Manage Users..." opens the user administration of the store chosen in the combo box (not yet
// the stored one): the local store as it is; a database's store only after a sign-in as that
// database's administrator, which the dialog remembers for the next time. The permission editor
// of the administration lists "File Server" and every REST plug-in class the factory knows;
// permissions the list does not know (a plug-in whose module is not loaded) are shown ticked at
// the end, so they are kept unless the operator unticks them.
//
// GUI thread only.
#include "gui/remoteforms/remote_config_forms.h"

#include "app/auth/user_store.h"

class QPushButton;

class TRESTRemoteConfigForm : public TBaseRemoteConfigForm {
    SENDALON_CLASS(TRESTRemoteConfigForm, TBaseRemoteConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TRESTRemoteConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                          TSkinManager* iSkinManager = nullptr);

    QLineEdit* HTTPPort() const { return fPort; }
    QLineEdit* HTTPSPort() const { return fSSLPort; }
    // The three modes by caption; each entry's data is the stored key.
    QComboBox* Mode() const { return fMode; }
    QLineEdit* CertificateFile() const { return fCertificate; }
    QLineEdit* KeyFile() const { return fKey; }
    QLineEdit* RootCertificateFile() const { return fRootCertificate; }
    // The user stores; each entry's data is the database ID (empty for the local store).
    QComboBox* Database() const { return fDatabase; }
    QPushButton* ManageUsersButton() const { return fManageUsers; }
    QCheckBox* FileServerEnabled() const { return fFileServerEnabled; }
    QCheckBox* FileServerUnauthenticated() const { return fFileServerUnauthenticated; }
    QLineEdit* FileServerPrefix() const { return fFileServerPrefix; }
    QLineEdit* DocumentRoot() const { return fDocumentRoot; }

    // What the button does: the chosen store's administration, modal. Failures are shown.
    void ManageUsersClick();
    // The administration's permission editor: the "Edit Permissions" list over iSender.
    void EditPermissions(QObject* iSender, Ref<ISimpleAuthPermissions>& ioPermissions);

protected:
    void DoLoad() override;
    void DoSave() override;
    void Validate(QString& oError, QWidget*& oControl) override;

private:
    QLineEdit* AddFileRow(QWidget* iGroup, QFormLayout* iForm, const char* iName, const char* iLabel,
                          const char* iKey, bool iFolder);
    void BrowseFile(QLineEdit* iEdit);
    void BrowseFolder(QLineEdit* iEdit);

    QLineEdit* fPort;
    QLineEdit* fSSLPort;
    QComboBox* fMode;
    QLineEdit* fCertificate;
    QLineEdit* fKey;
    QLineEdit* fRootCertificate;
    QComboBox* fDatabase;
    QPushButton* fManageUsers;
    QCheckBox* fFileServerEnabled;
    QCheckBox* fFileServerUnauthenticated;
    QLineEdit* fFileServerPrefix;
    QLineEdit* fDocumentRoot;
    // The database administrator's login entered last in "Sign In".
    QString fAdminUser;
    QString fAdminPassword;
};

// For RegisterRemoteConfigForms.
void RegisterRESTRemoteConfigForm(IFactory* iFactory);
