/*
 * Holds one skin in memory and answers colours, fonts and sections from it. ReloadLocked parses
 * the INI file into fSections, then derives the palette and the custom colours from those sections
 * for the mode in force, which is why a mode change reloads too. Readers take fMutex and work
 * through the Locked helpers, which expect it to be held and must not call the public readers.
 * Changes are announced only after fMutex is released. Two global pointers name the manager that
 * answers colour references and the one whose mode drives the application palette.
 */
#include "gui/skins/skin_manager.h"

#include "app/ini/ini_file.h"
#include "classes/config/config_values.h"
#include "classes/config/predefined_colors.h"
#include "classes/enums/enum_conv.h"
#include "classes/system/debug_output.h"
#include "classes/system/random.h"
#include "gui/skins/skin_palette.h"

#include <QtGui/QFont>
#include <QtGui/QFontMetrics>
#include <QtCore/QMetaObject>
#include <QtCore/QThread>
#include <QtGui/QGuiApplication>

#include <atomic>

using namespace Qt::Literals::StringLiterals;

namespace {

// A system colour of the look, kept as a reference so it follows the mode when resolved.
struct TDefault {
    bool LightIsSystem;
    unsigned Light;  // RGB hex or a TSystemColor ordinal
    unsigned Dark;  // RGB hex
};

// Only the ordinal is stored here. DefaultSkinColor casts it back and makes the reference, so a
// light default still names its system colour instead of a finished RGB value.
constexpr TDefault Sys(TSystemColor iColor, unsigned iDark) { return {true, unsigned(iColor), iDark}; }
constexpr TDefault Fix(unsigned iLight, unsigned iDark) { return {false, iLight, iDark}; }

// In the order of TSkinColor.
const TDefault kDefaults[] = {
    Sys(syscolBtnFace, 0x37474F),
    Sys(syscolBtnText, 0xFFFFFF),
    Fix(0xA6CAF0, 0x2A353B),
    Sys(syscolBtnText, 0xFFFFFF),
    Sys(syscolBtnFace, 0x37474F),
    Sys(syscolBtnText, 0xFFFFFF),
    Fix(0xA6CAF0, 0x2A353B),
    Sys(syscolBtnText, 0xFFFFFF),
    Fix(0xC0C0C0, 0x263238),
    Fix(0x000000, 0x808080),
    // Waveform
    Fix(0xBDC3C7, 0x18232E),
    Fix(0x808080, 0x808080),
    Fix(0x18232E, 0x18232E),
    Fix(0x27AE60, 0x27AE60),
    Fix(0x2ECC71, 0x2ECC71),
    Fix(0x2C3E50, 0x2C3E50),
    Fix(0x34495E, 0x34495E),
    Fix(0xFFFFFF, 0xFFFFFF),
    Fix(0xC0C0C0, 0xC0C0C0),
    Fix(0x808080, 0x808080),
    Fix(0xC0C0C0, 0xC0C0C0),
    Fix(0xFFFFFF, 0xFFFFFF),
    Fix(0xFFFFFF, 0xFFFFFF),
    Fix(0x000000, 0x000000),
    Fix(0x000000, 0x000000),
    Sys(syscolBtnFace, 0x2A353B),
    Fix(0xFFFFFF, 0xFFFFFF),
    Fix(0xFFFFFF, 0xFFFFFF),
    Fix(0x000000, 0x000000),
    // Peak meter
    Fix(0xBDC3C7, 0x18232E),
    Fix(0x2C3E50, 0x18232E),
    Fix(0x808080, 0x808080),
    Fix(0x2ECC71, 0x2ECC71),
    Fix(0xF1C40F, 0xF1C40F),
    Fix(0xE74C3C, 0xE74C3C),
    Fix(0xFF0000, 0xFF0000),
    // Progress bar
    Sys(syscolBtnFace, 0x2A353B),
    Fix(0x000000, 0x263238),
    Fix(0x808080, 0x808080),
    Fix(0x95A5A6, 0x18232E),
    Fix(0x2ECC71, 0x2ECC71),
    Fix(0x27AE60, 0x27AE60),
    Fix(0xE74C3C, 0xE74C3C),
    Fix(0xFF6600, 0xFF6600),
    Fix(0xFFFF00, 0xFFFF00),
    Fix(0x808080, 0x808080),
    // Cartwall
    Fix(0xE74C3C, 0xE74C3C),
    Fix(0xC0C0C0, 0x2A353B),
    Fix(0xF1C40F, 0xF1C40F),
    Sys(syscolBtnFace, 0x37474F),
    Fix(0xC0392B, 0xC0392B),
    Sys(syscolBtnFace, 0x37474F),
    Sys(syscolInactiveCaption, 0x2C3E50),
    // Templates and playlist selection
    Fix(0x2ECC71, 0x27AE60),
    Fix(0x9B59B6, 0x8E44AD),
    Fix(0xF1C40F, 0xF39C12),
    Fix(0x3498DB, 0x2980B9),
    Fix(0x1ABC9C, 0x16A085),
    Fix(0x2ECC71, 0x27AE60),
    Fix(0xE74C3C, 0xC0392B),
};
// A row is found by the ordinal of its TSkinColor alone, so a new colour needs its row at the same
// position and this count raised. Two swapped rows would still compile.
static_assert(std::size(kDefaults) == 60);

// 0xA6CAF0 splits into red 0xA6, green 0xCA and blue 0xF0. TColor keeps red in its lowest byte, so
// the hex number cannot be used as a TColor directly.
TColor HexToColor(unsigned iHex)
{
    return RGBToColor(std::uint8_t(iHex >> 16), std::uint8_t(iHex >> 8), std::uint8_t(iHex));
}

// The manager whose mode answers colour references. It can differ from the look manager below;
// null means light mode.
std::atomic<TSkinManager*> gResolvingManager {nullptr};
// The manager whose mode is the application's palette; only ever cleared on the GUI thread, where
// the queued palette switches run, so one of them never meets a manager being destroyed.
std::atomic<TSkinManager*> gLookManager {nullptr};

// The application palette follows the look manager's mode as it is when the GUI thread gets to
// it, so switches queued from other threads never leave an older mode behind.
void FollowLookOnGuiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!qobject_cast<QGuiApplication*>(app))
        return;
    // Captures nothing and reads the pointer when it runs, so a call still queued when the manager
    // is destroyed finds null and does nothing.
    const auto apply = [] {
        if (TSkinManager* manager = gLookManager.load())
            ApplyLookToApplication(manager->GetMode());
    };
    if (QThread::currentThread() == app->thread())
        apply();
    else
        QMetaObject::invokeMethod(app, apply, Qt::QueuedConnection);
}

// Passed to the palette code as a plain function pointer, hence the global it reads. GetMode takes
// fMutex, so code holding that mutex must not resolve a reference through here.
TSkinMode ResolvingMode()
{
    TSkinManager* manager = gResolvingManager.load();
    return manager ? manager->GetMode() : smLight;
}

// "Color2" before "Color10": runs of digits compare as numbers, the rest without regard to case.
bool NaturalLess(const QString& iA, const QString& iB)
{
    int i = 0;
    int j = 0;
    while (i < iA.size() && j < iB.size()) {
        // For "Color2" and "Color10" the five letters match, then the runs "2" and "10" have
        // lengths 1 and 2, so "Color2" is less. A digit against a non-digit is compared as a
        // character below.
        if (iA[i].isDigit() && iB[j].isDigit()) {
            int endA = i;
            int endB = j;
            while (endA < iA.size() && iA[endA].isDigit())
                ++endA;
            while (endB < iB.size() && iB[endB].isDigit())
                ++endB;
            // Leading zeros aside, the longer run is the larger number.
            QStringView a = QStringView(iA).mid(i, endA - i);
            QStringView b = QStringView(iB).mid(j, endB - j);
            // One digit is kept, so "00" becomes "0" and not an empty run.
            while (a.size() > 1 && a.front() == u'0')
                a = a.mid(1);
            while (b.size() > 1 && b.front() == u'0')
                b = b.mid(1);
            if (a.size() != b.size())
                return a.size() < b.size();
            // For runs of equal length the order of the text is the order of the numbers, and no
            // conversion can overflow however long the run is.
            if (const int c = a.compare(b); c != 0)
                return c < 0;
            i = endA;
            j = endB;
            continue;
        }
        const QChar ca = iA[i].toCaseFolded();
        const QChar cb = iB[j].toCaseFolded();
        if (ca != cb)
            return ca < cb;
        ++i;
        ++j;
    }
    // Compares what is left, not the whole lengths, since leading zeros can make the consumed
    // parts differ: "A02" and "A2x" have three characters each, but 0 and 1 remain, so "A02" is
    // less. "A02" and "A2" count as equal.
    return iA.size() - i < iB.size() - j;
}

}  // namespace

TColor DefaultSkinColor(TSkinColor iColor, TSkinMode iMode)
{
    const TDefault& entry = kDefaults[int(iColor)];
    if (iMode == smDark)
        return HexToColor(entry.Dark);
    return entry.LightIsSystem ? SystemColorReference(TSystemColor(entry.Light)) : HexToColor(entry.Light);
}

namespace {
TObjectID NewSenderID()
{
    for (;;) {
        // Two draws fill the upper and lower 32 bits: 1 and 5 give 4294967296 + 5 = 4294967301.
        // The limit on the upper draw keeps the sum below 2^63, and zero is drawn again.
        const TObjectID id = (RandomInRange(0, 2147483646) << 32) + RandomInRange(0, 2147483646);
        if (id != 0)
            return id;
    }
}
}  // namespace

// Loads without notifying, as no listener can be registered yet. The lock is taken because
// ReloadLocked expects it.
TSkinManager::TSkinManager(const QString& iFilename) : fFilename(iFilename), fObjectID(NewSenderID())
{
    std::lock_guard lock(fMutex);
    ReloadLocked();
}

TSkinManager::~TSkinManager()
{
    // Clears a global only if it still points here, so destroying a replaced manager leaves its
    // successor installed. A failed exchange overwrites self with the value found, so self is set
    // again before the second one.
    TSkinManager* self = this;
    gResolvingManager.compare_exchange_strong(self, nullptr);
    self = this;
    gLookManager.compare_exchange_strong(self, nullptr);
}

void TSkinManager::InstallAsColorResolver()
{
    // Stored before the resolver is installed, so the first reference resolved through it already
    // finds this manager.
    gResolvingManager.store(this);
    InstallLookColorResolver(&ResolvingMode);
}

void TSkinManager::InstallAsApplicationLook()
{
    InstallAsColorResolver();
    // FollowLookOnGuiThread reads this pointer, so it has to be set first.
    gLookManager.store(this);
    FollowLookOnGuiThread();
}

void TSkinManager::Reload()
{
    {
        // The lock ends before the listeners run: they ask this manager for colours again, and
        // fMutex is not recursive.
        std::lock_guard lock(fMutex);
        ReloadLocked();
    }
    NotifyListeners();
}

// Needs fMutex held. The steps build on each other: sections first, then the default palette, then
// the skin's overrides and custom colours, which are read through SectionLocked. The old sections
// are cleared before the file is read, so a failed load is reported but does not keep the previous
// skin.
void TSkinManager::ReloadLocked()
{
    fSections.clear();
    TMemIniFile file;
    QString error;
    if (!file.LoadFromFile(fFilename, error))
        DebugOutput(u"Skin: cannot read %1: %2"_s.arg(fFilename, error));
    for (const QString& section : file.Sections()) {
        QList<QPair<QString, QString>> lines;
        for (const TMemIniFile::TLine& line : file.SectionEntries(section))
            if (line.HasValue)
                lines.append({line.Key, DecodeIniValue(line.Value)});
        fSections.insert(section.toLower(), lines);
    }

    fSkinColors.assign(std::size(kDefaults), {});
    // Both modes get their defaults on each reload, so an override dropped from the file does not
    // linger.
    for (int i = 0; i < int(std::size(kDefaults)); ++i)
        fSkinColors[i] = {DefaultSkinColor(TSkinColor(i), smLight), DefaultSkinColor(TSkinColor(i), smDark)};
    const Ref<IConfigValues> colours = SectionLocked({u"Colors"_s});
    for (int i = 0; i < int(std::size(kDefaults)); ++i) {
        const QString key = TEnum<TSkinColor>::ToKey(TSkinColor(i));
        // Overrides only the column of the mode in force, with the default just stored as the
        // fallback. The other column stays at its default until SetMode reloads for that mode.
        fSkinColors[i][fMode] = colours->ReadColor(key, fSkinColors[i][fMode]);
    }

    fCustomColors.clear();
    const Ref<IConfigValues> custom = SectionLocked({u"CustomColors"_s});
    for (int i = 0; i < custom->GetCount(); ++i) {
        const QString name = custom->GetName(i);
        if (name.isEmpty())
            continue;
        TColorConfig colour;
        // A custom colour naming another custom colour would need an order of resolution;
        // such lines are dropped.
        if (colour.FromString(custom->GetValueFromIndex(i)) && colour.Mode != cmUnknown)
            fCustomColors[name] = colour;
    }
}

void TSkinManager::NotifyListeners()
{
    // Listeners are copied and called without fListenerMutex, so one may add or remove listeners
    // from inside its call. A listener removed while a round is running can therefore still be
    // called in that round.
    std::vector<std::function<void()>> listeners;
    {
        std::lock_guard lock(fListenerMutex);
        for (const auto& [id, listener] : fListeners)
            listeners.push_back(listener);
    }
    for (const auto& listener : listeners) {
        try {
            listener();
        } catch (const std::exception& e) {
            DebugOutput(u"Skin: a change listener failed: %1"_s.arg(QString::fromUtf8(e.what())));
        }
    }
    // Loaded once, so the post and the broadcast use the same dispatcher even if another is set
    // meanwhile.
    if (IMessageDispatcher* dispatcher = fDispatcher.load()) {
        const TMessageRec message(fObjectID, MSG_SKIN_CHANGE);
        fObservers.Post(*dispatcher, message);
        dispatcher->BroadcastMessage(message);
    }
}

void TSkinManager::SetMessageDispatcher(IMessageDispatcher* iDispatcher) { fDispatcher.store(iDispatcher); }

void TSkinManager::AddObserver(TMessageHandle iHandle) { fObservers.Add(iHandle); }

void TSkinManager::RemoveObserver(TMessageHandle iHandle) { fObservers.Remove(iHandle); }

QString TSkinManager::GetFilename() const { return fFilename; }

TSkinMode TSkinManager::GetMode() const
{
    std::lock_guard lock(fMutex);
    return fMode;
}

void TSkinManager::SetMode(TSkinMode iMode)
{
    {
        std::lock_guard lock(fMutex);
        // Returning here also skips the notification, so a repeated "DARKMODE ON" costs no
        // repaint.
        if (fMode == iMode)
            return;
        fMode = iMode;
        ReloadLocked();
    }
    // A manager that does not drive the application palette, or a program without a GUI
    // application, has no palette to switch first, so the listeners are told at once on the
    // calling thread.
    if (gLookManager.load() != this || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        NotifyListeners();
        return;
    }
    // The application's palette changes first and the forms hear of the change after it, on the
    // GUI thread: a form that takes its colours from the palette then takes the new mode's.
    TSkinManager* self = this;
    // The pointer is compared before self is used, because a queued call may run after this
    // manager was destroyed or replaced. The mode is read again here: with dark and then light
    // queued, both calls apply light.
    const auto switchAndTell = [self] {
        if (gLookManager.load() != self)
            return;
        ApplyLookToApplication(self->GetMode());
        self->NotifyListeners();
    };
    QCoreApplication* app = QCoreApplication::instance();
    if (QThread::currentThread() == app->thread())
        switchAndTell();
    else
        QMetaObject::invokeMethod(app, switchAndTell, Qt::QueuedConnection);
}

// Needs fMutex held. For {"A", "B"} in dark mode the merge order is A, A.Dark, B, B.Dark. Unknown
// sections are skipped, so the result may be empty but is still a list of its own.
Ref<IConfigValues> TSkinManager::SectionLocked(const QStringList& iSections) const
{
    Ref<TConfigStringList> result = MakeRef<TConfigStringList>();
    const QString modeKey = TEnum<TSkinMode>::ToKey(fMode);
    const auto merge = [&](const QString& iName) {
        const auto found = fSections.constFind(iName.toLower());
        if (found == fSections.constEnd())
            return;
        for (const auto& [key, value] : *found) {
            // The earlier entry is removed before the new one is added, so each later value wins
            // and moves to the end of the list.
            const int existing = result->IndexOfName(key);
            if (existing >= 0)
                result->Delete(existing);
            result->AddValueOrEmpty(key, value);
        }
    };
    for (const QString& section : iSections) {
        merge(section);
        merge(section + u'.' + modeKey);
    }
    return result;
}

Ref<IConfigValues> TSkinManager::GetSectionValues(const QString& iSection) const
{
    std::lock_guard lock(fMutex);
    return SectionLocked({iSection});
}

Ref<IConfigValues> TSkinManager::GetSectionValuesEx(const QStringList& iSections) const
{
    std::lock_guard lock(fMutex);
    return SectionLocked(iSections);
}

// Needs fMutex held. References are resolved with iMode directly, since the installed resolver
// would ask GetMode and lock fMutex a second time.
TColor TSkinManager::EffectiveLocked(const TColorConfig& iColor, TSkinMode iMode) const
{
    TColor colour = clNone;
    switch (iColor.Mode) {
    case cmFixed:
        colour = iColor.FixedColor;
        break;
    case cmFixedPair:
        colour = iColor.FixedColorPair[iMode];
        break;
    case cmPredefinedColor:
        colour = PredefinedColorToColor(iColor.PredefinedColor);
        break;
    case cmSkinColor:
        colour = fSkinColors[int(iColor.SkinColor)][iMode];
        break;
    case cmStyleColor:
        colour = LookStyleColor(iColor.StyleColor.Index, iMode);
        break;
    case cmStyleFont:
        colour = LookStyleFontColor(iColor.StyleFont.Index, iMode);
        break;
    case cmSystemColor:
        colour = LookSystemColor(iColor.SystemColor, iMode);
        break;
    case cmUnknown: {
        const auto found = fCustomColors.find(iColor.UnknownValue);
        // A name the skin does not define gives black. The match is exact, case included, unlike
        // that of section names.
        if (found == fCustomColors.end())
            return RGBToColor(0, 0, 0);
        // Goes one level deep at most, because ReloadLocked keeps no custom colour that is itself
        // cmUnknown.
        return EffectiveLocked(found->second, iMode);
    }
    }
    // A system-colour reference follows the mode asked for, not the one in force.
    if (colour < 0)
        colour = ResolveSystemColorReference(colour, iMode);
    return colour;
}

TColor TSkinManager::GetEffectiveColorForMode(const TColorConfig& iColor, TSkinMode iMode) const
{
    std::lock_guard lock(fMutex);
    return EffectiveLocked(iColor, iMode);
}

TColor TSkinManager::GetEffectiveColor(const TColorConfig& iColor) const
{
    std::lock_guard lock(fMutex);
    return EffectiveLocked(iColor, fMode);
}

TColorPair TSkinManager::GetEffectiveColors(const TColorConfig& iColor) const
{
    std::lock_guard lock(fMutex);
    // Both values are taken under one lock, so a reload on another thread cannot fall between
    // them.
    return {EffectiveLocked(iColor, smLight), EffectiveLocked(iColor, smDark)};
}

TColor TSkinManager::GetEffectiveColorFromString(const QString& iColor, TColor iDefault) const
{
    return GetEffectiveColor(TColorConfig::NewFromString(iColor, TColorConfig(iDefault)));
}

TColor TSkinManager::AssignFont(QFont& ioFont, const TFontConfig& iConfig) const
{
    // Replaces the whole font, so settings made on ioFont before the call are lost.
    ioFont = MakeFont(iConfig.Name, iConfig.Size, iConfig.Style);
    return GetEffectiveColor(iConfig.Color);
}

int TSkinManager::GetFontHeight(const TFontConfig& iConfig) const
{
    QFont font;
    // Called for the font alone; the colour it returns is not needed.
    AssignFont(font, iConfig);
    return QFontMetrics(font).height();
}

QList<TCustomColor> TSkinManager::GetCustomColors() const
{
    QList<TCustomColor> result;
    {
        std::lock_guard lock(fMutex);
        for (const auto& [name, value] : fCustomColors)
            result.append({name, value});
    }
    // Sorts the copy after the lock is released. Names that differ only in case or leading zeros
    // compare equal, so their relative order is not fixed.
    std::sort(result.begin(), result.end(),
              [](const TCustomColor& a, const TCustomColor& b) { return NaturalLess(a.Name, b.Name); });
    return result;
}

bool TSkinManager::ExecuteCommand(const QString& iCommand)
{
    // Commands must match exactly, case and spaces included.
    if (iCommand == u"SKIN RELOAD"_s) {
        Reload();
        return true;
    }
    if (iCommand == u"DARKMODE ON"_s) {
        SetMode(smDark);
        return true;
    }
    if (iCommand == u"DARKMODE OFF"_s) {
        SetMode(smLight);
        return true;
    }
    if (iCommand == u"DARKMODE ON/OFF"_s) {
        SetMode(GetMode() == smDark ? smLight : smDark);
        return true;
    }
    return false;
}

int TSkinManager::AddChangeListener(std::function<void()> iListener)
{
    std::lock_guard lock(fListenerMutex);
    // Numbers count up from 1 and are not reused after a removal, so an old number cannot remove a
    // newer listener.
    const int id = fNextListenerID++;
    fListeners[id] = std::move(iListener);
    return id;
}

void TSkinManager::RemoveChangeListener(int iID)
{
    std::lock_guard lock(fListenerMutex);
    fListeners.erase(iID);
}

TColor ResolveColor(const TSkinManager* iSkinManager, const TColorConfig& iColor)
{
    if (iSkinManager)
        return ColorToRGB(iSkinManager->GetEffectiveColor(iColor));
    // Built on first use and shared by all later calls. Being const, it can neither reload nor
    // change its mode.
    static const TSkinManager fallback {QString()};
    return ColorToRGB(fallback.GetEffectiveColor(iColor));
}

TColor AssignFontConfig(const TSkinManager* iSkinManager, QFont& ioFont, const TFontConfig& iConfig)
{
    ioFont = MakeFont(iConfig.Name, iConfig.Size, iConfig.Style);
    return ResolveColor(iSkinManager, iConfig.Color);
}

Ref<IConfigValues> GetSectionOrEmpty(const TSkinManager* iSkinManager, const QString& iSection)
{
    if (!iSkinManager)
        return MakeRef<TConfigStringList>();
    return iSkinManager->GetSectionValues(iSection);
}

void ApplyLookToApplication(TSkinMode iMode)
{
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        app->setPalette(LookPalette(iMode));
}
