/*
 * Picks the transfer by the address's scheme: a web address returns while its download still runs,
 * so later errors surface in reads, whereas an FTP address returns or throws only once its
 * transfer has ended.
 */
#include "app/filemanager/file_manager_remote.h"

#include "app/http/cached_http_file_data.h"
#include "app/filemanager/file_manager.h"
#include "app/http/ftp_client.h"
#include "classes/enums/enum_conv.h"

#include <QtCore/QUrl>

#include <memory>

Ref<IFileData> CreateRemoteFileData(IInstanceData* iInstance, const QString& iURL)
{
    const QUrl url(iURL);
    const QString protocol = url.scheme().toLower();
    // With a memory limit of 0, a body of any announced length above 0 goes to a temporary file.
    if (protocol == QLatin1String("http") || protocol == QLatin1String("https"))
        return Create<TCachedHTTPFileData>(iInstance, iURL, 0);
    if (protocol == QLatin1String("ftp")) {
        const QString tempName = GetInstanceTempFilename(iInstance, QStringLiteral(".tmp"));
        // Removed when the download fails, and with the file data once it is no longer used.
        std::unique_ptr<TTempFileStream> stream;
        try {
            // QUrl gives port -1 when the address names none. The path is passed decoded because
            // the FTP client percent-encodes it again: "%20" left as it is would be requested as
            // "%2520".
            FTPDownloadFile(iInstance, url.host(), url.port() < 0 ? QStringLiteral("21") : QString::number(url.port()),
                            url.path(QUrl::FullyDecoded), tempName, url.userName(QUrl::FullyDecoded),
                            url.password(QUrl::FullyDecoded));
            stream = std::make_unique<TTempFileStream>(tempName, QIODevice::ReadOnly);
        } catch (...) {
            QFile::remove(tempName);
            throw;
        }
        Ref<IFileData> result = Create<TStreamFileData>(iInstance, stream.get(), true);
        // Released only after Create has succeeded: until then a throw still frees the stream
        // here, and afterwards the file data owns it.
        stream.release();
        return result;
    }
    throw EFileManagerError(FormatPercentS(TranslateText("Invalid protocol: %s"), {protocol}));
}
