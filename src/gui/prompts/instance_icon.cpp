/*
 * Renders a short text as a small image and lays it over a window's icon. SetTaskbarInstanceIcon
 * gets the text and configuration from the instance, has InstanceIconImage draw the overlay, and
 * paints both into a new pixmap. The window's first icon is kept in a property on the window
 * itself, so each call composes from that and not from an earlier result.
 */
#include "gui/prompts/instance_icon.h"

#include "app/instance/instance.h"
#include "classes/config/config_values.h"
#include "gui/skins/colour_config.h"
#include "gui/skins/skin_manager.h"
#include "gui/skins/skin_palette.h"
#include "gui/toolbox/gui_tools.h"

#include <QtGui/QFontMetrics>
#include <QtGui/QIcon>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kIconSize = 16;
constexpr TColor kBlack = 0x000000;
constexpr TColor kWhite = 0xFFFFFF;
// The window's icon before the text went over it.
const char* const kPlainIconProperty = "sendalonPlainIcon";

}  // namespace

QImage InstanceIconImage(IConfiguration* iConfig, const QString& iText)
{
    Ref<IConfigValues> section = iConfig ? iConfig->ReadSectionValues(u"gui"_s, u"Instance"_s) : Ref<IConfigValues>();
    const TColor background = section ? section->ReadColor(u"IconTransparentColor"_s, kWhite) : kWhite;

    TFontConfig config;
    config.Name = u"Arial"_s;
    config.Size = 11;
    config.Style = TFontStyles {fsBold};
    config.Color = TColorConfig(kBlack);
    // The size drops from 11 until the text fits in 16 pixels; a text still too wide at 6 ends at
    // 5. This runs before the configured font is loaded, so a size given there is not shrunk to
    // fit.
    while (config.Size >= 6
           && QFontMetrics(MakeFont(config.Name, config.Size, config.Style)).horizontalAdvance(iText) > kIconSize)
        --config.Size;
    config.Load(section.get(), u"Icon"_s);
    QFont font;
    const TColor colour = AssignFontConfig(nullptr, font, config);
    // Plain pixels: an edge blended with the background would keep a fringe of it once the
    // background goes.
    font.setStyleStrategy(QFont::NoAntialias);

    QImage image(kIconSize, kIconSize, QImage::Format_ARGB32);
    const QColor back = ToQColor(background);
    image.fill(back);
    {
        // The painter lives only in this block, so drawing has ended before the pixels are read
        // and changed below.
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(ToQColor(colour));
        DrawTextInRect(painter, image.rect(), iText);
    }
    // The match is exact and covers the whole image, letters included, so the text colour has to
    // differ from the background to remain visible.
    const QRgb transparent = back.rgb();
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (line[x] == transparent)
                line[x] = qRgba(0, 0, 0, 0);
    }
    return image;
}

void SetTaskbarInstanceIcon(TInstanceData* iInstance, QWidget* iWindow)
{
    if (!iInstance || !iWindow)
        return;
    const QString text = iInstance->GetIconText();
    if (text.isEmpty())
        return;
    QVariant kept = iWindow->property(kPlainIconProperty);
    // Invalid only on the first call: even an empty icon is stored as a valid value. Code that
    // later gives the window another plain icon must update this property too, or the next call
    // brings back the kept one.
    if (!kept.isValid()) {
        kept = QVariant::fromValue(iWindow->windowIcon());
        iWindow->setProperty(kPlainIconProperty, kept);
    }
    const QIcon plain = kept.value<QIcon>();
    const QImage overlay = InstanceIconImage(iInstance->GetConfig(), text);
    // The window's icon at twice the text's size, the text over its lower right quarter.
    QPixmap icon(2 * kIconSize, 2 * kIconSize);
    icon.fill(Qt::transparent);
    {
        QPainter painter(&icon);
        if (!plain.isNull())
            plain.paint(&painter, icon.rect());
        painter.drawImage(kIconSize, kIconSize, overlay);
    }
    iWindow->setWindowIcon(QIcon(icon));
}
