/*
 * Turns each now-playing event the base class passes on into one line of text in a file. DoLog
 * expands the file name and the line template against the same event, then opens, writes and
 * closes the file within the call, so no handle stays open between events. DoSetConfig settles
 * which template applies and, for one older form of configuration, the scope as well.
 */
#include "playlist/outputs/file_log_interface.h"

#include "classes/config/config_values.h"
#include "classes/persist/field_table.h"
#include "classes/enums/enum_conv.h"  // TranslateText
#include "classes/xml/strings_text.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

void TFileLogInterface::DeclareClass(TClassDecl& c)
{
    c.ID("File").Description("Log file").Add(PersistentFields<TFileLogInterface>());
}

void TFileLogInterface::DeclareFields(TFieldDecl<TFileLogInterface>& f)
{
    using C = TFileLogInterface;
    f.String(&C::fFilename, "Filename", "").Change(ctSettings);
    f.OnOff(&C::fOverwrite, "Overwrite", false).Change(ctSettings);
    f.OnOff(&C::fUTF8Encoding, "UTF8Encoding", false).Change(ctSettings);
    f.String(&C::fFormat, "Format", "").Change(ctSettings);
}

TFileLogInterface::TFileLogInterface(IInstanceData* iInstance) : TBaseLogInterface(iInstance) { }

QString TFileLogInterface::DoGetCaption()
{
    return QStringLiteral("%1 (%2)").arg(TranslateText("Log file"), fFilename);
}

void TFileLogInterface::DoSetConfig(IConfigValues* iConfig)
{
    TBaseLogInterface::DoSetConfig(iConfig);
    if (!fFormat.isEmpty())
        return;
    fFormat = iConfig->ReadString(QStringLiteral("StartFormat"), QString());
    if (!fFormat.isEmpty())
        return;
    // Reached only when Format and StartFormat are both empty, so a configuration with both older
    // keys uses StartFormat and keeps the scope the base class has read.
    fFormat = iConfig->ReadString(QStringLiteral("StopFormat"), QString());
    if (!fFormat.isEmpty())
        fScope = TLoggingScopeOptions{SendalonTypes::lsoOnStop};
}

void TFileLogInterface::DoLog(const TInternalLoggingEvent& iEvent)
{
    // A relative name is the station's, not the process's: it lies below the root folder.
    const QString name = QFileInfo(AbsoluteToRoot(Instance(), ExpandLoggingVars(fFilename, iEvent))).absoluteFilePath();
    const QString folder = QFileInfo(name).absolutePath();
    if (!QDir().mkpath(folder))
        throw Exception(QStringLiteral("Cannot create the folder %1").arg(folder));
    // Closed by its destructor, also when one of the exceptions below leaves the function.
    QFile file(name);
    // With Overwrite, a file whose expanded name stays the same holds only the latest event.
    const QIODevice::OpenMode mode = fOverwrite ? QIODevice::WriteOnly | QIODevice::Truncate
                                                : QIODevice::WriteOnly | QIODevice::Append;
    if (!file.open(mode))
        throw Exception(QStringLiteral("Cannot open %1: %2").arg(name, file.errorString()));
    // Without QIODevice::Text Qt translates no line ends, so CR LF is spelled out.
    const QString line = ExpandLoggingVars(fFormat, iEvent) + QStringLiteral("\r\n");
    // The :: is needed: the inherited one-argument EncodeText would otherwise hide the free
    // function that takes an encoding.
    const QByteArray bytes = fUTF8Encoding ? line.toUtf8() : ::EncodeText(line, SendalonTypes::teANSI);
    // QFile buffers its writes, so an error such as a full disk may show only at the flush.
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw Exception(QStringLiteral("Cannot write %1: %2").arg(name, file.errorString()));
}
