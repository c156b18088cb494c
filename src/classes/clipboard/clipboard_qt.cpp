// The clipboard backend on Qt Gui. Named formats become MIME types (ClipboardFormatMimeType),
// the standard text format is the plain text of the clipboard. Between ClipboardOpen and
// ClipboardClose the data set is collected and handed to the clipboard as one QMimeData at the
// close, so other programs see the three forms of a copy appear together.
#include "classes/persist/clipboard.h"

#include <QtCore/QHash>
#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

#include <algorithm>
#include <memory>
#include <mutex>

namespace {

const QString kPlainText = QStringLiteral("text/plain");

// Collects writes in fPending between Open and Close, with one mutex guarding the format maps and
// the pending set. Reads go to the live clipboard instead, so they do not see text or files set
// since Open until Close has handed them over.
class TQtClipboardBackend final : public IClipboardBackend {
public:
    TClipboardFormat RegisterFormat(const QString& iName) override
    {
        std::lock_guard lock(fMutex);
        auto found = fFormats.constFind(iName);
        if (found != fFormats.constEnd())
            return *found;
        // Named formats take the upper half of the 16-bit range, as registered formats do.
        if (fNextFormat == 0)
            return 0;
        // Numbers start at 0xC000. Once the counter has wrapped to 0, new names are refused with
        // 0, but names registered earlier still get their number.
        const TClipboardFormat format = fNextFormat++;
        fFormats.insert(iName, format);
        fMimeTypes.insert(format, ClipboardFormatMimeType(iName));
        return format;
    }

    bool Open() override
    {
        std::lock_guard lock(fMutex);
        // Fails while an earlier Open has not been closed, and without a QGuiApplication, which
        // QClipboard needs.
        if (fOpen || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            return false;
        fOpen = true;
        // Null means that nothing has been written yet, which differs from the empty set that
        // Empty makes.
        fPending.reset();
        return true;
    }

    void Empty() override
    {
        std::lock_guard lock(fMutex);
        RequireOpen();
        // An empty object and not null: later writes then do not start from a copy of the old
        // contents, and a Close straight after this clears the clipboard.
        fPending = std::make_unique<QMimeData>();
    }

    void Close() override
    {
        std::unique_ptr<QMimeData> pending;
        {
            std::lock_guard lock(fMutex);
            if (!fOpen)
                return;
            fOpen = false;
            // Moved out so that the clipboard is called after the lock is released. Setting the
            // data can emit change signals at once, and a slot that reads a format would need this
            // same mutex.
            pending = std::move(fPending);
        }
        // Without any write or Empty the clipboard stays untouched. QClipboard takes ownership of
        // the object, hence the release.
        if (pending)
            QGuiApplication::clipboard()->setMimeData(pending.release());
    }

    void SetText(TClipboardFormat iFormat, const QString& iText) override
    {
        std::lock_guard lock(fMutex);
        RequireOpen();
        // Looked up first, so an unknown format throws before the pending set is changed.
        const QString mimeType = MimeTypeOf(iFormat);
        if (!fPending)
            fPending = CopyOfClipboard();
        if (iFormat == CF_UNICODETEXT) {
            fPending->setText(iText);
            return;
        }
        // UTF-16 followed by two zero characters, as a text block of the clipboard holds it.
        QByteArray block(reinterpret_cast<const char*>(iText.utf16()), iText.size() * qsizetype(sizeof(char16_t)));
        // A text of two UTF-16 units takes 4 bytes and becomes a block of 8.
        block.append(4, '\0');
        fPending->setData(mimeType, block);
    }

    bool HasFormat(TClipboardFormat iFormat) override
    {
        QString mimeType;
        {
            std::lock_guard lock(fMutex);
            // An unregistered format gives an empty string here, so the answer is false, where
            // MimeTypeOf would throw.
            mimeType = fMimeTypes.value(iFormat);
        }
        const QMimeData* data = Current();
        if (!data)
            return false;
        // The standard text format has no entry in the map, so it must be handled before the MIME
        // type is tested.
        if (iFormat == CF_UNICODETEXT)
            return data->hasText();
        return !mimeType.isEmpty() && data->hasFormat(mimeType);
    }

    QString GetText(TClipboardFormat iFormat) override
    {
        QString mimeType;
        {
            std::lock_guard lock(fMutex);
            mimeType = fMimeTypes.value(iFormat);
        }
        const QMimeData* data = Current();
        if (data && iFormat == CF_UNICODETEXT && data->hasText())
            return data->text();
        // Also reached for the standard text format when the clipboard has no text, since its MIME
        // type is empty here.
        if (!data || mimeType.isEmpty() || !data->hasFormat(mimeType))
            throw EClipboardAccessError(QStringLiteral("Cannot read clipboard data: %1").arg(0));
        const QByteArray block = data->data(mimeType);
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(block.constData()),
                                  block.size() / qsizetype(sizeof(char16_t)));
    }

    void SetFiles(const QStringList& iFiles) override
    {
        std::lock_guard lock(fMutex);
        RequireOpen();
        if (!fPending)
            fPending = CopyOfClipboard();
        QList<QUrl> urls;
        urls.reserve(iFiles.size());
        for (const QString& file : iFiles)
            urls.append(QUrl::fromLocalFile(file));
        // Replaces URLs set or copied earlier but keeps the other forms in the set.
        fPending->setUrls(urls);
    }

    bool HasFiles() override
    {
        const QMimeData* data = Current();
        if (!data || !data->hasUrls())
            return false;
        const QList<QUrl> urls = data->urls();
        // Web links do not count, which matches the filter in GetFiles.
        return std::any_of(urls.begin(), urls.end(), [](const QUrl& iUrl) { return iUrl.isLocalFile(); });
    }

    QStringList GetFiles() override
    {
        QStringList files;
        if (const QMimeData* data = Current())
            for (const QUrl& url : data->urls())
                if (url.isLocalFile())
                    files.append(url.toLocalFile());
        // No local files is an error and not an empty list, so callers can ask HasFiles first.
        if (files.isEmpty())
            throw EClipboardAccessError(QStringLiteral("Cannot read clipboard data: %1").arg(0));
        return files;
    }

private:
    // Reads fOpen without locking, so the caller must hold fMutex.
    void RequireOpen() const
    {
        if (!fOpen)
            throw EClipboardAccessError(QStringLiteral("The clipboard is not open"));
    }
    QString MimeTypeOf(TClipboardFormat iFormat) const
    {
        if (iFormat == CF_UNICODETEXT)
            return kPlainText;
        auto found = fMimeTypes.constFind(iFormat);
        if (found == fMimeTypes.constEnd())
            throw EClipboardAccessError(QStringLiteral("Unknown clipboard format: %1").arg(iFormat));
        return *found;
    }
    // The clipboard owns the returned object and may replace it when its contents change, so use
    // it at once and do not keep the pointer.
    static const QMimeData* Current()
    {
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            return nullptr;
        return QGuiApplication::clipboard()->mimeData();
    }
    // Writing without emptying first adds to what the clipboard holds.
    static std::unique_ptr<QMimeData> CopyOfClipboard()
    {
        // A separate object is needed because the current one belongs to the clipboard; its
        // formats are copied over as raw bytes.
        auto copy = std::make_unique<QMimeData>();
        if (const QMimeData* current = Current())
            for (const QString& format : current->formats())
                copy->setData(format, current->data(format));
        return copy;
    }

    std::mutex fMutex;
    QHash<QString, TClipboardFormat> fFormats;
    QHash<TClipboardFormat, QString> fMimeTypes;
    TClipboardFormat fNextFormat = 0xC000;
    bool fOpen = false;
    std::unique_ptr<QMimeData> fPending;
};

}  // namespace

void InstallQtClipboard()
{
    // Lives to the end of the program: serialisable classes keep the format IDs it gave them.
    static TQtClipboardBackend* backend = new TQtClipboardBackend();
    // A repeated call installs the same object again, so numbers already given out stay valid.
    SetClipboardBackend(backend);
}
