/*
 * Passes clipboard calls on to one installed backend, held in an atomic pointer. Calls that move
 * data go through Backend(), which throws when none is installed, while opening, closing and
 * asking for a format take a missing backend as a plain no. The XML and JSON readers build on
 * ClipboardGetText, so they parse only what stands before the first zero character.
 */
#include "classes/persist/clipboard.h"

#include "classes/json/json_reader.h"
#include "classes/xml/sxml.h"

#include <atomic>

namespace {
std::atomic<IClipboardBackend*> gBackend{nullptr};

IClipboardBackend& Backend()
{
    IClipboardBackend* backend = gBackend.load(std::memory_order_acquire);
    if (!backend)
        throw EClipboardAccessError(QStringLiteral("No clipboard is available"));
    return *backend;
}
}  // namespace

void SetClipboardBackend(IClipboardBackend* iBackend)
{
    // Pairs with the acquire loads: a thread that sees the pointer also sees the backend as it was
    // set up before this store.
    gBackend.store(iBackend, std::memory_order_release);
}

IClipboardBackend* GetClipboardBackend()
{
    return gBackend.load(std::memory_order_acquire);
}

TClipboardFormat ClipboardRegisterFormat(const QString& iName)
{
    return Backend().RegisterFormat(iName);
}

bool ClipboardOpen()
{
    IClipboardBackend* backend = gBackend.load(std::memory_order_acquire);
    return backend && backend->Open();
}

void ClipboardEmpty()
{
    Backend().Empty();
}

void ClipboardClose()
{
    // Does nothing without a backend, so cleanup after a failure cannot throw from here for want
    // of one.
    if (IClipboardBackend* backend = gBackend.load(std::memory_order_acquire))
        backend->Close();
}

void ClipboardSetText(TClipboardFormat iFormat, const QString& iText)
{
    Backend().SetText(iFormat, iText);
}

bool ClipboardHasFormat(TClipboardFormat iFormat)
{
    IClipboardBackend* backend = gBackend.load(std::memory_order_acquire);
    // 0 is what a failed registration returns, so it counts as absent without asking the backend.
    if (!backend || iFormat == 0)
        return false;
    return iFormat == CF_HDROP ? backend->HasFiles() : backend->HasFormat(iFormat);
}

void ClipboardSetFiles(const QStringList& iFiles)
{
    // The test comes before Backend(), so an empty list does not throw even when no backend is
    // installed.
    if (!iFiles.isEmpty())
        Backend().SetFiles(iFiles);
}

QStringList ClipboardGetFiles()
{
    return Backend().GetFiles();
}

QString ClipboardNameListText(const QStringList& iNames)
{
    QString text;
    for (const QString& name : iNames)
        text += name + QChar(0);
    // The names "a" and "b" give a, 0, b, 0, 0; an empty list gives a single zero.
    text += QChar(0);
    return text;
}

QString ClipboardGetText(TClipboardFormat iFormat)
{
    QString text = Backend().GetText(iFormat);
    const qsizetype zero = text.indexOf(QChar(0));
    if (zero >= 0)
        text.truncate(zero);
    return text;
}

Ref<ISXMLDocument> ClipboardGetXMLDocument(TClipboardFormat iFormat)
{
    return CreateXMLDocFromXML(ClipboardGetText(iFormat));
}

Ref<IPersistentStorage> ClipboardGetPersistentStorage(TClipboardFormat iFormat)
{
    return JSONToPersistentStorage(ClipboardGetText(iFormat));
}

QString ClipboardFormatMimeType(const QString& iName)
{
    // The form Qt itself uses for a named clipboard format of the Windows clipboard, so the
    // same name meets the same format there too.
    QString name = iName;
    // Backslashes are doubled first; in the other order the backslash put before a quote would
    // itself be doubled.
    name.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QStringLiteral("application/x-qt-windows-mime;value=\"%1\"").arg(name);
}
