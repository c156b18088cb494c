#pragma once
// The line log: one text line per now-playing event appended to a file. The file name is a
// template too, so a date in it starts a new file each day and missing folders are made; a
// relative name lies below the station's root folder.
#include "playlist/outputs/base_log_interface.h"

class TFileLogInterface : public TBaseLogInterface {
    SENDALON_CLASS(TFileLogInterface, TBaseLogInterface)
public:
    // Class ID "File", description "Log file"; fields "Filename", "Overwrite", "UTF8Encoding"
    // and "Format" (the line template).
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TFileLogInterface>& f);

    explicit TFileLogInterface(IInstanceData* iInstance);

protected:
    ~TFileLogInterface() override = default;
    // "Log file (name)".
    QString DoGetCaption() override;
    // A configuration of older stations may carry only "StartFormat", or only "StopFormat"
    // (which then reports stops alone).
    void DoSetConfig(IConfigValues* iConfig) override;
    // Appends (or, with Overwrite, writes anew) the expanded Format as one CR LF line; file
    // errors raise and lose the event.
    void DoLog(const TInternalLoggingEvent& iEvent) override;

    QString fFilename;
    bool fOverwrite = false;
    bool fUTF8Encoding = false;
    QString fFormat;
};
