#pragma once
// The screen objects that show one line of text in a large font (clocks, countdowns, texts):
// the text on the content panel with a skin-aware background and font colour, a font and an
// alignment, stored in the screen-object section under an optional key prefix. A failure while
// producing the text shows its message in place of the text. GUI thread.
#include "classes/texts/font_text.h"
#include "gui/skins/colour_config.h"
#include "gui/toolwin/tool_window.h"

class QLabel;

// "Left", "Right", "Center"; StrToAlignment matches exactly and gives false for any other text.
QString AlignmentToStr(Qt::Alignment iAlignment);
bool StrToAlignment(const QString& iText, Qt::Alignment& oAlignment);

class TBaseTextToolWindowForm : public TBaseToolWindowForm {
public:
    TBaseTextToolWindowForm(IInstanceData* iInstance, TSkinManager* iSkinManager);

    // The text the window shows now.
    QString Text() const;
    // Asks DoGetText and shows its result, or the message of the error it raised.
    virtual void UpdateText();

    // The font height in pixels plus the top and bottom border.
    int GetPreferredHeight() const override;
    Ref<IConfigValues> GetConfig() const override;
    void SetConfig(IConfigValues* iConfig) override;

    TColorConfig BackgroundColor() const { return fBackgroundColor; }
    TColorConfig FontColor() const { return fFontColor; }
    void SetBackgroundColor(const TColorConfig& iColor) { fBackgroundColor = iColor; }
    void SetFontColor(const TColorConfig& iColor) { fFontColor = iColor; }
    TFont TextFont() const { return fFont; }
    void SetTextFont(const TFont& iFont);
    Qt::Alignment TextAlignment() const { return fAlignment; }
    void SetTextAlignment(Qt::Alignment iAlignment);

protected:
    virtual QString DoGetText() { return {}; }
    // The colours reach the screen here only: at the first show and at every skin change.
    void ApplySkin() override;
    QString fConfigPrefix;

private:
    QLabel* fLabel;
    TColorConfig fBackgroundColor;
    TColorConfig fFontColor;
    TFont fFont;
    Qt::Alignment fAlignment = Qt::AlignCenter;
};
