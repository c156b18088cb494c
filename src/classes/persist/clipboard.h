#pragma once
// The clipboard as the system uses it: named formats with 16-bit IDs, UTF-16 texts under a
// format, and the open / empty / set or get / close bracket.
//
// The routines run over a backend. The GUI program installs the one on the Qt clipboard
// (InstallQtClipboard, group classes_clipboard, which needs a QGuiApplication); headless
// programs have none, and then ClipboardOpen answers false and nothing else is reached.
//
// Calling order: ClipboardOpen (report a false yourself), ClipboardEmpty before writing, set or
// get data, ClipboardClose in every case, also after a failure. The routines that set or get
// data do not open the clipboard themselves. Main (GUI) thread only.
#include "classes/system/exception.h"
#include "classes/model/interface.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdint>

class IPersistentStorage;
class ISXMLDocument;

using TClipboardFormat = std::uint16_t;

// The standard UTF-16 text format.
inline constexpr TClipboardFormat CF_UNICODETEXT = 13;
// The standard list of dropped files (local names), as file managers exchange it.
inline constexpr TClipboardFormat CF_HDROP = 15;

// A clipboard failure: no backend, data that cannot be set or read.
SENDALON_EXCEPTION(EClipboardAccessError, Exception);

class IClipboardBackend {
public:
    virtual ~IClipboardBackend() = default;
    // The same name gives the same ID for the life of the process; 0 when it cannot register.
    virtual TClipboardFormat RegisterFormat(const QString& iName) = 0;
    virtual bool Open() = 0;
    virtual void Empty() = 0;
    virtual void Close() = 0;
    virtual void SetText(TClipboardFormat iFormat, const QString& iText) = 0;
    virtual bool HasFormat(TClipboardFormat iFormat) = 0;
    // EClipboardAccessError "Cannot read clipboard data: %d" when there is no such data.
    virtual QString GetText(TClipboardFormat iFormat) = 0;
    // The file-drop list (CF_HDROP): absolute local names.
    virtual void SetFiles(const QStringList& iFiles) = 0;
    virtual bool HasFiles() = 0;
    // EClipboardAccessError "Cannot read clipboard data: %d" when there is no list.
    virtual QStringList GetFiles() = 0;
};

// The backend in use (null: none); the caller keeps it alive while installed. Any thread.
void SetClipboardBackend(IClipboardBackend* iBackend);
IClipboardBackend* GetClipboardBackend();

// Registers the name (or finds it registered). EClipboardAccessError without a backend.
TClipboardFormat ClipboardRegisterFormat(const QString& iName);
// False when another user holds the clipboard, or without a backend.
bool ClipboardOpen();
// Empties the clipboard and makes this program its owner.
void ClipboardEmpty();
void ClipboardClose();
// Sets the text (UTF-16, followed by two zero characters) as the data of the format.
void ClipboardSetText(TClipboardFormat iFormat, const QString& iText);
bool ClipboardHasFormat(TClipboardFormat iFormat);
// The text of the format up to its first zero character. EClipboardAccessError "Cannot read
// clipboard data: %d" when the clipboard has no data of the format.
QString ClipboardGetText(TClipboardFormat iFormat);
// The file-drop list (CF_HDROP) of local names; an empty list sets nothing.
void ClipboardSetFiles(const QStringList& iFiles);
// The dropped names; EClipboardAccessError "Cannot read clipboard data: %d" without a list.
QStringList ClipboardGetFiles();
// Names as one text: each followed by a zero character, one more after the last (the form of
// "FileNameMapW").
QString ClipboardNameListText(const QStringList& iNames);
// The text parsed as an XML document (ESXMLError when it is none).
Ref<ISXMLDocument> ClipboardGetXMLDocument(TClipboardFormat iFormat);
// The text parsed as JSON (EJSONParseError when it is none).
Ref<IPersistentStorage> ClipboardGetPersistentStorage(TClipboardFormat iFormat);

// The MIME type that carries a named format on the Qt clipboard.
QString ClipboardFormatMimeType(const QString& iName);

// Installs the backend on the Qt clipboard of the running QGuiApplication (group
// classes_clipboard); the backend lives until the program ends. Main thread.
void InstallQtClipboard();
