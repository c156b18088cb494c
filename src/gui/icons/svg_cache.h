#pragma once
// The SVG icon collection: every icon named by its category and name ("timing", "hard";
// "playlist", "expand"). The program carries a built-in set; a site replaces or adds icons with
// SVG files in an images folder, one level of subfolder per category ("images/player/play.svg").
// Icons come in colour or grey, rendered at any size and cached per name and colour mode.
//
// GUI thread only (QSvgRenderer and QImage are used there).
#include "classes/system/exception.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QImage>

#include <memory>

class QPainter;
class QRectF;
class QSvgRenderer;

// "Invalid SVG: <category>\<name>".
SENDALON_EXCEPTION(ESVGError, Exception);

class TSVGCache {
public:
    // The built-in collection.
    TSVGCache();
    ~TSVGCache();

    // Every "*.svg" one subfolder deep below iFolder replaces or adds the icon
    // <subfolder>\<file name> (lower case). Files elsewhere, and files that are no SVG, are
    // skipped. Returns how many were taken.
    int LoadCustomImages(const QString& iFolder);
    // The sorted names ("category\name") of every icon.
    QStringList Names() const;
    bool Contains(const QString& iCategory, const QString& iName) const;
    // The SVG text of an icon; ESVGError when there is none.
    QByteArray Source(const QString& iCategory, const QString& iName) const;
    // The icon drawn into a square of iSize pixels, in grey when asked; the same image object
    // for the same request. ESVGError for an unknown icon.
    const QImage& GetSVG(const QString& iCategory, const QString& iName, bool iGrayScale, int iSize);
    // Draws an icon into iRect; false (nothing drawn) for an unknown icon.
    bool Paint(QPainter& iPainter, const QRectF& iRect, const QString& iCategory, const QString& iName,
               bool iGrayScale);

    // The process's collection, created on first use.
    static TSVGCache& Global();

private:
    static QString Key(const QString& iCategory, const QString& iName);
    QHash<QString, QByteArray> fSources;
    QHash<QString, QImage> fImages;
};
