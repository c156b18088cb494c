#pragma once
// The pages that set how new audio items are analysed: "Miscellaneous\Auto Cue" (the level
// thresholds of the automatic cue-point search, part "Sendalon" [AutoCue]) and
// "Miscellaneous\Normalization" (the method and the target level of each level type, part
// "Sendalon" [Normalization]). Neither changes a running object: the analysis reads the keys
// when it makes its engine or normalises an item, so new values count from the next analysis
// after saving. GUI thread only.
#include "classes/enums/enum_types.h"
#include "gui/config/page_base.h"

#include <array>

class QCheckBox;
class QComboBox;
class QLineEdit;
class TUpDownButtons;
class TUpDownEdit;

class TAutoCueConfigPageForm : public TBaseConfigPageForm {
    SENDALON_CLASS(TAutoCueConfigPageForm, TBaseConfigPageForm)
public:
    static void DeclareClass(TClassDecl& c);
    TAutoCueConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                           TSkinManager* iSkinManager = nullptr);

    void SaveSettings() override;

    // Cue In, Fade Out, Cue Out.
    QCheckBox* Enabled(int iSlot) const { return fEnabled[std::size_t(iSlot)]; }
    TUpDownEdit* Threshold(int iSlot) const { return fThreshold[std::size_t(iSlot)]; }
    QCheckBox* LimitFade() const { return fLimitFade; }
    TUpDownEdit* MaxFadeLength() const { return fMaxFadeLength; }

private:
    std::array<QCheckBox*, 3> fEnabled{};
    std::array<TUpDownEdit*, 3> fThreshold{};
    QCheckBox* fLimitFade;
    TUpDownEdit* fMaxFadeLength;
};

class TNormalizationConfigPageForm : public TBaseConfigPageForm {
    SENDALON_CLASS(TNormalizationConfigPageForm, TBaseConfigPageForm)
public:
    static void DeclareClass(TClassDecl& c);
    TNormalizationConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                                 TSkinManager* iSkinManager = nullptr);

    void SaveSettings() override;

    QComboBox* Method() const { return fMethod; }
    QLineEdit* TargetEdit(SendalonTypes::TLevelType iType) const { return fEdits[std::size_t(iType)]; }
    TUpDownButtons* TargetButtons(SendalonTypes::TLevelType iType) const { return fButtons[std::size_t(iType)]; }
    // The value that is saved, apart from the edit's text.
    double TargetLevel(SendalonTypes::TLevelType iType) const { return fLevels[std::size_t(iType)]; }

private:
    void Step(std::size_t iType, int iStep);
    void ShowLevel(std::size_t iType);

    QComboBox* fMethod;
    std::array<QLineEdit*, 3> fEdits{};
    std::array<TUpDownButtons*, 3> fButtons{};
    std::array<double, 3> fLevels{};
};
