/*
 * Maps the browser enumerations to their texts and keys, reads the browser options from the
 * configuration and ranks the panel classes for the Add menu. The text tables are indexed by the
 * enumeration value, so table and enumeration have to change together. One order table serves both
 * priority functions, which keeps classes and separators on one scale.
 */
#include "gui/browsers/browser_types.h"

#include "classes/enums/enum_rtti.h"
#include "classes/model/instance_data.h"

#include <array>

using namespace Qt::StringLiterals;

namespace {

// Entry i is the text of command i: bcCursorLeft is 5 and finds "CURSOR LEFT". A text too many
// fails to compile, but one too few leaves a null pointer at the end.
constexpr std::array<const char*, kBrowserCommandCount> kCommandTexts = {
    "FOCUS",         "PREVIOUS", "NEXT", "CURSOR UP", "CURSOR DOWN", "CURSOR LEFT", "CURSOR RIGHT",
    "SELECT",        "DESELECT", "TOGGLE SELECT", "SHOW", "HIDE", "SHOW/HIDE", "RELOAD",
    "INSERT",        "INSERT CURSOR", "INSERT NEXT", "INSERT TOP", "INSERT BOTTOM",
};

constexpr std::array<const char*, EnumValueCount<TBrowserImage>> kImageKeys = {
   
    "recyclebin", "directory", "file", "clock", "database", "search",
};

}  // namespace

QString BrowserOptionKey(TBrowserOption iOption)
{
    return RttiEnumToKey(&EnumTypeInfo<TBrowserOption>(), int(iOption));
}

TBrowserOptions DefaultBrowserOptions()
{
    return {boVisibleAtStartup, boFileDuration, boDirectoryAutoUpdate, boDirectoryReadOnly, boSearchHistory,
            boSearchAutoComplete};
}

TBrowserOptions ReadBrowserOptions(IInstanceData* iInstance)
{
    const TBrowserOptions defaults = DefaultBrowserOptions();
    IConfiguration* config = iInstance ? iInstance->GetConfig() : nullptr;
    if (!config)
        return defaults;
    TBrowserOptions result;
    for (int i = 0; i < EnumValueCount<TBrowserOption>; ++i) {
        const auto option = TBrowserOption(i);
        result.Set(option, config->ReadOnOff(u"gui"_s, u"Browser"_s, BrowserOptionKey(option), defaults.Contains(option)));
    }
    return result;
}

QString BrowserCommandToStr(TBrowserCommand iCommand)
{
    // at() throws std::out_of_range for a value beyond the table.
    return QString::fromLatin1(kCommandTexts.at(std::size_t(iCommand)));
}

std::optional<TBrowserCommand> BrowserCommandFromExecuteText(const QString& iText)
{
    static const QString prefix = u"BROWSER "_s;
    if (!iText.startsWith(prefix))
        return std::nullopt;
    // The rest is compared whole, so "BROWSER SHOW/HIDE" gives bcShowHide and does not stop at
    // "SHOW".
    const QStringView rest = QStringView(iText).mid(prefix.size());
    for (int i = 0; i < kBrowserCommandCount; ++i)
        if (rest == QLatin1String(kCommandTexts[std::size_t(i)]))
            return TBrowserCommand(i);
    return std::nullopt;
}

QString BrowserImageKey(TBrowserImage iImage)
{
    return QString::fromLatin1(kImageKeys.at(std::size_t(iImage)));
}

namespace {
// Ten apart, so a class added later fits between its neighbours.
constexpr std::array<const char*, 13> kAddMenuOrder = {
    "DirectoryBrowser", "DirectoryTreeBrowser", "PlaylistFileBrowser", nullptr, "DatabaseBrowser",
    "DatabaseSearchBrowser", "DatabasePlaylistBrowser", nullptr, "ClockBrowser", "LEDClockBrowser",
    "CommentViewerBrowser", nullptr, "RecycleBinBrowser",
};
// The first of the 13 entries gets 10 * 13 = 130 and the last 10, so a listed entry stays above
// the 0 of an unknown one.
constexpr std::int32_t PriorityAt(std::size_t iIndex) { return std::int32_t(10 * (kAddMenuOrder.size() - iIndex)); }
}  // namespace

std::int32_t BrowserClassPriority(const QString& iClassID)
{
    for (std::size_t i = 0; i < kAddMenuOrder.size(); ++i)
        if (kAddMenuOrder[i] && iClassID == QLatin1String(kAddMenuOrder[i]))
            return PriorityAt(i);
    return 0;
}

std::int32_t BrowserSeparatorPriority(int iSeparator)
{
    int seen = 0;
    // Null entries alone advance the count. iSeparator 1 skips the null at index 3 and takes the
    // one at 7, giving 10 * (13 - 7) = 60.
    for (std::size_t i = 0; i < kAddMenuOrder.size(); ++i)
        if (!kAddMenuOrder[i] && seen++ == iSeparator)
            return PriorityAt(i);
    return 0;
}
