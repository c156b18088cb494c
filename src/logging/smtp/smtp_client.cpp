/*
 * Builds a plain-text mail as a MIME message and hands it to an SMTP server through libcurl.
 * SendEmail checks port, server and addresses first, then sets up a curl handle, takes the text
 * from BuildMessage and runs the exchange. While it runs, libcurl calls back to fetch the message,
 * to ask whether the thread is ending and to pass on the server's replies, which TSMTPAuthOffer
 * collects. Those replies decide whether a second login is tried and supply the reason in the
 * exception. The default CA file is the one state shared between threads and has its own mutex.
 */
#include "logging/smtp/smtp_client.h"

#include "classes/system/exception.h"
#include "classes/threads/simple_thread.h"

#include <QtCore/QDateTime>
#include <QtCore/QUuid>

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

using namespace Qt::StringLiterals;

namespace {

std::mutex gMailCAFileMutex;
QString gMailCAFile;

// A header value as it may stand in a header: ASCII as is, anything else as UTF-8 encoded
// words of at most 45 bytes each (75 characters encoded), folded onto continuation lines.
QByteArray HeaderText(const QString& iText)
{
    // Control characters count as not ASCII too, so a line break in a subject or a sender name
    // ends up inside base64 and cannot start a header of its own.
    bool ascii = true;
    for (QChar c : iText)
        if (c.unicode() > 126 || c.unicode() < 32)
            ascii = false;
    if (ascii)
        return iText.toLatin1();
    QList<QByteArray> words;
    QByteArray word;
    for (int i = 0; i < iText.size();) {
        // A surrogate pair is taken as one unit, so no character is split between two encoded
        // words; each word has to decode by itself.
        const int length = iText.at(i).isHighSurrogate() && i + 1 < iText.size() ? 2 : 1;
        const QByteArray bytes = iText.mid(i, length).toUtf8();
        // 45 bytes become 60 base64 characters, and with the 12 of "=?UTF-8?B?" and "?=" a word is
        // 72 long, within the 75 that MIME allows.
        if (!word.isEmpty() && word.size() + bytes.size() > 45) {
            words << word;
            word.clear();
        }
        word += bytes;
        i += length;
    }
    if (!word.isEmpty())
        words << word;
    QByteArray result;
    for (const QByteArray& w : words) {
        if (!result.isEmpty())
            result += "\r\n ";
        result += "=?UTF-8?B?" + w.toBase64() + "?=";
    }
    return result;
}

// The base64 text wrapped at 76 characters, each line ended by CR LF.
QByteArray WrappedBase64(const QByteArray& iBytes)
{
    const QByteArray text = iBytes.toBase64();
    QByteArray result;
    for (qsizetype at = 0; at < text.size(); at += 76)
        result += text.mid(at, 76) + "\r\n";
    return result;
}

QByteArray AddressHeader(const QString& iList)
{
    QByteArrayList parts;
    for (const QString& part : iList.split(u',', Qt::SkipEmptyParts)) {
        const QString trimmed = part.trimmed();
        if (trimmed.isEmpty())
            continue;
        const qsizetype open = trimmed.indexOf(u'<');
        if (open > 0)
            parts << HeaderText(trimmed.left(open).trimmed()) + " " + trimmed.mid(open).toUtf8();
        else
            parts << trimmed.toUtf8();
    }
    return parts.join(", ");
}

// The message and how much of it libcurl has fetched; a repeated exchange has to set Position back
// to 0.
struct TUploadState {
    QByteArray Message;
    qsizetype Position = 0;
};

// libcurl's read callback: copies the next piece, at most iSize * iCount bytes. With 40000 bytes
// and a buffer of 16384 the calls give 16384, 16384 and 7232; a further one gives 0, which libcurl
// takes as the end.
std::size_t ReadMessage(char* oBuffer, std::size_t iSize, std::size_t iCount, void* iState)
{
    auto* state = static_cast<TUploadState*>(iState);
    const qsizetype left = state->Message.size() - state->Position;
    const auto n = static_cast<qsizetype>(std::min<std::size_t>(std::size_t(left), iSize * iCount));
    if (n <= 0)
        return 0;
    std::memcpy(oBuffer, state->Message.constData() + state->Position, std::size_t(n));
    state->Position += n;
    return std::size_t(n);
}

// An exchange on a worker that is being ended stops at the next callback.
int AbortWhenTerminated(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // A result other than 0 makes libcurl break off the transfer with an error, which SendEmail
    // then raises as an exception.
    return TSimpleThread::CurrentTerminated() ? 1 : 0;
}

// libcurl's debug callback, used to read along. Only incoming protocol lines are passed on; what
// the client sends, the login included, is ignored. iData has no terminating zero, so the length
// must come from iSize, and libcurl requires 0 as the result.
int WatchReplies(CURL*, curl_infotype iType, char* iData, std::size_t iSize, void* iOffer)
{
    if (iType != CURLINFO_HEADER_IN)
        return 0;
    auto* offer = static_cast<TSMTPAuthOffer*>(iOffer);
    for (const QString& line : QString::fromLatin1(iData, qsizetype(iSize)).split(u'\n', Qt::SkipEmptyParts))
        offer->Reply(line);
    return 0;
}

// A value that goes into a header or the envelope as it stands: a line break in it would start
// a header or a command of its own.
void RefuseControlCharacters(const QString& iValue, const char* iWhat)
{
    for (QChar c : iValue)
        if (c.unicode() < 32 || c.unicode() == 127)
            throw Exception(u"The mail's %1 holds a line break or another control character"_s.arg(
                QString::fromLatin1(iWhat)));
}

// Owns the curl handle and the recipient list, so that both are freed on each way out of
// SendEmail, exceptions included. Copying is deleted because two owners would free them twice.
class TCurlMail {
public:
    TCurlMail() : fCurl(curl_easy_init())
    {
        if (!fCurl)
            throw Exception(u"The mail client cannot be created"_s);
    }
    ~TCurlMail()
    {
        curl_slist_free_all(fRecipients);
        curl_easy_cleanup(fCurl);
    }
    TCurlMail(const TCurlMail&) = delete;
    TCurlMail& operator=(const TCurlMail&) = delete;

    CURL* Handle() const { return fCurl; }
    void AddRecipient(const QByteArray& iAddress)
    {
        // The append returns null on failure and leaves the old list intact, so fRecipients is
        // replaced only after the check and the destructor can still free it.
        curl_slist* list = curl_slist_append(fRecipients, ("<" + iAddress + ">").constData());
        if (!list)
            throw Exception(u"Out of memory for the recipients"_s);
        fRecipients = list;
    }
    curl_slist* Recipients() const { return fRecipients; }

private:
    CURL* fCurl;
    curl_slist* fRecipients = nullptr;
};

}  // namespace

QStringList MailAddressList(const QString& iList)
{
    QStringList result;
    for (const QString& part : iList.split(u',', Qt::SkipEmptyParts)) {
        QString address = part.trimmed();
        const qsizetype open = address.indexOf(u'<');
        const qsizetype close = address.indexOf(u'>', open + 1);
        if (open >= 0 && close > open)
            address = address.mid(open + 1, close - open - 1).trimmed();
        if (!address.isEmpty())
            result << address;
    }
    return result;
}

// SendEmail reads the value anew for each TLS mail without a CA file of its own, so a change
// applies to the mails sent after it.
void SetDefaultMailCAFile(const QString& iFileName)
{
    std::lock_guard lock(gMailCAFileMutex);
    gMailCAFile = iFileName;
}

QString DefaultMailCAFile()
{
    std::lock_guard lock(gMailCAFileMutex);
    return gMailCAFile;
}

// Takes one reply line and sorts it: a greeting resets the state, a refusal is remembered, an AUTH
// line adds mechanisms, and anything else is ignored.
void TSMTPAuthOffer::Reply(const QString& iLine)
{
    const QString line = iLine.trimmed();
    // A greeting: the first one, or the one after STARTTLS, whose offer replaces the earlier.
    if (line.startsWith(u"220"_s)) {
        fMechanisms.clear();
        fLastRefusal.clear();
        return;
    }
    if (line.size() >= 3 && (line.at(0) == u'4' || line.at(0) == u'5') && line.at(1).isDigit() && line.at(2).isDigit()) {
        fLastRefusal = line;
        return;
    }
    // In "250-AUTH PLAIN LOGIN" the separator is at index 3, the keyword at 4 to 7 and the list
    // starts at 9. Eight characters are enough, as "250-AUTH" alone is valid and adds nothing.
    if (line.size() < 8 || !line.startsWith(u"250"_s) || (line.at(3) != u'-' && line.at(3) != u' ')
        || line.mid(4, 4).compare(u"AUTH"_s, Qt::CaseInsensitive) != 0)
        return;
    // "AUTH PLAIN LOGIN", or the older "AUTH=PLAIN LOGIN" some servers send beside it.
    if (line.size() > 8 && line.at(8) != u' ' && line.at(8) != u'=')
        return;
    for (const QString& mechanism : line.mid(9).toUpper().split(u' ', Qt::SkipEmptyParts))
        if (!fMechanisms.contains(mechanism))
            fMechanisms << mechanism;
}

TSSLEmail::TSSLEmail() = default;

TSSLEmail::TSSLEmail(const QString& iSMTPServer, int iPort, const QString& iUserName, const QString& iPassword)
    : FedSMTPPort(iPort), FedSMTPServer(iSMTPServer), FedPassword(iPassword), FedUserName(iUserName)
{
}

// Subject and sender name are not checked here because HeaderText encodes control characters, and
// the body travels as base64.
void TSSLEmail::CheckAddresses() const
{
    RefuseControlCharacters(FedSenderEmail, "sender");
    RefuseControlCharacters(FedToEmail, "recipient");
    RefuseControlCharacters(FedCCEmail, "copy recipient");
    RefuseControlCharacters(FedBCCEmail, "blind copy recipient");
}

// Blind copy recipients appear in no header; SendEmail names them in the envelope alone. The
// checks are repeated here since this method can be called without SendEmail.
QByteArray TSSLEmail::BuildMessage() const
{
    CheckAddresses();
    const qsizetype at = FedSenderEmail.indexOf(u'@');
    const QString domain = at >= 0 ? FedSenderEmail.mid(at + 1) : u"UNKNOWN"_s;
    const QString messageID =
        u"<"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower() + u"@"_s + domain + u">"_s;

    QByteArray head;
    auto header = [&head](const char* iName, const QByteArray& iValue) {
        head += iName;
        head += ": ";
        head += iValue;
        head += "\r\n";
    };
    header("Date", QDateTime::currentDateTime().toString(Qt::RFC2822Date).toLatin1());
    const QByteArray sender = FedSenderEmail.toUtf8();
    header("From", FedSenderName.isEmpty() ? sender : HeaderText(FedSenderName) + " <" + sender + ">");
    header("Reply-To", sender);
    // A mail to blind copies only has no "To" at all rather than an empty one.
    if (!MailAddressList(FedToEmail).isEmpty())
        header("To", AddressHeader(FedToEmail));
    if (!MailAddressList(FedCCEmail).isEmpty())
        header("Cc", AddressHeader(FedCCEmail));
    header("Subject", HeaderText(FedSubject));
    header("Message-ID", messageID.toUtf8());
    // Indexed by TMailPriority, so the order must match the enum; the empty entry holds the place
    // of mpNormal, which writes no header.
    static constexpr const char* kPriorities[] = {"1 (Highest)", "2 (High)", "", "4 (Low)", "5 (Lowest)"};
    if (FedPriority != TMailPriority::mpNormal)
        header("X-Priority", kPriorities[int(FedPriority)]);
    header("MIME-Version", "1.0");
    header("Content-Type", "text/plain; charset=UTF-8");
    header("Content-Transfer-Encoding", "base64");
    // The head already ends with CR LF, so one more makes the blank line that separates it from
    // the body. Base64 has no dots and short lines, so the body needs no care for SMTP's line
    // length or its closing dot.
    return head + "\r\n" + WrappedBase64(FedBody.join(u"\r\n"_s).toUtf8());
}

void TSSLEmail::SendEmail()
{
    if (FedSMTPPort < 0 || FedSMTPPort > 65535)
        throw Exception(u"Port %1 is out of range"_s.arg(FedSMTPPort));
    if (FedSMTPServer.trimmed().isEmpty())
        throw Exception(u"No SMTP server is configured"_s);
    CheckAddresses();
    // The envelope is what decides on delivery: all three lists go in, and one address in any of
    // them is enough.
    const QStringList recipients =
        MailAddressList(FedToEmail) + MailAddressList(FedCCEmail) + MailAddressList(FedBCCEmail);
    if (recipients.isEmpty())
        throw Exception(u"The mail has no recipient"_s);

    TCurlMail mail;
    CURL* curl = mail.Handle();
    QString host = FedSMTPServer.trimmed();
    if (host.contains(u':') && !host.startsWith(u'['))
        host = u"["_s + host + u"]"_s;
    // With FedSSLConnection set, "smtps" starts TLS at once, while FedRequireTLS keeps "smtp" and
    // leaves the switch to STARTTLS, which CURLUSESSL_ALL below makes mandatory.
    const bool implicitTLS = FedSSLConnection && !FedRequireTLS;
    const QByteArray url =
        ((implicitTLS ? u"smtps://"_s : u"smtp://"_s) + host + u":"_s + QString::number(FedSMTPPort)).toUtf8();
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(CONNECT_TIMEOUT_MS));
    // Together with the next option: less than one byte a second for STALL_TIMEOUT_S seconds ends
    // the exchange, however long a mail that keeps moving may take.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(STALL_TIMEOUT_S));
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // A second try must start a session of its own: a kept connection would skip the login.
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    // libcurl calls the progress function only with this switched off; without it an ending worker
    // could not stop the exchange.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, AbortWhenTerminated);
    // libcurl writes into this buffer during each exchange, so it must outlive both; left empty,
    // it makes the error below fall back to the general text of the result code.
    char errorBuffer[CURL_ERROR_SIZE + 1] = {};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);

    QByteArray caFile;
    if (FedSSLConnection) {
        curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
        curl_easy_setopt(curl, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, FedVerifyPeer ? 1L : 0L);
        // 2 also demands that the certificate is issued for the host name, not just that a trusted
        // authority signed it.
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, FedVerifyPeer ? 2L : 0L);
        // The mail's own file goes first, then the process-wide default; if both are empty,
        // libcurl's own store stays in force.
        caFile = (FedCAFile.isEmpty() ? DefaultMailCAFile() : FedCAFile).toLocal8Bit();
        if (!caFile.isEmpty())
            curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.constData());
    } else {
        curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_NONE));
    }

    // Of the mechanisms a server offers, the first of CRAM-MD5, LOGIN and PLAIN. The library
    // would rank PLAIN before LOGIN, so it is offered PLAIN only when a server has neither of
    // the other two (the exchange then stops before anything of the mail went out).
    const QByteArray user = FedUserName.toUtf8();
    const QByteArray password = FedPassword.toUtf8();
    const bool authenticate = !user.isEmpty() || !password.isEmpty();
    if (authenticate) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
        curl_easy_setopt(curl, CURLOPT_LOGIN_OPTIONS, "AUTH=CRAM-MD5;AUTH=LOGIN");
    }

    const QByteArray from = "<" + FedSenderEmail.toUtf8() + ">";
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.constData());
    for (const QString& recipient : recipients)
        mail.AddRecipient(recipient.toUtf8());
    // libcurl keeps the pointer and does not copy the list, so mail must hold it until the last
    // exchange is over.
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, mail.Recipients());

    // Built once, so a second try sends the same Message-ID and date.
    TUploadState upload{BuildMessage(), 0};
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadMessage);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(upload.Message.size()));

    TSMTPAuthOffer offer;
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, WatchReplies);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &offer);
    // The debug callback is called only in verbose mode; since one is set, nothing is printed to
    // the error output.
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);

    CURLcode result = curl_easy_perform(curl);
    // Copied before a possible second exchange, whose greeting clears the offer.
    const QStringList offered = offer.Mechanisms();
    // Repeats only when the login failed and PLAIN was offered without the two preferred
    // mechanisms. A wrong password on a server with LOGIN is thus not tried a second time.
    if (result == CURLE_LOGIN_DENIED && authenticate && offered.contains(u"PLAIN"_s)
        && !offered.contains(u"CRAM-MD5"_s) && !offered.contains(u"LOGIN"_s)) {
        // The text of the first failure must not be reported for the second, and the upload has to
        // start from the first byte.
        errorBuffer[0] = 0;
        upload.Position = 0;
        curl_easy_setopt(curl, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN");
        result = curl_easy_perform(curl);
    }
    if (result != CURLE_OK) {
        // With the library's "Login denied" and the reply "535 5.7.8 Bad credentials" the detail
        // reads "Login denied (535 5.7.8 Bad credentials)"; a reply already contained in the text
        // is not added again.
        QString detail = errorBuffer[0] ? QString::fromUtf8(errorBuffer).trimmed()
                                        : QString::fromUtf8(curl_easy_strerror(result));
        // The transfer library's words ("Login denied") name no reason; the server's line does.
        if (const QString refusal = offer.LastRefusal(); !refusal.isEmpty() && !detail.contains(refusal))
            detail += u" (%1)"_s.arg(refusal);
        throw Exception(u"Sending the mail to %1:%2 failed: %3"_s.arg(FedSMTPServer).arg(FedSMTPPort).arg(detail));
    }
}
