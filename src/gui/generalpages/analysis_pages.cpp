/*
 * Builds two settings pages, one for automatic cue points and one for normalization. Each fills
 * its controls from the configuration in its constructor and writes to it only in SaveSettings;
 * without a configuration, saving does nothing. On the normalization page fLevels holds the real
 * values and the edit fields are a view of them: typing and the step buttons both change fLevels,
 * ShowLevel writes the text, and saving reads fLevels rather than the text.
 */
#include "gui/generalpages/analysis_pages.h"

#include "classes/enums/enum_conv.h"
#include "classes/model/instance_data.h"
#include "classes/system/rounding.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "gui/generalpages/updown_edit.h"

#include <QtCore/QLocale>
#include <QtCore/QSignalBlocker>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;
using SendalonTypes::TLevelType;
using SendalonTypes::TNormalizationMethod;

namespace {

const QString kAnalysisPart = u"Sendalon"_s;
const QString kAutoCue = u"AutoCue"_s;
const QString kNormalization = u"Normalization"_s;

// Key is the stem of several names: "CueIn" gives the settings "CueInEnabled" and "CueInThreshold"
// and the check box name "cbCueInEnabled". Changing it would lose the stored settings.
struct TCueSlot {
    const char* Key;
    const char* Caption;
    int DefaultThreshold;
};
// The index of a slot is also its grid row and its place in fEnabled and fThreshold. The fade
// limit sits in the fixed row 3, so a fourth slot would collide with it.
const std::array<TCueSlot, 3> kCueSlots{{
    {"CueIn", "Automatically determine Cue In for new items", -200},
    {"FadeOut", "Automatically determine Fade Out for new items", -20},
    {"CueOut", "Automatically determine Cue Out for new items", -200},
}};

// Step keeps a level between minus and plus this value.
constexpr double kTargetLimit = 10000;

// The setting's name is built from the enum key, so renaming a key would cut the level off from
// its stored value.
QString TargetKey(std::size_t iType)
{
    return TEnum<TLevelType>::ToKey(TLevelType(iType)) + u"TargetLevel"_s;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// AutoCue

void TAutoCueConfigPageForm::DeclareClass(TClassDecl& c)
{
    c.ID("TAutoCueConfigPageForm")
        .Description("Auto Cue")
        .Add<ConfigPathAttribute>(u"Miscellaneous\\Auto Cue"_s)
        .Add<RuntimeConfigPageAttribute>();
}

TAutoCueConfigPageForm::TAutoCueConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                                               TSkinManager* iSkinManager)
    : TBaseConfigPageForm(iParent, iRuntime, iInstance, iSkinManager)
{
    setObjectName(u"AutoCueConfigPage"_s);
    auto* layout = new QVBoxLayout(MainPanel());
    auto* grid = new QGridLayout;
    IConfiguration* config = iInstance ? iInstance->GetConfig() : nullptr;
    for (std::size_t slot = 0; slot < kCueSlots.size(); ++slot) {
        const QString key = QString::fromLatin1(kCueSlots[slot].Key);
        auto* box = new QCheckBox(TranslateText(kCueSlots[slot].Caption), MainPanel());
        box->setObjectName(u"cb"_s + key + u"Enabled"_s);
        auto* threshold = new TUpDownEdit(MainPanel(), key + u"Threshold"_s, -255, 0, 1);
        // Without a configuration, or without a stored value, the box is ticked and the threshold
        // takes the slot's default.
        box->setChecked(config ? config->ReadOnOff(kAnalysisPart, kAutoCue, key + u"Enabled"_s, true) : true);
        threshold->SetPosition(config ? config->ReadInteger(kAnalysisPart, kAutoCue, key + u"Threshold"_s,
                                                            kCueSlots[slot].DefaultThreshold)
                                      : kCueSlots[slot].DefaultThreshold);
        const int row = int(slot);
        grid->addWidget(box, row, 0);
        grid->addWidget(threshold, row, 1);
        grid->addWidget(new QLabel(TranslateText("dB"), MainPanel()), row, 2);
        fEnabled[slot] = box;
        fThreshold[slot] = threshold;
    }
    fLimitFade = new QCheckBox(TranslateText("Limit time between Fade Out and Cue Out"), MainPanel());
    fLimitFade->setObjectName(u"cbLimitFade"_s);
    fMaxFadeLength = new TUpDownEdit(MainPanel(), u"MaxFadeLength"_s, 0, 32767, 1);
    // The limit has no switch of its own: a length above 0 is the ticked box.
    const int length = config ? config->ReadInteger(kAnalysisPart, kAutoCue, u"MaxFadeLength"_s, 0) : 0;
    fMaxFadeLength->SetPosition(length);
    fLimitFade->setChecked(length > 0);
    grid->addWidget(fLimitFade, 3, 0);
    grid->addWidget(fMaxFadeLength, 3, 1);
    grid->addWidget(new QLabel(TranslateText("sec"), MainPanel()), 3, 2);
    // The empty fourth column takes up the spare width, which keeps the controls together at the
    // left.
    grid->setColumnStretch(3, 1);
    layout->addLayout(grid);
    layout->addStretch(1);
}

void TAutoCueConfigPageForm::SaveSettings()
{
    IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr;
    if (!config)
        return;
    for (std::size_t slot = 0; slot < kCueSlots.size(); ++slot) {
        const QString key = QString::fromLatin1(kCueSlots[slot].Key);
        config->WriteOnOff(kAnalysisPart, kAutoCue, key + u"Enabled"_s, fEnabled[slot]->isChecked());
        config->WriteInteger(kAnalysisPart, kAutoCue, key + u"Threshold"_s, fThreshold[slot]->Position());
    }
    // An unticked box is stored as length 0, so the number in the field is not kept: 5 with the
    // box ticked is saved as 5, and 5 without it as 0. A ticked box with length 0 comes back
    // unticked.
    config->WriteInteger(kAnalysisPart, kAutoCue, u"MaxFadeLength"_s,
                         fLimitFade->isChecked() ? fMaxFadeLength->Position() : 0);
}

// ---------------------------------------------------------------------------------------------
// Normalization

void TNormalizationConfigPageForm::DeclareClass(TClassDecl& c)
{
    c.ID("TNormalizationConfigPageForm")
        .Description("Normalization")
        .Add<ConfigPathAttribute>(u"Miscellaneous\\Normalization"_s)
        .Add<RuntimeConfigPageAttribute>();
}

TNormalizationConfigPageForm::TNormalizationConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                                                           TSkinManager* iSkinManager)
    : TBaseConfigPageForm(iParent, iRuntime, iInstance, iSkinManager)
{
    setObjectName(u"NormalizationConfigPage"_s);
    auto* layout = new QVBoxLayout(MainPanel());
    auto* methodRow = new QFormLayout;
    fMethod = new QComboBox(MainPanel());
    fMethod->setObjectName(u"cbMethod"_s);
    // Listed in declaration order, so the entry's index is the method's ordinal.
    fMethod->addItems(TEnumSet<SendalonTypes::TNormalizationMethods>::CaptionsToStringList());
    fMethod->setCurrentIndex(int(ConfiguredNormalizationMethod(iInstance)));
    methodRow->addRow(TranslateText("Method"), fMethod);
    layout->addLayout(methodRow);

    auto* group = new QGroupBox(TranslateText("Target Levels"), MainPanel());
    group->setObjectName(u"gbTargetLevels"_s);
    auto* grid = new QGridLayout(group);
    // One index serves the enum value, fLevels, fEdits, fButtons and the grid row, so they all
    // have to follow the order of TLevelType.
    for (std::size_t type = 0; type < fLevels.size(); ++type) {
        fLevels[type] = ConfiguredTargetLevel(iInstance, TLevelType(type));
        const QString key = TEnum<TLevelType>::ToKey(TLevelType(type));
        auto* label = new QLabel(TEnum<TLevelType>::ToCaption(TLevelType(type)) + u":"_s, group);
        auto* edit = new QLineEdit(group);
        edit->setObjectName(u"ed"_s + key + u"TargetLevel"_s);
        // Wide enough for the longest text Step can produce, "-10000.00", which has nine
        // characters like the sample, plus 12 pixels of room.
        edit->setMaximumWidth(edit->fontMetrics().horizontalAdvance(u"-00000.00"_s) + 12);
        auto* buttons = new TUpDownButtons(group);
        buttons->setObjectName(u"ud"_s + key + u"TargetLevel"_s);
        label->setBuddy(edit);
        grid->addWidget(label, int(type), 0);
        grid->addWidget(edit, int(type), 1);
        grid->addWidget(buttons, int(type), 2);
        fEdits[type] = edit;
        fButtons[type] = buttons;
        // ShowLevel writes through fEdits[type], so the field has to be stored there first.
        ShowLevel(type);
        // The text is parsed as typed but never rewritten meanwhile; text that is no number
        // keeps the value the page had.
        connect(edit, &QLineEdit::textChanged, this, [this, type](const QString& iText) {
            bool ok = false;
            const double value = QLocale().toDouble(iText.trimmed(), &ok);
            if (ok && std::isfinite(value))
                fLevels[type] = value;
        });
        // The index is captured by value, because the loop variable is gone by the time a button
        // is pressed.
        buttons->SetOnStep([this, type](int iStep) { Step(type, iStep); });
    }
    grid->setColumnStretch(3, 1);
    layout->addWidget(group);
    layout->addStretch(1);
}

void TNormalizationConfigPageForm::Step(std::size_t iType, int iStep)
{
    // Halves go to the even neighbour: -23.5 up gives -22, down gives -24.
    fLevels[iType] = std::clamp(RoundHalfToEven(fLevels[iType] + iStep), -kTargetLimit, kTargetLimit);
    ShowLevel(iType);
}

void TNormalizationConfigPageForm::ShowLevel(std::size_t iType)
{
    // No group separators: "-10000.00" reads back as typed under every locale.
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    // Without the blocker setText would trigger the textChanged handler, which would read the
    // rounded text back: a stored -23.456 would become -23.46 merely by being shown.
    const QSignalBlocker block(fEdits[iType]);
    fEdits[iType]->setText(locale.toString(fLevels[iType], 'f', 2));
}

void TNormalizationConfigPageForm::SaveSettings()
{
    IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr;
    if (!config)
        return;
    // A combo box without a selection reports -1, which the clamp turns into the first method.
    const int method = std::clamp(fMethod->currentIndex(), 0, int(SendalonTypes::TNormalizationMethods::Count) - 1);
    config->WriteString(kAnalysisPart, kNormalization, u"Method"_s, TEnum<TNormalizationMethod>::ToKey(TNormalizationMethod(method)));
    // The levels are written as held in fLevels, with any decimals beyond the two on display.
    for (std::size_t type = 0; type < fLevels.size(); ++type)
        config->WriteFloat(kAnalysisPart, kNormalization, TargetKey(type), fLevels[type]);
}
