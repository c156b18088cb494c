/*
 * Shows the text from DoGetText in a label that fills the content panel, and stores its look in
 * the configuration. Font and alignment go to the label as soon as they are set, whereas colours
 * are only remembered and reach it when ApplySkin runs. The configuration keys share a prefix,
 * which must be the same when reading and writing.
 */
#include "gui/toolwin/text_tool_window.h"

#include "classes/system/exception.h"
#include "gui/skins/skin_manager.h"
#include "gui/skins/skin_palette.h"

#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

QString AlignmentToStr(Qt::Alignment iAlignment)
{
    // Only the horizontal part is stored; StrToAlignment adds vertical centring again when the
    // text is read back.
    if (iAlignment & Qt::AlignLeft)
        return u"Left"_s;
    if (iAlignment & Qt::AlignRight)
        return u"Right"_s;
    return u"Center"_s;
}

bool StrToAlignment(const QString& iText, Qt::Alignment& oAlignment)
{
    if (iText == u"Left"_s)
        oAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    else if (iText == u"Right"_s)
        oAlignment = Qt::AlignRight | Qt::AlignVCenter;
    else if (iText == u"Center"_s)
        oAlignment = Qt::AlignCenter;
    else
        return false;
    return true;
}

TBaseTextToolWindowForm::TBaseTextToolWindowForm(IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseToolWindowForm(iInstance, iSkinManager),
      fBackgroundColor(TColorConfig(u"scWindow"_s)),
      fFontColor(TColorConfig(u"sfWindowTextNormal"_s))
{
    fFont.Name = u"Tahoma"_s;
    fFont.Size = 24;  // 32 pixels at 96 dpi
    auto* layout = new QVBoxLayout(MainPanel());
    layout->setContentsMargins(0, 0, 0, 0);
    fLabel = new QLabel(MainPanel());
    // Makes the label paint its Window colour, the role ApplySkin sets; without it the background
    // colour would not show.
    fLabel->setAutoFillBackground(true);
    fLabel->setAlignment(fAlignment);
    layout->addWidget(fLabel);
    SetTextFont(fFont);
    resize(252, 72);
}

QString TBaseTextToolWindowForm::Text() const { return fLabel->text(); }

void TBaseTextToolWindowForm::UpdateText()
{
    QString text;
    try {
        text = DoGetText();
    } catch (const Exception& e) {
        text = e.Message();
    } catch (const std::exception& e) {
        text = QString::fromUtf8(e.what());
    }
    if (text != fLabel->text())
        fLabel->setText(text);
}

int TBaseTextToolWindowForm::GetPreferredHeight() const
{
    // Points to pixels at 96 dpi: size 24 gives 32, and a border of 2 makes 36. The sign of the
    // size is ignored. SetTextFont uses the same conversion, so change both together.
    return int(std::lround(std::abs(fFont.Size) * 96.0 / 72.0)) + 2 * BorderWidth();
}

void TBaseTextToolWindowForm::SetTextFont(const TFont& iFont)
{
    fFont = iFont;
    // fFont keeps the size in points for the configuration, while the label's font gets its size
    // in pixels below, at least 1 because Qt rejects a pixel size of 0.
    QFont font = MakeFont(fFont.Name, 0, fFont.Style);
    // Pixel size, so the window keeps its height on screens of any resolution setting.
    font.setPixelSize(std::max(1, int(std::lround(std::abs(fFont.Size) * 96.0 / 72.0))));
    fLabel->setFont(font);
}

void TBaseTextToolWindowForm::SetTextAlignment(Qt::Alignment iAlignment)
{
    fAlignment = iAlignment;
    fLabel->setAlignment(iAlignment);
}

Ref<IConfigValues> TBaseTextToolWindowForm::GetConfig() const
{
    Ref<IConfigValues> config = TBaseToolWindowForm::GetConfig();
    config->WriteString(fConfigPrefix + u"FontColor"_s, fFontColor.ToString());
    config->WriteString(fConfigPrefix + u"BackgroundColor"_s, fBackgroundColor.ToString());
    config->WriteFont(fConfigPrefix, fFont, false);
    config->WriteString(fConfigPrefix + u"Alignment"_s, AlignmentToStr(fAlignment));
    return config;
}

void TBaseTextToolWindowForm::SetConfig(IConfigValues* iConfig)
{
    TBaseToolWindowForm::SetConfig(iConfig);
    if (!iConfig)
        return;
    // Only the fields change here; a window already on screen keeps its old colours until the next
    // ApplySkin.
    fFontColor = TColorConfig::NewFromString(iConfig->ReadString(fConfigPrefix + u"FontColor"_s, QString()), fFontColor);
    fBackgroundColor =
        TColorConfig::NewFromString(iConfig->ReadString(fConfigPrefix + u"BackgroundColor"_s, QString()), fBackgroundColor);
    TFont font = fFont;
    iConfig->ReadFont(fConfigPrefix, font);
    SetTextFont(font);
    Qt::Alignment alignment;
    // A text that names no alignment leaves the current one in force.
    if (StrToAlignment(iConfig->ReadString(fConfigPrefix + u"Alignment"_s, QString()), alignment))
        SetTextAlignment(alignment);
}

void TBaseTextToolWindowForm::ApplySkin()
{
    // Starts from the label's own palette so that the other roles survive. The colours are
    // resolved at this moment, which lets one configured colour follow a change of skin.
    QPalette palette = fLabel->palette();
    palette.setColor(QPalette::Window, ToQColor(ResolveColor(SkinManager(), fBackgroundColor)));
    palette.setColor(QPalette::WindowText, ToQColor(ResolveColor(SkinManager(), fFontColor)));
    fLabel->setPalette(palette);
}
