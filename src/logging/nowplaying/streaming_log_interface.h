#pragma once
// Stream titles set on a Shoutcast or Icecast 2 server through its administration request, one
// line template expanded per event. The requests leave in order from the output's worker.
#include "logging/nowplaying/sending_log_interface.h"

class TBaseStreamingLogInterface : public TSendingLogInterface {
    SENDALON_CLASS(TBaseStreamingLogInterface, TSendingLogInterface)
public:
    // Fields "URL" (the server, "http://server:8000"), "Password" (password form), "LogFormat".
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBaseStreamingLogInterface>& f);
    explicit TBaseStreamingLogInterface(IInstanceData* iInstance);

    // The request that sets iTitle.
    virtual QString TitleURL(const QString& iTitle) = 0;

protected:
    ~TBaseStreamingLogInterface() override = default;
    QString DoGetCaption() override;
    void PrepareSend(const TInternalLoggingEvent& iEvent) override;
    // The server address as a URL, "http" when it names no scheme.
    QString ServerURL(const QString& iSuffix);

    QString fURL;
    QString fPassword;
    QString fLogFormat;
};

class TShoutcastLogInterface : public TBaseStreamingLogInterface {
    SENDALON_CLASS(TShoutcastLogInterface, TBaseStreamingLogInterface)
public:
    // Class ID "Shoutcast": "/admin.cgi?mode=updinfo&pass=...&song=..." in the 8-bit code page;
    // the password travels in the query only.
    static void DeclareClass(TClassDecl& c);
    using TBaseStreamingLogInterface::TBaseStreamingLogInterface;
    QString TitleURL(const QString& iTitle) override;
};

class TIcecast2LogInterface : public TBaseStreamingLogInterface {
    SENDALON_CLASS(TIcecast2LogInterface, TBaseStreamingLogInterface)
public:
    // Class ID "Icecast2": URL + "/admin/metadata?charset=UTF-8&mode=updinfo&mount=...&song=..."
    // in UTF-8, with "User" and the password as basic authentication; fields "Mount", "User".
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TIcecast2LogInterface>& f);
    using TBaseStreamingLogInterface::TBaseStreamingLogInterface;
    QString TitleURL(const QString& iTitle) override;
    // The mount with "/" in front.
    QString GetMountPath();

protected:
    QString fMount;
    QString fUser;
};
