#pragma once
// The instance's icon text on its windows' icons, so that an operator running several studios
// on one desktop tells their windows apart in the task bar: the text ("-icontext", or "IconText"
// of the main configuration's [Instance]) is drawn into a 16 x 16 image that goes over the lower
// right corner of the window's icon. GUI thread.
#include <QtCore/QString>
#include <QtGui/QImage>

class IConfiguration;
class QWidget;
class TInstanceData;

// The text centred in a 16 x 16 image whose background, "IconTransparentColor" of part "gui",
// section "Instance" (default white), is left transparent. The font is bold black Arial of 11
// points, a point smaller while the text is wider than the image and the size at least 6; then
// the "Icon" font of that section ("IconFontName", "IconFontSize", "IconFontStyle",
// "IconFontColor"), as far as it is given, takes the place of each part.
QImage InstanceIconImage(IConfiguration* iConfig, const QString& iText);

// Puts the instance's icon text over the window's icon (the application's when the window has
// none of its own); again on every call, without piling one text on another. Nothing without an
// icon text.
void SetTaskbarInstanceIcon(TInstanceData* iInstance, QWidget* iWindow);
