// Mail over SMTP against a local aiosmtpd sink: the client on every transport and mechanism, the
// certificate check, and the three senders the program has (SendConfiguredEmail through the
// mail module, the e-mail now-playing output and the system log's e-mail output), each made by
// the program's start-up.
#include "smtp_sink_fixture.h"

#include "../app/startup_instance.h"
#include "app/syslog/log_interfaces.h"
#include "classes/system/system_info.h"  // GetComputerNameCached
#include "logging/smtp/email_log_interface.h"
#include "logging/smtp/mail_module.h"
#include "logging/smtp/smtp_client.h"
#include "playlist/item/dummy_playlist_item.h"
#include "playlist/logs/now_playing_logger.h"
#include "tools/itemops/item_tools.h"

#include <QtCore/QElapsedTimer>

#include <gtest/gtest.h>

using namespace startuptest;

namespace {

TSSLEmail Client(const TSMTPSink& iSink, bool iSSL, bool iRequireTLS, bool iAuthenticate)
{
    TSSLEmail mail(u"127.0.0.1"_s, iSink.Port(), iAuthenticate ? QString::fromLatin1(TSMTPSink::USER) : QString(),
                   iAuthenticate ? QString::fromLatin1(TSMTPSink::PASSWORD) : QString());
    mail.FedSSLConnection = iSSL;
    mail.FedRequireTLS = iRequireTLS;
    mail.FedCAFile = iSink.CAFile();
    mail.FedSenderEmail = u"playout@station.example"_s;
    mail.FedSenderName = u"Studio Zwölf"_s;
    mail.FedToEmail = u"desk@station.example, Night Desk <night@station.example>"_s;
    mail.FedCCEmail = u"cc@station.example"_s;
    mail.FedBCCEmail = u"archive@station.example"_s;
    mail.FedSubject = u"Now on air: Café del Mar – Ibiza"_s;
    mail.FedBody = {u"First line"_s, u".a line starting with a dot"_s, u"Grüße"_s};
    return mail;
}

QString ErrorOf(TSSLEmail& ioMail)
{
    try {
        ioMail.SendEmail();
    } catch (const Exception& e) {
        return e.Message().isEmpty() ? u"(empty error)"_s : e.Message();
    }
    return QString();
}

}  // namespace

// Every transport with every mechanism the client speaks; of several offered, CRAM-MD5 comes
// first and LOGIN before PLAIN. The message arrives whole: envelope, headers, body.
TEST(SSLEmail, DeliversOverEachTransportWithEachMechanism)
{
    struct TCase {
        const char* Mode;
        const char* Offered;
        bool Authenticate;
        const char* Expected;  // the mechanism used; empty: none
    };
    const TCase cases[] = {
        {"starttls", "PLAIN", true, "PLAIN"},
        {"starttls", "LOGIN", true, "LOGIN"},
        {"starttls", "CRAM-MD5", true, "CRAM-MD5"},
        {"implicit", "PLAIN", true, "PLAIN"},
        {"implicit", "LOGIN", true, "LOGIN"},
        {"implicit", "PLAIN,LOGIN,CRAM-MD5", true, "CRAM-MD5"},
        {"starttls", "PLAIN,LOGIN", true, "LOGIN"},
        // Neither user nor password: no authentication at all.
        {"starttls", "", false, ""},
        {"plain", "", false, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Mode) + " offering " + c.Offered);
        TSMTPSink sink(QString::fromLatin1(c.Mode), QString::fromLatin1(c.Offered));
        RequireStarted(sink, "SMTP");
        const bool tls = std::string(c.Mode) != "plain";
        TSSLEmail mail = Client(sink, tls, std::string(c.Mode) == "starttls", c.Authenticate);
        ASSERT_EQ(ErrorOf(mail), QString());
        ASSERT_TRUE(sink.WaitMails(1, 5000));
        const TSunkMail got = sink.Mails().front();
        EXPECT_EQ(got.TLS, tls);
        EXPECT_EQ(got.Mechanism, QString::fromLatin1(c.Expected));
        EXPECT_EQ(got.User, c.Authenticate ? u"tim"_s : QString());
        if (std::string(c.Expected) == "CRAM-MD5")
            // RFC 2195's example: this user, password and challenge give this answer.
            EXPECT_EQ(got.CRAMAnswer, u"tim b913a602c7eda7a495b4e6e7334d3890"_s);
        EXPECT_EQ(got.MailFrom, u"playout@station.example"_s);
        EXPECT_EQ(got.Recipients, (QStringList{u"desk@station.example"_s, u"night@station.example"_s,
                                               u"cc@station.example"_s, u"archive@station.example"_s}));
        EXPECT_EQ(got.Header(u"Subject"_s), u"Now on air: Café del Mar – Ibiza"_s);
        EXPECT_EQ(got.Header(u"From"_s), u"Studio Zwölf <playout@station.example>"_s);
        EXPECT_EQ(got.Header(u"Reply-To"_s), u"playout@station.example"_s);
        EXPECT_EQ(got.Header(u"To"_s), u"desk@station.example, Night Desk <night@station.example>"_s);
        EXPECT_EQ(got.Header(u"Cc"_s), u"cc@station.example"_s);
        // Blind copies go in the envelope only.
        EXPECT_FALSE(got.Headers.contains(u"archive@"_s));
        EXPECT_EQ(got.Header(u"Content-Type"_s), u"text/plain; charset=UTF-8"_s);
        EXPECT_EQ(got.Body, u"First line\r\n.a line starting with a dot\r\nGrüße"_s);
    }
}

// The Message-ID names the sender's domain, or "UNKNOWN" for an address without "@"; each
// message gets a new one.
TEST(SSLEmail, MessageIDCarriesTheSenderDomain)
{
    const struct {
        QString Sender;
        QString Suffix;
    } cases[] = {
        {u"playout@station.example"_s, u"@station.example>"_s},
        {u"playout"_s, u"@UNKNOWN>"_s},
        {u"a@b@c.example"_s, u"@b@c.example>"_s},
    };
    for (const auto& c : cases) {
        TSSLEmail mail;
        mail.FedSenderEmail = c.Sender;
        const QString message = QString::fromUtf8(mail.BuildMessage());
        const QRegularExpression id(u"\r\nMessage-ID: <([0-9a-f-]{36})(@.*>)\r\n"_s);
        const QRegularExpressionMatch match = id.match(message);
        ASSERT_TRUE(match.hasMatch()) << message.toStdString();
        EXPECT_EQ(match.captured(2), c.Suffix);
        EXPECT_NE(id.match(QString::fromUtf8(mail.BuildMessage())).captured(1), match.captured(1));
    }
}

// A server whose certificate no trusted authority signed is refused, on either kind of TLS,
// and gets nothing; with verification switched off the mail goes.
TEST(SSLEmail, RefusesAnUnknownAuthorityUnlessVerificationIsOff)
{
    for (const char* mode : {"starttls", "implicit"}) {
        SCOPED_TRACE(mode);
        // The server shows a certificate of CA "b"; the client trusts CA "a" only.
        TSMTPSink sink(QString::fromLatin1(mode), u"PLAIN"_s, u"b"_s);
        RequireStarted(sink, "SMTP");
        TSSLEmail mail = Client(sink, true, std::string(mode) == "starttls", true);
        const QString error = ErrorOf(mail);
        EXPECT_TRUE(error.contains(u"certificate"_s, Qt::CaseInsensitive)) << error.toStdString();
        QThread::msleep(200);
        EXPECT_TRUE(sink.Mails().empty());

        mail.FedVerifyPeer = false;
        EXPECT_EQ(ErrorOf(mail), QString());
        EXPECT_TRUE(sink.WaitMails(1, 5000));
    }
}

// A wrong password is refused at once with every mechanism (well within the connect time-out),
// and nothing is delivered; no server or a port out of range raises before anything is sent.
TEST(SSLEmail, AWrongPasswordOrNoServerRaises)
{
    for (const char* mechanism : {"CRAM-MD5", "LOGIN", "PLAIN"}) {
        SCOPED_TRACE(mechanism);
        TSMTPSink sink(u"starttls"_s, QString::fromLatin1(mechanism));
        RequireStarted(sink, "SMTP");
        TSSLEmail mail = Client(sink, true, true, true);
        mail.FedPassword = u"wrong"_s;
        QElapsedTimer timer;
        timer.start();
        const QString denied = ErrorOf(mail);
        EXPECT_LT(timer.elapsed(), 10000) << "the connect time-out is " << TSSLEmail::CONNECT_TIMEOUT_MS;
        EXPECT_TRUE(denied.contains(u"Login denied"_s)) << denied.toStdString();
        QThread::msleep(200);
        EXPECT_TRUE(sink.Mails().empty());
    }
    TSSLEmail nowhere;
    nowhere.FedToEmail = u"desk@station.example"_s;
    EXPECT_TRUE(ErrorOf(nowhere).contains(u"No SMTP server"_s));
    nowhere.FedSMTPServer = u"127.0.0.1"_s;
    nowhere.FedSMTPPort = 70000;
    EXPECT_TRUE(ErrorOf(nowhere).contains(u"70000"_s));
}

// The mechanisms a server offers: every AUTH line of one greeting, the older "AUTH=" form
// included, each once; the greeting after STARTTLS starts afresh.
TEST(SSLEmail, ReadsTheOfferedMechanismsFromTheWholeGreeting)
{
    struct TCase {
        QStringList Replies;
        QStringList Mechanisms;
    };
    const TCase cases[] = {
        {{u"220 mail.example ESMTP"_s, u"250-mail.example"_s, u"250-AUTH LOGIN PLAIN"_s, u"250 HELP"_s},
         {u"LOGIN"_s, u"PLAIN"_s}},
        {{u"220 mail.example"_s, u"250-mail.example"_s, u"250-AUTH=PLAIN"_s, u"250-AUTH cram-md5 LOGIN"_s,
          u"250 8BITMIME"_s},
         {u"PLAIN"_s, u"CRAM-MD5"_s, u"LOGIN"_s}},
        {{u"220 mail.example"_s, u"250-mail.example"_s, u"250-AUTH PLAIN"_s, u"250 AUTH=PLAIN LOGIN"_s},
         {u"PLAIN"_s, u"LOGIN"_s}},
        // Before STARTTLS a server may offer nothing or something else than after it.
        {{u"220 mail.example"_s, u"250-mail.example"_s, u"250-AUTH CRAM-MD5"_s, u"250 STARTTLS"_s,
          u"220 2.0.0 Ready to start TLS"_s, u"250-mail.example"_s, u"250 AUTH PLAIN"_s},
         {u"PLAIN"_s}},
        {{u"220 mail.example"_s, u"250-mail.example"_s, u"250-AUTHENTICATE X"_s, u"250-XAUTH LOGIN"_s,
          u"250 SIZE 1000"_s},
         {}},
        {{u"220 mail.example"_s, u"250-AUTH PLAIN"_s, u"235 2.7.0 Authentication successful"_s,
          u"250 2.1.0 AUTH ok"_s},
         {u"PLAIN"_s}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Replies.join(u" | "_s).toStdString());
        TSMTPAuthOffer offer;
        for (const QString& reply : c.Replies)
            offer.Reply(reply + u"\r\n"_s);
        EXPECT_EQ(offer.Mechanisms(), c.Mechanisms);
    }
}

// Sender and recipients go into headers and commands as they stand: a line break or another
// control character in one is refused before anything is sent. A mail to blind copies only has
// no "To" header.
TEST(SSLEmail, RefusesControlCharactersInAddressesAndLeavesOutAnEmptyTo)
{
    TSMTPSink sink(u"plain"_s, QString());
    RequireStarted(sink, "SMTP");
    const struct {
        QString TSSLEmail::*Field;
        QString Value;
    } cases[] = {
        {&TSSLEmail::FedSenderEmail, u"playout@station.example\r\nBcc: all@example.org"_s},
        {&TSSLEmail::FedToEmail, u"desk@station.example\nX-Injected: yes"_s},
        {&TSSLEmail::FedCCEmail, u"Desk <cc@station.example>\r"_s},
        {&TSSLEmail::FedBCCEmail, u"archive@station.example\tx"_s},
        {&TSSLEmail::FedToEmail, u"desk\x7F@station.example"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Value.toStdString());
        TSSLEmail mail = Client(sink, false, false, false);
        mail.*c.Field = c.Value;
        EXPECT_TRUE(ErrorOf(mail).contains(u"control character"_s));
        EXPECT_THROW(mail.BuildMessage(), Exception);
    }
    QThread::msleep(200);
    EXPECT_TRUE(sink.Mails().empty());

    TSSLEmail blind = Client(sink, false, false, false);
    blind.FedToEmail = u" , "_s;
    blind.FedCCEmail.clear();
    const QByteArray message = blind.BuildMessage();
    EXPECT_FALSE(message.contains("\r\nTo:")) << message.toStdString();
    ASSERT_EQ(ErrorOf(blind), QString());
    ASSERT_TRUE(sink.WaitMails(1, 5000));
    EXPECT_EQ(sink.Mails().front().Recipients, QStringList{u"archive@station.example"_s});
    EXPECT_EQ(sink.Mails().front().Header(u"To"_s), QString());
}

// ---------------------------------------------------------------------------------------------
// The program's senders

namespace {

class TMailStartup : public ::testing::Test {
protected:
    void TearDown() override { SetDefaultMailCAFile(QString()); }

    // The station's [SMTP] section for the sink; iEncryption "STARTTLS", "SSL" or "none".
    static QByteArray SMTPSection(const TSMTPSink& iSink, const char* iEncryption, const QByteArray& iExtra = {},
                                  bool iLogin = true)
    {
        return "[SMTP]\nHost=127.0.0.1\nPort=" + QByteArray::number(iSink.Port()) + "\nEncryption=" + iEncryption
            + (iLogin ? "\nUser=tim\nPassword=tanstaaftanstaaf" : "")
            + "\nSenderAddress=playout@station.example\nDefaultRecipient=desk@station.example\n" + iExtra;
    }
};

}  // namespace

TEST_F(TMailStartup, SendConfiguredEmailGoesThroughTheProgramsMailModule)
{
    struct TCase {
        const char* Mode;
        const char* Encryption;
        const char* CA;     // the CA of the server's certificate; the station trusts "a"
        QByteArray Extra;   // more of the [SMTP] section
        bool Delivered;
        bool StoredSender = true;  // without "SenderAddress" the mail comes from the default one
    };
    const TCase cases[] = {
        {"starttls", "STARTTLS", "a", {}, true},
        {"implicit", "SSL", "a", {}, true},
        {"plain", "none", "a", {}, true},
        {"plain", "none", "a", {}, true, false},
        {"implicit", "SSL", "b", {}, false},
        {"implicit", "SSL", "b", "VerifyCertificate=off\n", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Mode) + " " + c.CA + " " + c.Extra.toStdString()
                     + (c.StoredSender ? "" : " default sender"));
        TSMTPSink sink(QString::fromLatin1(c.Mode), std::string(c.Mode) == "plain" ? QString() : u"PLAIN,LOGIN"_s,
                       QString::fromLatin1(c.CA));
        RequireStarted(sink, "SMTP");
        SetDefaultMailCAFile(sink.CAFile(u"a"_s));
        const bool login = std::string(c.Mode) != "plain";
        QByteArray section = SMTPSection(sink, c.Encryption, c.Extra, login);
        if (!c.StoredSender)
            section.replace("SenderAddress=playout@station.example\n", "");
        TStartupInstance run(OfflineStartup(section));
        QString error;
        try {
            SendConfiguredEmail(run.get(), QString(), u"Test"_s, u"one\ntwo"_s);
        } catch (const Exception& e) {
            error = e.Message();
        }
        if (!c.Delivered) {
            EXPECT_TRUE(error.contains(u"certificate"_s, Qt::CaseInsensitive)) << error.toStdString();
            QThread::msleep(200);
            EXPECT_TRUE(sink.Mails().empty());
            continue;
        }
        ASSERT_EQ(error, QString());
        ASSERT_TRUE(sink.WaitMails(1, 5000));
        const TSunkMail got = sink.Mails().front();
        EXPECT_EQ(got.Recipients, QStringList{u"desk@station.example"_s});
        EXPECT_EQ(got.Header(u"Subject"_s), u"Test"_s);
        EXPECT_EQ(got.Body, u"one\r\ntwo"_s);
        // The same default the e-mail page shows for an unset sender.
        EXPECT_EQ(got.MailFrom,
                  c.StoredSender ? u"playout@station.example"_s : u"Sendalon@"_s + GetComputerNameCached());
        EXPECT_EQ(got.User, login ? u"tim"_s : QString());
        EXPECT_EQ(got.TLS, login);
    }
}

// An item going on air is mailed by the e-mail now-playing output, its texts in the variable
// language; the default recipient stands in for an empty one.
TEST_F(TMailStartup, TheEmailLogInterfaceMailsTheItemGoingOnAir)
{
    TSMTPSink sink(u"starttls"_s, u"PLAIN"_s);
    RequireStarted(sink, "SMTP");
    SetDefaultMailCAFile(sink.CAFile());
    TStartupOptions options = OfflineStartup(SMTPSection(sink, "STARTTLS"));
    options.ConfigFiles[u"logging.ini"_s] =
        "[LogInterface0]\nType=Email\nSubject=On air: %a - %b\nBody=%b by %^a\n"
        "[LogInterface1]\nType=Email\nRecipient=night@station.example\nSubject=Second: %b\nBody=\n";
    TStartupInstance run(options);
    Ref<ILogger> logger = QueryRef<ILogger>(run->GetLogger());
    ASSERT_TRUE(logger);
    Ref<ILogInterfaceList> outputs = logger->GetLogInterfaces();
    ASSERT_EQ(outputs->GetCount(), 2);
    EXPECT_TRUE(QueryRef<IConfigObject>(outputs->GetLogInterface(0)));
    outputs->SetActive(true);

    Ref<TDummyPlaylistItem> item = Create<TDummyPlaylistItem>(run.get());
    item->SetArtist(u"Café del Mar"_s);
    item->SetTitle(u"Ibiza"_s);
    item->SetItemType(SendalonTypes::pitMusic);
    Ref<ILoggingTicket> ticket = logger->StartLogEx(item.get(), 0, true, false);
    ASSERT_TRUE(sink.WaitMails(2, 10000));
    std::vector<TSunkMail> mails = sink.Mails();
    std::sort(mails.begin(), mails.end(),
              [](const TSunkMail& a, const TSunkMail& b) { return a.Recipients.value(0) < b.Recipients.value(0); });
    EXPECT_EQ(mails[0].Recipients, QStringList{u"desk@station.example"_s});
    EXPECT_EQ(mails[0].Header(u"Subject"_s), u"On air: Café del Mar - Ibiza"_s);
    EXPECT_EQ(mails[0].Body, u"Ibiza by CAFÉ DEL MAR"_s);
    EXPECT_EQ(mails[1].Recipients, QStringList{u"night@station.example"_s});
    EXPECT_EQ(mails[1].Header(u"Subject"_s), u"Second: Ibiza"_s);
    outputs->SetActive(false);
}

// The system log's e-mail output mails the entries of its categories; a message holding
// "$TIME" keeps it, as the message is put in last.
TEST_F(TMailStartup, TheSystemLogEmailOutputMailsItsEntries)
{
    TSMTPSink sink(u"implicit"_s, u"LOGIN"_s);
    RequireStarted(sink, "SMTP");
    SetDefaultMailCAFile(sink.CAFile());
    TStartupOptions options = OfflineStartup(SMTPSection(sink, "SSL"));
    options.ConfigFiles[u"systemlog.ini"_s] =
        "[SystemLogInterface0]\nType=Email\nCategories=Error\nRecipient=ops@station.example\n"
        "Subject=$LEVEL: $MESSAGE\n";
    TStartupInstance run(options);
    run->GetSystemLog()->Log(SendalonTypes::lcInfo, u"Not for the mail"_s);
    run->GetSystemLog()->Log(SendalonTypes::lcError, u"Encoder lost at $TIME"_s);
    ASSERT_TRUE(sink.WaitMails(1, 10000));
    QThread::msleep(300);
    const std::vector<TSunkMail> mails = sink.Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].Recipients, QStringList{u"ops@station.example"_s});
    EXPECT_EQ(mails[0].Header(u"Subject"_s), u"Error: Encoder lost at $TIME"_s);
    // The default body: "$LEVEL $TIME $MESSAGE".
    EXPECT_TRUE(mails[0].Body.startsWith(u"Error "_s)) << mails[0].Body.toStdString();
    EXPECT_TRUE(mails[0].Body.endsWith(u" Encoder lost at $TIME"_s)) << mails[0].Body.toStdString();
    EXPECT_EQ(mails[0].User, u"tim"_s);
}

// A mail server that takes the connection and never says a word holds up only the mail output:
// the line log beside it writes the same event at once (the mail would wait for the 30-second
// connect time-out). Ending the instance aborts the mail in hand: the end takes far less than the
// connect time-out.
TEST_F(TMailStartup, AHangingMailServerHoldsUpOnlyTheMailOutput)
{
    TSilentMailServer silent;
    const int port = silent.Port();
    ASSERT_NE(port, 0);
    QTemporaryDir lineLog;
    ASSERT_TRUE(lineLog.isValid());
    const QString lineFile = lineLog.filePath(u"nowplaying.log"_s);
    QElapsedTimer ending;
    {
        TStartupOptions options = OfflineStartup("[SMTP]\nHost=127.0.0.1\nPort=" + QByteArray::number(port)
                                                 + "\nEncryption=none\nDefaultRecipient=desk@station.example\n");
        options.ConfigFiles[u"logging.ini"_s] =
            "[LogInterface0]\nType=Email\nSubject=%b\n"
            "[LogInterface1]\nType=File\nFilename=" + lineFile.toUtf8() + "\nFormat=%a - %b\n";
        TStartupInstance run(options);
        Ref<ILogger> logger = QueryRef<ILogger>(run->GetLogger());
        ASSERT_TRUE(logger);
        logger->GetLogInterfaces()->SetActive(true);
        Ref<TDummyPlaylistItem> item = Create<TDummyPlaylistItem>(run.get());
        item->SetArtist(u"First"_s);
        item->SetTitle(u"Song"_s);
        Ref<ILoggingTicket> first = logger->StartLogEx(item.get(), 0, true, false);
        Ref<TDummyPlaylistItem> next = Create<TDummyPlaylistItem>(run.get());
        next->SetArtist(u"Second"_s);
        next->SetTitle(u"Song"_s);
        Ref<ILoggingTicket> second = logger->StartLogEx(next.get(), 0, true, false);
        QByteArray lines;
        for (int i = 0; i < 250 && !lines.contains("Second - Song"); ++i) {
            QThread::msleep(20);
            QFile file(lineFile);
            lines = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }
        EXPECT_EQ(lines, QByteArray("First - Song\r\nSecond - Song\r\n"));
        ending.start();
        logger->GetLogInterfaces()->SetActive(false);
    }
    EXPECT_LT(ending.elapsed(), 10000) << "the connect time-out is " << TSSLEmail::CONNECT_TIMEOUT_MS;
}
