#pragma once
// One plain-text e-mail over SMTP: plain, TLS from the first byte, or plain switched to TLS with
// STARTTLS; with SMTP authentication when a user name or password is given. Every mail the
// program sends goes through it (the mail module, found by SendConfiguredEmail).
//
// The server's certificate is checked against the trusted authorities unless VerifyPeer is
// switched off explicitly (a station with a self-signed relay): a mail with a password must not
// go to whoever answers on the address.
//
// An object is filled, sent and dropped by one thread; SendEmail blocks for the whole exchange.
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdint>

// How urgent the mail is marked (X-Priority 1 to 5); normal writes no header.
enum class TMailPriority { mpHighest, mpHigh, mpNormal, mpLow, mpLowest };

class TSSLEmail {
public:
    // How long the connection may take to be made.
    static constexpr int CONNECT_TIMEOUT_MS = 30000;
    // A server that sends and takes nothing for this long is given up.
    static constexpr int STALL_TIMEOUT_S = 60;

    TSSLEmail();
    TSSLEmail(const QString& iSMTPServer, int iPort, const QString& iUserName, const QString& iPassword);

    // Builds the message and hands it to the server; raises Exception with the failed step's
    // error (connection, TLS handshake or certificate, authentication, refused address or
    // transfer). A worker thread being ended aborts the exchange.
    void SendEmail();
    // The message as sent (headers, blank line, base64 body), for a new Message-ID each call.
    // Raises Exception as CheckAddresses does.
    QByteArray BuildMessage() const;
    // Raises Exception when the sender or a recipient list holds a line break or another
    // control character: they go into headers and commands as they stand.
    void CheckAddresses() const;

    QStringList FedBody;
    int FedSMTPPort = 25;
    QString FedToEmail;   // comma-separated
    QString FedSubject;
    QString FedSMTPServer;
    QString FedCCEmail;   // comma-separated
    QString FedPassword;
    QString FedBCCEmail;  // comma-separated
    QString FedSenderName;
    QString FedUserName;
    TMailPriority FedPriority = TMailPriority::mpNormal;
    QString FedSenderEmail;
    bool FedSSLConnection = true;
    bool FedRequireTLS = false;  // TLS by STARTTLS instead of from the first byte
    bool FedVerifyPeer = true;   // check the server's certificate and name
    QString FedCAFile;           // PEM file of trusted authorities; empty: the default (below)
};

// The authentication mechanisms a server offers, read from its replies line by line: the
// "250-AUTH" lines of one greeting together (the older "AUTH=" form as well), each greeting
// ("220", also the one after STARTTLS) starting afresh.
class TSMTPAuthOffer {
public:
    void Reply(const QString& iLine);
    // Upper case, each once, in the order offered.
    QStringList Mechanisms() const { return fMechanisms; }
    // The server's last refusal since its greeting (a 4xx or 5xx reply line, "535 5.7.8
    // Authentication credentials invalid"); empty when it refused nothing.
    QString LastRefusal() const { return fLastRefusal; }

private:
    QStringList fMechanisms;
    QString fLastRefusal;
};

// The addresses of a comma-separated list, each reduced to what is inside angle brackets when
// it has them ("Desk <desk@x.example>" gives desk@x.example); empty parts dropped.
QStringList MailAddressList(const QString& iList);

// The authorities a new client trusts: a PEM file, or empty for the system's store (the
// default). Process-wide, any thread. Tests that reach a local server certified by a CA of
// their own set it for their run.
void SetDefaultMailCAFile(const QString& iFileName);
QString DefaultMailCAFile();
