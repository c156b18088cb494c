/*
 * Turns picture bytes, from an item's own data or its icon file, into square icon images.
 * ReadItemIconBytes fetches the bytes, and IconImageFromBytes has LoadImageFromBytes decode them
 * before it greys and fits the picture. Nothing is kept between calls, and empty or undecodable
 * bytes end as a null image.
 */
#include "gui/icons/icon_images.h"

#include "classes/model/update_object.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtGui/QPainter>

QImage FitImageToSquare(const QImage& iImage, int iSize)
{
    // Smaller pictures are enlarged too. A 64 by 32 picture at iSize 16 becomes 16 by 8 and is
    // drawn 4 pixels down.
    const QImage scaled = iImage.scaled(iSize, iSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QImage square(iSize, iSize, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::transparent);
    QPainter painter(&square);
    painter.drawImage((iSize - scaled.width()) / 2, (iSize - scaled.height()) / 2, scaled);
    painter.end();
    return square;
}

bool LoadImageFromBytes(QImage& oImage, const QByteArray& iBytes, int iSize)
{
    QImage image;
    if (iBytes.isEmpty() || !image.loadFromData(iBytes))
        return false;
    if (iSize > 0 && (image.width() > iSize || image.height() > iSize))
        image = FitImageToSquare(image, iSize);
    oImage = image;
    return true;
}

QImage IconImageFromBytes(const QByteArray& iBytes, int iSize, bool iGrayscale)
{
    QImage image;
    // Size 0 keeps the decoded size, so the picture is scaled just once, at the end.
    if (!LoadImageFromBytes(image, iBytes, 0))
        return QImage();
    if (iGrayscale) {
        // Grey with the alpha kept: a transparent icon stays transparent around its shape.
        image = image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const int grey = qGray(line[x]);
                line[x] = qRgba(grey, grey, grey, qAlpha(line[x]));
            }
        }
    }
    return iSize > 0 ? FitImageToSquare(image, iSize) : image;
}

QByteArray ReadItemIconBytes(const QString& iIconFolder, IPlaylistItem* iItem)
{
    if (!iItem)
        return {};
    QByteArray data;
    QString file;
    {
        // The read scope covers only the two getters and ends before the file is opened, so slow
        // disk access does not prolong it.
        TReadScope read(*iItem);
        data = iItem->GetIconData();
        file = iItem->GetIconFilename();
    }
    if (data.isEmpty() && !file.isEmpty()) {
        QFile in(QDir::isAbsolutePath(file) ? file : QDir(iIconFolder).filePath(file));
        if (in.open(QIODevice::ReadOnly))
            data = in.readAll();
    }
    return data;
}
