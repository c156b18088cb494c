#pragma once
// Item icons that are pictures rather than SVG: icon data or files of items, album art.
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtGui/QImage>

class IPlaylistItem;

// iImage fitted into an iSize square, centred on transparency.
QImage FitImageToSquare(const QImage& iImage, int iSize);
// Loads an image from bytes; with iSize > 0 a larger image is fitted to an iSize square. False
// when the bytes are no image.
bool LoadImageFromBytes(QImage& oImage, const QByteArray& iBytes, int iSize);
// The bytes as an icon of iSize: fitted to the square, greyed when asked; a null image when the
// bytes are no image.
QImage IconImageFromBytes(const QByteArray& iBytes, int iSize, bool iGrayscale);
// The bytes of an item's own icon: its icon data, else the contents of its icon file (a relative
// name against iIconFolder); empty when it has none or the file cannot be read. Reads a file: not
// on the GUI thread.
QByteArray ReadItemIconBytes(const QString& iIconFolder, IPlaylistItem* iItem);
