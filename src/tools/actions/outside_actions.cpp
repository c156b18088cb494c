/*
 * Carries out the actions that work on something other than a playlist: handing command text to
 * the remote controller, fetching a file over HTTP, HTTPS or FTP, and sending a mail. Each class
 * describes its ID and stored fields in DeclareClass and DeclareFields and does its work in
 * DoExecute. The download takes the longest path: expand the texts, merge the login into the
 * address, fetch into a temporary file, then put that file in the place of the local one. Problems
 * found on the way leave DoExecute as exceptions, and the helpers at the top clean up after
 * themselves through their destructors. The factory learns of the classes in
 * RegisterOutsideActionClasses.
 */
#include "tools/actions/outside_actions.h"

#include "app/factory/factory.h"
#include "app/filedata/file_data.h"  // GetInstanceTempFilename
#include "app/http/ftp_client.h"
#include "app/http/http_client.h"
#include "app/instance/instance.h"
#include "app/remote/remote_controller.h"
#include "classes/enums/enum_conv.h"
#include "classes/persist/field_table.h"
#include "classes/system/exception.h"
#include "tools/expand/expand_variables.h"
#include "tools/itemops/item_tools.h"  // SendConfiguredEmail

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtCore/QUrl>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace DownloadFileAction;

namespace {

// Does nothing without an instance or without a system log, so the callers need no test of their
// own.
void LogInfo(IInstanceData* iInstance, const QString& iText)
{
    if (ISystemLog* log = iInstance ? iInstance->GetSystemLog() : nullptr)
        log->Log(SendalonTypes::lcInfo, iText);
}

// The scheme as the operator wrote it (QUrl gives it in lower case); empty when there is none.
QString SchemeAsWritten(const QString& iURL)
{
    const qsizetype colon = iURL.indexOf(u':');
    return colon > 0 ? iURL.left(colon) : QString();
}

// Removes the file when the scope ends, whatever happened.
class TRemoveOnExit {
public:
    // Takes only a name. The file need not exist yet or any more, because removing a missing file
    // merely returns false.
    explicit TRemoveOnExit(QString iFileName) : fFileName(std::move(iFileName)) { }
    ~TRemoveOnExit() { QFile::remove(fFileName); }
    // A copy would remove the file a second time, possibly after something else had been made
    // under that name.
    TRemoveOnExit(const TRemoveOnExit&) = delete;
    TRemoveOnExit& operator=(const TRemoveOnExit&) = delete;

private:
    QString fFileName;
};

// The address of the first enclosure of an RSS feed, in document order. The feed comes from
// elsewhere: no DTD is loaded, nothing is fetched, and entities the feed declares itself stay
// references (an address made of them is refused), so a hostile feed cannot make the parser
// read local files or blow up in memory.
QString FirstEnclosureURL(const QByteArray& iFeed, const QString& iFeedURL)
{
    using TContext = std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)>;
    // Declared before the document and so destroyed after it. The error read further down belongs
    // to this context, so its text has to be copied while the context lives.
    TContext parser(xmlNewParserCtxt(), xmlFreeParserCtxt);
    if (!parser)
        throw Exception(u"Out of memory"_s);
    // libxml2 takes the length as an int, so the size is capped at INT_MAX instead of wrapping to
    // a negative number. Leaving out XML_PARSE_NOENT is what keeps declared entities as reference
    // nodes, and the loop over the attribute's parts depends on that.
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
        xmlCtxtReadMemory(parser.get(), iFeed.constData(), int(std::min<qsizetype>(iFeed.size(), INT_MAX)), nullptr,
                          nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        xmlFreeDoc);
    if (!doc) {
        // The parser was told to print nothing, so the reason has to be fetched from its context.
        // libxml2 ends its messages with a line break, hence the trimming.
        const xmlError* error = xmlCtxtGetLastError(parser.get());
        const QString reason = error && error->message ? QString::fromUtf8(error->message).trimmed()
                                                       : u"empty or unreadable"_s;
        throw Exception(FormatPercentS(TranslateText("The feed %s is no XML document: %s"), {iFeedURL, reason}));
    }
    // This context and the result below point into the document. Being declared after it, they are
    // freed before it; keep that order.
    std::unique_ptr<xmlXPathContext, void (*)(xmlXPathContextPtr)> context(xmlXPathNewContext(doc.get()),
                                                                          xmlXPathFreeContext);
    if (!context)
        throw Exception(u"Out of memory"_s);
    std::unique_ptr<xmlXPathObject, void (*)(xmlXPathObjectPtr)> found(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>("/rss/channel/item/enclosure"), context.get()),
        xmlXPathFreeObject);
    // A path that matches nothing may give no node set or an empty one, and both must be ruled out
    // before nodeTab is read. The path is absolute and without namespaces, so a feed whose root
    // element is not "rss" also ends here.
    if (!found || !found->nodesetval || found->nodesetval->nodeNr < 1)
        throw Exception(TranslateText("No items found"));
    // Location paths come back in document order: the first is the first item's.
    xmlNodePtr enclosure = found->nodesetval->nodeTab[0];
    QByteArray address;
    // The attribute list is walked by hand because xmlGetProp would put the text of entities in
    // place of the references. An attribute with a namespace, such as "media:url", is passed over.
    for (xmlAttrPtr attribute = enclosure->properties; attribute; attribute = attribute->next) {
        if (attribute->ns || std::strcmp(reinterpret_cast<const char*>(attribute->name), "url") != 0)
            continue;
        // The value is a list of nodes. Predefined entities are already plain characters in the
        // text nodes, so "a?x=1&amp;y=2" arrives as "a?x=1&y=2"; only entities the feed declares
        // show up as references.
        for (xmlNodePtr part = attribute->children; part; part = part->next) {
            if (part->type == XML_TEXT_NODE && part->content)
                address += reinterpret_cast<const char*>(part->content);
            else if (part->type == XML_ENTITY_REF_NODE)
                throw Exception(FormatPercentS(TranslateText("The feed %s builds its enclosure address from the entity %s"),
                                               {iFeedURL, QString::fromUtf8(reinterpret_cast<const char*>(part->name))}));
        }
        // XML allows an attribute name once per element, so there is no second "url" to look for.
        break;
    }
    // libxml2 keeps text as UTF-8 whatever encoding the feed was written in.
    return QString::fromUtf8(address).trimmed();
}

// Streams the body of iURL into iFileName (made anew).
void HTTPDownloadToFile(TIdHTTPEx& iClient, const QString& iURL, const QString& iFileName)
{
    QFile file(iFileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Exception(FormatPercentS(TranslateText("Cannot create %s: %s"), {iFileName, file.errorString()}));
    // Tells a full disk from a broken connection afterwards, since both stop the transfer.
    bool writeFailed = false;
    try {
        // Returning false asks the client to stop. A short write counts as a failure: if 4096
        // bytes arrive and 1000 are written, the flag is set and no further block is wanted.
        iClient.Get(iURL, [&](const char* iData, std::int64_t iCount) {
            if (file.write(iData, iCount) == iCount)
                return true;
            writeFailed = true;
            return false;
        });
    } catch (...) {
        // The client's own error says only that the transfer stopped.
        if (!writeFailed)
            throw;
    }
    // This covers a client that throws after a refused block as well as one that simply returns.
    // QFile buffers its writes, so a late error may show only in flush(); without that test a cut
    // file would go on to ReplaceFile.
    if (writeFailed || !file.flush())
        throw Exception(FormatPercentS(TranslateText("Cannot write %s: %s"), {iFileName, file.errorString()}));
    file.close();
}

// Puts the complete file iSource in the place of iTarget so that a reader of iTarget sees the
// old file or the new one, never a part: a rename when both lie on one file system (the old
// file's permissions kept), else a copy to a temporary name beside iTarget that is then renamed
// over it. The old file stays as it was when anything fails.
void ReplaceFile(const QString& iSource, const QString& iTarget)
{
    QString target = iTarget;
    // A link stays a link: what it points to gets the new content.
    if (const QFileInfo info(target); info.isSymLink())
        target = info.symLinkTarget();
    const QByteArray source = QFile::encodeName(iSource);
    const QByteArray destination = QFile::encodeName(target);
    // The folder is examined rather than the target, which may not exist yet. It is taken from the
    // resolved name, so a link into another file system is judged by where it points.
    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
    struct stat sourceStat {};
    struct stat folderStat {};
    // Equal device numbers mean one file system, where rename() swaps the name in a single step.
    // If either stat() fails, control falls through to the copy, which reports its own errors.
    if (::stat(source.constData(), &sourceStat) == 0 && ::stat(folder.constData(), &folderStat) == 0
        && sourceStat.st_dev == folderStat.st_dev) {
        // The mask strips the file type from st_mode: 0100644 becomes 0644. This comes before the
        // rename, so the new file already has the old permissions when readers first see it.
        // Without an old file the temporary file's own permissions stay.
        struct stat old {};
        if (::stat(destination.constData(), &old) == 0)
            ::chmod(source.constData(), old.st_mode & 07777);
        if (::rename(source.constData(), destination.constData()) != 0)
            throw Exception(FormatPercentS(TranslateText("Cannot replace %s: %s"),
                                           {target, QString::fromLocal8Bit(std::strerror(errno))}));
        // The temporary name is gone after the rename, so the caller's TRemoveOnExit finds nothing
        // to remove.
        return;
    }
    QFile in(iSource);
    if (!in.open(QIODevice::ReadOnly))
        throw Exception(FormatPercentS(TranslateText("Cannot read %s: %s"), {iSource, in.errorString()}));
    // Any exception from here on destroys this object without a commit, which discards what was
    // written and leaves the target alone.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        throw Exception(FormatPercentS(TranslateText("Cannot replace %s: %s"), {target, out.errorString()}));
    // 1 << 20 bytes are 1 MiB, so memory use does not grow with the file. A file of 2.5 MiB takes
    // three full or partial reads and a fourth that returns 0 and ends the loop.
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 count = in.read(block.data(), block.size());
        if (count < 0)
            throw Exception(FormatPercentS(TranslateText("Cannot read %s: %s"), {iSource, in.errorString()}));
        if (count == 0)
            break;
        if (out.write(block.constData(), count) != count)
            throw Exception(FormatPercentS(TranslateText("Cannot replace %s: %s"), {target, out.errorString()}));
    }
    // Only this call puts the new content under the target's name. It also fails when an earlier
    // write had gone wrong.
    if (!out.commit())
        throw Exception(FormatPercentS(TranslateText("Cannot replace %s: %s"), {target, out.errorString()}));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TExecuteCommandAction

void TExecuteCommandAction::DeclareClass(TClassDecl& c)
{
    // The ID and the field names are the stored form, so renaming one would cut off settings that
    // are already saved.
    c.ID("ExecuteCommand")
        .Category("Miscellaneous")
        .Description("Execute command")
        .Add(PersistentFields<TExecuteCommandAction>());
}

void TExecuteCommandAction::DeclareFields(TFieldDecl<TExecuteCommandAction>& f)
{
    f.String(&TExecuteCommandAction::fCommand, "Command", "");
}

TExecuteCommandAction::~TExecuteCommandAction() = default;

QString TExecuteCommandAction::GetCommand() { return ReadField(fCommand); }
void TExecuteCommandAction::SetCommand(const QString& iValue) { WriteFieldDefault(fCommand, iValue); }

QString TExecuteCommandAction::GetCaption()
{
    // Shows the command as it was entered, with its variables unexpanded.
    return FormatPercentS(u"%s (%s)"_s, {GetClassCaption(), GetCommand()});
}

void TExecuteCommandAction::DoExecute(int, int iTimeOffset)
{
    const QString command = ExpandVariables(GetCommand(), iTimeOffset);
    // The controller is reached through the concrete instance class. An instance of another type
    // is treated like one without a controller: the action fails with a message instead of
    // dropping the command unnoticed.
    auto* instance = dynamic_cast<TInstanceData*>(Instance());
    IRemoteController* remote = instance ? instance->GetRemoteController() : nullptr;
    if (!remote)
        throw Exception(TranslateText("No remote controller is running"));
    remote->ExecuteCommand(command);
}

// ---------------------------------------------------------------------------------------------
// TDownloadFileAction

void TDownloadFileAction::DeclareClass(TClassDecl& c)
{
    c.ID("DownloadFile")
        .Category("Miscellaneous")
        .Description("Download file")
        .Add(PersistentFields<TDownloadFileAction>());
}

void TDownloadFileAction::DeclareFields(TFieldDecl<TDownloadFileAction>& f)
{
    // No default: the type is always written.
    f.Enum(&TDownloadFileAction::fDownloadType, "Type", "");
    f.String(&TDownloadFileAction::fURL, "URL", "");
    f.String(&TDownloadFileAction::fLocalFilename, "LocalFilename", "");
    f.String(&TDownloadFileAction::fUser, "User", "");
    f.Password(&TDownloadFileAction::fPassword, "Password", "");
}

TDownloadFileAction::~TDownloadFileAction() = default;

TDownloadType TDownloadFileAction::GetDownloadType() { return ReadField(fDownloadType); }
void TDownloadFileAction::SetDownloadType(TDownloadType iValue) { WriteFieldDefault(fDownloadType, iValue); }
QString TDownloadFileAction::GetURL() { return ReadField(fURL); }
void TDownloadFileAction::SetURL(const QString& iValue) { WriteFieldDefault(fURL, iValue); }
QString TDownloadFileAction::GetLocalFilename() { return ReadField(fLocalFilename); }
void TDownloadFileAction::SetLocalFilename(const QString& iValue) { WriteFieldDefault(fLocalFilename, iValue); }
QString TDownloadFileAction::GetUser() { return ReadField(fUser); }
void TDownloadFileAction::SetUser(const QString& iValue) { WriteFieldDefault(fUser, iValue); }
QString TDownloadFileAction::GetPassword() { return ReadField(fPassword); }
void TDownloadFileAction::SetPassword(const QString& iValue) { WriteFieldDefault(fPassword, iValue); }

QString TDownloadFileAction::GetCaption()
{
    // The URL may contain a user name and password of its own, apart from the User and Password
    // fields.
    return FormatPercentS(u"%s: %s"_s, {GetClassCaption(), RedactURL(GetURL())});
}

void TDownloadFileAction::DoExecute(int, int iTimeOffset)
{
    // Tested first, so a missing name costs no transfer.
    if (GetLocalFilename().isEmpty())
        throw Exception(TranslateText("No local filename was specified."));
    const QString written = ExpandVariables(GetURL(), iTimeOffset);
    const QString localFile = ExpandVariables(GetLocalFilename(), iTimeOffset);
    const TDownloadType type = GetDownloadType();
    const QString user = GetUser();
    const QString password = GetPassword();

    const QString tempFile = GetInstanceTempFilename(Instance(), u".download"_s);
    // In place before anything is written, so it covers a failed transfer as well as a failed
    // replacement.
    TRemoveOnExit removeTemp(tempFile);

    QUrl url(written);
    // Going through QUrl encodes characters that would otherwise break the address apart: a
    // password "p@x" becomes "p%40x". An empty field leaves that part of the written URL as it is.
    if (!user.isEmpty())
        url.setUserName(user);
    if (!password.isEmpty())
        url.setPassword(password);
    const QString address = url.toString(QUrl::FullyEncoded);
    // Every text that leaves this action shows the address without user name and password.
    const QString shown = RedactURL(address);
    const QString scheme = SchemeAsWritten(written);

    // The scheme still has the operator's spelling, so the comparison must ignore case.
    if (scheme.compare(u"http"_s, Qt::CaseInsensitive) == 0 || scheme.compare(u"https"_s, Qt::CaseInsensitive) == 0) {
        LogInfo(Instance(), FormatPercentS(TranslateText("Downloading %s to %s"), {shown, localFile}));
        TIdHTTPEx client(Instance(), true, TIdHTTPEx::DEFAULT_READ_TIMEOUT);
        QString download = address;
        // A feed takes two requests with the same client: the feed itself is read into memory,
        // then its enclosure is streamed to disk. User and Password were merged into the feed's
        // address only; the enclosure's address is used as the feed gives it.
        if (type == dtAtom) {
            download = FirstEnclosureURL(client.Get(address), shown);
            LogInfo(Instance(), FormatPercentS(TranslateText("Current item is: %s"), {RedactURL(download)}));
        }
        HTTPDownloadToFile(client, download, tempFile);
    } else {
        if (scheme.compare(u"ftp"_s, Qt::CaseInsensitive) != 0)
            throw Exception(FormatPercentS(TranslateText("Protocol not supported: %s"), {scheme}));
        if (type == dtAtom)
            throw Exception(TranslateText("Unsupported format and protocol"));
        const QString port = url.port() < 0 ? u"21"_s : QString::number(url.port());
        LogInfo(Instance(), FormatPercentS(TranslateText("Downloading %s to %s"), {shown, localFile}));
        // The FTP client gets separate values instead of an address, so the percent encoding is
        // undone: "/my%20file" is asked for as "/my file".
        FTPDownloadFile(Instance(), url.host(), port, url.path(QUrl::FullyDecoded), tempFile,
                        url.userName(QUrl::FullyDecoded), url.password(QUrl::FullyDecoded));
    }

    // Has to stay behind both transfers, because their exceptions skip it and so keep the old
    // local file.
    ReplaceFile(tempFile, localFile);
    LogInfo(Instance(), FormatPercentS(TranslateText("Download of %s finished"), {shown}));
}

// ---------------------------------------------------------------------------------------------
// TSendEmailAction

void TSendEmailAction::DeclareClass(TClassDecl& c)
{
    c.ID("SendEmail").Category("Miscellaneous").Description("Send e-mail").Add(PersistentFields<TSendEmailAction>());
}

void TSendEmailAction::DeclareFields(TFieldDecl<TSendEmailAction>& f)
{
    f.String(&TSendEmailAction::fRecipient, "Recipient", "");
    f.String(&TSendEmailAction::fSubject, "Subject", "");
    f.String(&TSendEmailAction::fBody, "Body", "");
}

TSendEmailAction::~TSendEmailAction() = default;

QString TSendEmailAction::GetRecipient() { return ReadField(fRecipient); }
void TSendEmailAction::SetRecipient(const QString& iValue) { WriteFieldDefault(fRecipient, iValue); }
QString TSendEmailAction::GetSubject() { return ReadField(fSubject); }
void TSendEmailAction::SetSubject(const QString& iValue) { WriteFieldDefault(fSubject, iValue); }
QString TSendEmailAction::GetBody() { return ReadField(fBody); }
void TSendEmailAction::SetBody(const QString& iValue) { WriteFieldDefault(fBody, iValue); }

void TSendEmailAction::DoExecute(int, int)
{
    QString subject = GetSubject();
    QString body = GetBody();
    if (GetOptions().Contains(SendalonTypes::aoUseVariables)) {
        // A mail tells what is, not what the offset points at.
        TExpandVariablesContext context;
        // A context of its own is built because ExpandVariables would bring in a time offset.
        // Subject and body share it, so a time shown in both is the same.
        context.CurrentTime = Instance()->FakeNow();
        subject = ExpandVarsWithContext(Instance(), context, subject);
        body = ExpandVarsWithContext(Instance(), context, body);
    }
    SendConfiguredEmail(Instance(), GetRecipient(), subject, body);
}

// ---------------------------------------------------------------------------------------------
// Registration

void RegisterOutsideActionClasses(IFactory* iFactory)
{
    // A new action class needs an entry here, or the factory does not know it under IID_IAction.
    for (const TClassInfo* info : {&TExecuteCommandAction::ClassInfo(), &TDownloadFileAction::ClassInfo(),
                                   &TSendEmailAction::ClassInfo()})
        iFactory->RegisterClass(IID_IAction, CreateAdapter(*info).get(), 0);
}
