/*
 * Turns a template into text in one pass from left to right: NextVariable finds the next "%" form,
 * ExpandLoop copies the text before it and asks a callback for the value, and ExpandVar computes
 * that value. ExpandVar answers the time, instance and context variables itself, passes other
 * characters to ItemVariable when there is an item, and that passes the file characters to
 * FileVariable. GetFollowingItems builds a list that ExpandLoggingVars can index by the number of
 * plus signs. Code that expands through the hooks depends on InstallVariableLanguage having run
 * first.
 */
#include "tools/expand/expand_variables.h"

#include "app/factory/factory.h"
#include "app/factory/module_registry.h"
#include "app/instance/instance.h"
#include "classes/enums/enum_conv.h"
#include "classes/files/file_tools.h"
#include "classes/system/system_info.h"
#include "classes/texts/time_text.h"
#include "classes/texts/value_text.h"
#include "classes/xml/strings.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "playlist/playlist/file_playlist_item_intf.h"
#include "playlist/playlist/item_metadata.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playout/control/playback_control.h"
#include "playout/engine/playout_engine.h"
#include "tools/expand/service_seams.h"

#include <QtCore/QDate>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLocale>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

using namespace SendalonTypes;

// ---------------------------------------------------------------------------------------------
// Service modules

namespace {

// Reaches the module through two casts, so a null instance, another implementation of
// IInstanceData or another kind of module list all give an empty Ref instead of an error. Callers
// test the Ref before using it.
template <class I>
Ref<I> FindModule(IInstanceData* iInstance)
{
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    if (!instance)
        return {};
    auto* modules = dynamic_cast<TModuleList*>(instance->GetModules());
    return modules ? modules->Find<I>(false) : Ref<I>();
}

}  // namespace

Ref<IPlayoutModule> FindPlayoutModule(IInstanceData* iInstance) { return FindModule<IPlayoutModule>(iInstance); }
Ref<IEncoderModule> FindEncoderModule(IInstanceData* iInstance) { return FindModule<IEncoderModule>(iInstance); }
Ref<IScriptingModule> FindScriptingModule(IInstanceData* iInstance) { return FindModule<IScriptingModule>(iInstance); }
Ref<IMailModule> FindMailModule(IInstanceData* iInstance) { return FindModule<IMailModule>(iInstance); }

// ---------------------------------------------------------------------------------------------
// One variable

namespace {

// The parameter as a number of digits; 1 when absent or not a number.
int ParameterDigits(const QString& iParameter)
{
    bool ok = false;
    const int value = iParameter.trimmed().toInt(&ok);
    // "%w{3}" asks for 3 digits; "%w" and "%w{x}" both fall back to 1, which means no padding.
    return ok ? value : 1;
}

// The three forms of a value in seconds: the shortest decimal text, n decimals, or a
// duration pattern.
QString SecondsValue(double iSeconds, const QString& iParameter)
{
    const QLocale locale;
    // The empty parameter has to be tested before the number: toInt fails on it too, and it would
    // then be taken for a duration pattern.
    if (iParameter.isEmpty())
        return locale.toString(iSeconds, 'g', QLocale::FloatingPointShortest);
    bool ok = false;
    const int decimals = iParameter.toInt(&ok);
    // The clamp keeps the precision within what a double can show: "{2}" gives two decimals,
    // "{20}" gives 15 and "{-1}" gives none.
    if (ok)
        return locale.toString(iSeconds, 'f', std::clamp(decimals, 0, 15));
    // Whatever is not a whole number, such as "nn:ss", is the pattern itself.
    return FormatSeconds(iParameter, false, iSeconds);
}

// The same form SecondsValue uses without a parameter: 2.50 becomes "2.5", with the decimal sign
// of the default locale.
QString ShortestDecimal(double iValue) { return QLocale().toString(iValue, 'g', QLocale::FloatingPointShortest); }

QString TwoDigits(int iValue) { return IntToStrZeroPad(2, iValue); }

// "://" counts anywhere in the name, the two prefixes only at its start and only in lower case.
bool IsAddress(const QString& iName) { return iName.contains(QLatin1String("://")) || iName.startsWith(QLatin1String("ram:")) || iName.startsWith(QLatin1String("dbserver:")); }

// Works on the file name alone, without opening the file, except for "i", which reads a tag. An
// item that is no file item gives the empty text for each of these characters. For
// "/music/a.b.mp3", "2" gives "a.b.mp3", "3" gives "a.b" (only the last extension goes) and "4"
// gives "a".
QString FileVariable(IPlaylistItem* iItem, QChar iVariable, const QString& iParameter)
{
    IFilePlaylistItem* file = iItem->AsFile();
    if (!file)
        return QString();
    const QString name = file->GetFilename();
    const QFileInfo info(name);
    switch (iVariable.unicode()) {
    case '1':
        // An address must stay as it is: absoluteFilePath would treat it as a path on disk. A
        // relative file name is resolved against the process's working folder.
        return IsAddress(name) || name.isEmpty() ? name : QDir::toNativeSeparators(info.absoluteFilePath());
    case '2':
        return info.fileName();
    case '3':
        return info.completeBaseName();
    case '4':
        return info.fileName().left(1);
    case 'i': {
        // Tags come from a different interface than the file name, so it needs its own null check.
        IFileItem* tagged = AsFileItem(iItem);
        return tagged ? tagged->GetFileTagData(iParameter) : QString();
    }
    default:
        return QString();
    }
}

// iItem must not be null; ExpandVar checks that before calling. iNow is the time ExpandVar has
// already settled on, so "F" counts from the same moment as the other variables' source.
QString ItemVariable(const TExpandVariablesContext& iContext, TDateTime iNow, IPlaylistItem* iItem, QChar iVariable,
                     const QString& iParameter)
{
    switch (iVariable.unicode()) {
    case 'a':
        return iItem->GetArtist();
    case 'b':
        return iItem->GetTitle();
    case 'd':
        // The played duration from the context, not the item's own length, in ten-millionths of a
        // second with the fraction cut off: 1.5 s gives 15000000.
        return QString::number(static_cast<long long>(std::trunc(iContext.ActualDuration * 10000000.0)));
    case 'e':
        return SecondsValue(iContext.ActualDuration, iParameter);
    case 'l':
        return SecondsValue(iItem->GetDuration(), iParameter);
    case 'L':
        return FormatSeconds(QStringLiteral("hh:nn:ss"), false, iItem->GetDuration());
    case 'p':
        return SecondsValue(iItem->GetEffectivePlaybackDuration(), iParameter);
    case 'P':
        return FormatSeconds(QStringLiteral("hh:nn:ss"), false, iItem->GetEffectivePlaybackDuration());
    case 'c': {
        TCuePositionType type{};
        // The parameter names the cue position. An item without cue positions and an unknown name
        // both give the empty text, so a template cannot tell the two apart.
        if (!iItem->IsCueable() || !TEnum<TCuePositionType>::TryFromKey(iParameter, type, true))
            return QString();
        return ShortestDecimal(iItem->GetCuePosition(type));
    }
    case 'E':
        return iItem->GetEndType();
    case 'F':
        // A playable item that is not cueable gives no end time; an item that is not playable
        // still gets one.
        if (iItem->IsPlayable() && !iItem->IsCueable())
            return QString();
        // TDateTime counts in days, so the seconds are divided first: 21600 s add 0.25, a quarter
        // of a day.
        return FormatDateTimeEx(iParameter, false, iNow + iItem->GetEffectivePlaybackDuration() / SECONDS_PER_DAY);
    case 'I':
        return TEnum<TPlaylistItemType>::ToKey(iItem->GetItemType());
    case 'J':
        return TEnum<TPlaylistItemType>::ToCaption(iItem->GetItemType());
    case 'u':
        return iItem->GetAttributes()->GetValue(iParameter);
    case 'C':
        return iItem->GetComment();
    case 'U':
        return iItem->GetDatabaseID();
    case 'V':
        return iItem->GetExternalID();
    case 'k':
        return iItem->GetIconFilename();
    case 'K':
        return BytesToBase64(iItem->GetIconData());
    case '1':
    case '2':
    case '3':
    case '4':
    case 'i':
        // A new file character must be listed here as well as in FileVariable, or the default
        // below answers it with the empty text.
        return FileVariable(iItem, iVariable, iParameter);
    default:
        return QString();
    }
}

}  // namespace

// The characters handled here win over those in ItemVariable, so a new case with a letter already
// used there would hide the item's variable. iInstance must not be null when the context leaves
// the time open, because the clock is asked through it.
QString ExpandVar(IInstanceData* iInstance, const TExpandVariablesContext& iContext, IPlaylistItem* iItem,
                  QChar iVariable, const QString& iParameter)
{
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    // -1.0 stands for "now". The clock is then read for each variable anew; a caller that needs
    // all variables of a template to agree on one moment sets CurrentTime.
    const TDateTime now = iContext.CurrentTime == -1.0 ? iInstance->FakeNow() : iContext.CurrentTime;
    const QDateTime moment = DateTimeToQDateTime(now);
    const QDate date = moment.date();
    const QTime time = moment.time();
    switch (iVariable.unicode()) {
    case 'Y':
        return IntToStrZeroPad(4, date.year());
    case 'y':
        return TwoDigits(date.year() % 100);
    case 'M':
        return TwoDigits(date.month());
    case 'D':
        return TwoDigits(date.day());
    case 'h':
        return TwoDigits(time.hour());
    case 'm':
        return TwoDigits(time.minute());
    case 's':
        return TwoDigits(time.second());
    case 'w':
        // weekNumber counts ISO weeks, which start on Monday.
        return IntToStrZeroPad(ParameterDigits(iParameter), date.weekNumber());
    case 'W': {
        int weekYear = 0;
        // The year the ISO week belongs to, which can differ from "%Y" around New Year: 1 January
        // 2021 lies in week 53 of 2020, so "%W" gives 2020. Templates that use "%w" need "%W"
        // beside it.
        date.weekNumber(&weekYear);
        return IntToStrZeroPad(ParameterDigits(iParameter), weekYear);
    }
    case 'T':
        return FormatTimeWithOffset(iParameter, now);
    case 'S':
        return FormatDateTimeEx(iParameter, false, iContext.StartTime);
    case 't':
        return QStringLiteral("\t");
    case 'r':
        return QStringLiteral("\r");
    case 'n':
        return QStringLiteral("\n");
    case 'g':
        return iContext.UniqueID;
    case 'R':
        return instance ? instance->GetRuntimeData(iParameter) : QString();
    case 'x':
        return GetComputerNameCached();
    case 'X':
        return instance ? instance->GetInstanceName() : QString();
    case 'B':
        return iContext.CurrentTitle;
    case '%':
        return QStringLiteral("%");
    case '#': {
        Ref<IEncoderModule> module = FindEncoderModule(iInstance);
        Ref<IBassStreamingEncoder> encoder = module ? module->GetEncoder() : Ref<IBassStreamingEncoder>();
        const int listeners = encoder ? encoder->GetListeners() : 0;
        // A missing module, a missing encoder and a negative count all read as 0, so the result is
        // a plain number in every case.
        return QString::number(listeners < 0 ? 0 : listeners);
    }
    case '$':
        return IntToStrZeroPad(ParameterDigits(iParameter), iContext.Index);
    case 'N': {
        // "{code}" and "{name}" match in any letter case and need the instance's region table. Any
        // other parameter is a digit count for the number itself: region 7 with "{3}" gives "007".
        const QString which = iParameter.toUpper();
        if (which == QLatin1String("CODE") || which == QLatin1String("NAME")) {
            if (!instance)
                return QString();
            const TRegionConfig region = instance->GetAllRegionConfig()[iContext.Region];
            return which == QLatin1String("CODE") ? region.Code : region.Name;
        }
        return IntToStrZeroPad(ParameterDigits(iParameter), iContext.Region);
    }
    default:
        // An unknown character ends up as the empty text, with or without an item, and so
        // disappears from the result.
        return iItem ? ItemVariable(iContext, now, iItem, iVariable, iParameter) : QString();
    }
}

// ---------------------------------------------------------------------------------------------
// The loops

namespace {

// One variable found in the template, covering the characters from Start up to but not including
// End. For "%^a{x}" at the beginning of a text, Start is 0, End is 6, Upper is true, Variable is
// "a" and Parameter is "x".
struct TVariableMatch {
    qsizetype Start = -1;  // of the "%"
    qsizetype End = 0;     // just after the variable and its parameter
    int Plus = 0;
    bool Upper = false;
    QChar Variable;
    QString Parameter;
};

// The next variable at or after iFrom, as the pattern
// (.*?)(%(\+*)(\^)?(\S)(\{(.*?)\})?)(.*) finds it ("+" only with iAllowPlus).
bool NextVariable(const QString& iText, qsizetype iFrom, bool iAllowPlus, TVariableMatch& oMatch)
{
    const qsizetype length = iText.size();
    // A "%" that starts no variable is passed over and stays in the text, as the caller copies
    // everything up to Start. In "% %a" the search goes on behind the first sign and finds the
    // variable at index 2.
    for (qsizetype p = iText.indexOf(QLatin1Char('%'), iFrom); p >= 0; p = iText.indexOf(QLatin1Char('%'), p + 1)) {
        qsizetype q = p + 1;
        int plus = 0;
        // Without iAllowPlus a "+" is an ordinary variable character: "%+a" is then the unknown
        // variable "+", which expands to nothing, followed by the text "a".
        if (iAllowPlus)
            while (q < length && iText[q] == QLatin1Char('+')) {
                ++plus;
                ++q;
            }
        bool upper = false;
        qsizetype v = -1;
        // "^" is the upper-case mark only with a non-blank character after it. At the end of the
        // text or before a blank it is the variable itself, through the next branch.
        if (q + 1 < length && iText[q] == QLatin1Char('^') && !iText[q + 1].isSpace()) {
            upper = true;
            v = q + 1;
        } else if (q < length && !iText[q].isSpace()) {
            v = q;
        } else if (plus > 0) {
            // The last "+" is then the variable itself, as the pattern backtracks.
            --plus;
            // For "%++ a" the loop has counted 2 and q is 3, so Plus becomes 1 and the variable is
            // the "+" at index 2.
            v = q - 1;
        }
        if (v < 0)
            continue;
        oMatch.Start = p;
        oMatch.Plus = plus;
        oMatch.Upper = upper;
        oMatch.Variable = iText[v];
        oMatch.Parameter.clear();
        oMatch.End = v + 1;
        if (oMatch.End < length && iText[oMatch.End] == QLatin1Char('{')) {
            // The first "}" closes the parameter, there is no nesting: "%T{a{b}c}" has the
            // parameter "a{b" and leaves "c}" as text. Without any "}" the "{" is ordinary text
            // and the parameter stays empty.
            const qsizetype close = iText.indexOf(QLatin1Char('}'), oMatch.End + 1);
            if (close >= 0) {
                // In "%T{hh:nn}" End is 2 and close is 8, so the 5 characters from index 3 are
                // taken and End moves to 9.
                oMatch.Parameter = iText.mid(oMatch.End + 1, close - oMatch.End - 1);
                oMatch.End = close + 1;
            }
        }
        return true;
    }
    return false;
}

// iPlace gives the text that stands for a value (the value itself, or a placeholder for it).
template <class TEvaluate, class TPlace>
QString ExpandLoop(const QString& iTemplate, bool iAllowPlus, TEvaluate&& iEvaluate, TPlace&& iPlace)
{
    QString result;
    result.reserve(iTemplate.size());
    qsizetype rest = 0;
    TVariableMatch match;
    while (NextVariable(iTemplate, rest, iAllowPlus, match)) {
        result += QStringView(iTemplate).mid(rest, match.Start - rest);
        QString value = iEvaluate(match);
        // Upper-casing comes before iPlace, so it changes the value and never the placeholder that
        // may stand in for it.
        if (match.Upper)
            value = QLocale().toUpper(value);
        // Called once for each variable in template order, so values that iPlace collects line up
        // with the placeholders it returns.
        result += iPlace(std::move(value));
        // Continuing in the template behind the variable, and not in the result, is what keeps a
        // "%" inside a value from being expanded.
        rest = match.End;
    }
    // The text after the last variable, or the whole template when it has none.
    result += QStringView(iTemplate).mid(rest);
    return result;
}

// The plain form, in which each value stands for itself.
template <class TEvaluate>
QString ExpandLoop(const QString& iTemplate, bool iAllowPlus, TEvaluate&& iEvaluate)
{
    return ExpandLoop(iTemplate, iAllowPlus, std::forward<TEvaluate>(iEvaluate), [](QString&& iValue) { return std::move(iValue); });
}

}  // namespace

// Plus signs are switched off here, so Plus stays 0 and the callback has no use for it.
QString DoExpandVars(IInstanceData* iInstance, const TExpandVariablesContext& iContext, IPlaylistItem* iItem,
                     const QString& iTemplate)
{
    return ExpandLoop(iTemplate, false, [&](const TVariableMatch& iMatch) {
        return ExpandVar(iInstance, iContext, iItem, iMatch.Variable, iMatch.Parameter);
    });
}

QString ExpandVars(IInstanceData* iInstance, const QString& iTemplate)
{
    return DoExpandVars(iInstance, TExpandVariablesContext::Default(), nullptr, iTemplate);
}

QString ExpandVarsWithContext(IInstanceData* iInstance, const TExpandVariablesContext& iContext,
                              const QString& iTemplate)
{
    return DoExpandVars(iInstance, iContext, nullptr, iTemplate);
}

// Only the item is added to the default context: "%d" and "%e" still report the context's
// duration, while "%l" and "%p" read the item.
QString ExpandItemVars(IInstanceData* iInstance, IPlaylistItem* iItem, const QString& iTemplate)
{
    return DoExpandVars(iInstance, TExpandVariablesContext::Default(), iItem, iTemplate);
}

QString ExpandLoggingVars(IInstanceData* iInstance, const TExpandVariablesContext& iContext, IPlaylist* iItems,
                          const QString& iTemplate)
{
    return ExpandLoggingVarsWith(iInstance, iContext, iItems, iTemplate, [](QString&& iValue) { return std::move(iValue); });
}

QString ExpandLoggingVarsWith(IInstanceData* iInstance, const TExpandVariablesContext& iContext, IPlaylist* iItems,
                              const QString& iTemplate, const std::function<QString(QString&& iValue)>& iPlace)
{
    // A copy, because StartTime is set again for each variable according to its plus signs.
    TExpandVariablesContext context = iContext;
    return ExpandLoop(iTemplate, true, [&](const TVariableMatch& iMatch) {
        Ref<IPlaylistItem> item;
        // Counts back from the context's time by the seconds played, converted to days: 90 s up to
        // 12:00:00 give 11:58:30.
        const TDateTime playedFrom = context.CurrentTime - context.ActualDuration / SECONDS_PER_DAY;
        // No plus sign means entry 0, the current item, whose start is worked out from the time
        // played; "%+S{hh:nn}" takes the expected start of entry 1. Past the end, or without a
        // list, item stays empty, but the time and instance variables still give their values.
        if (iItems && iMatch.Plus < iItems->GetCount()) {
            item = iItems->GetItem(iMatch.Plus);
            context.StartTime =
                iMatch.Plus >= 1 ? iItems->GetMetadata(iMatch.Plus)->GetStartTime(sttExpected) : playedFrom;
        } else {
            context.StartTime = playedFrom;
        }
        return ExpandVar(iInstance, context, item.get(), iMatch.Variable, iMatch.Parameter);
    }, iPlace);
}

// ---------------------------------------------------------------------------------------------
// Following items and file names

Ref<IPlaylist> GetFollowingItems(IInstanceData* iInstance, IPlaylistItem* iItem, std::uint64_t iTypes)
{
    // Callers are the now-playing outputs and the stream connections, on their own threads,
    // while the playlist plays. So: the next items come as the copy the playback control makes
    // under its list's lock (GetNextItems), every decision is taken on that copy with no lock
    // of ours held, and the result is a temporary list: it owns none of its items (they keep
    // their own locks and owners) and lays out no timing over them, so gathering reads each
    // item only for its type.
    struct TLater {
        // The Ref holds the item once the copied list is gone, which happens at the end of the if
        // block below.
        Ref<IPlaylistItem> Item;
        // Carried along because the start time belongs to the entry in the copied list, not to the
        // item.
        TDateTime Start;
    };
    std::vector<TLater> later;
    Ref<IPlayoutModule> playout = iItem ? FindPlayoutModule(iInstance) : Ref<IPlayoutModule>();
    Ref<IPlayoutEngine> engine = playout ? playout->GetEngine() : Ref<IPlayoutEngine>();
    // Control 0 is requested only when the engine has at least one. Each missing link in this
    // chain leaves an empty Ref, and the result is then the item alone, or an empty list for a
    // null item.
    Ref<IPlaybackControl> control =
        engine && engine->GetPlaybackControlCount() >= 1 ? engine->GetPlaybackControl(0) : Ref<IPlaybackControl>();
    if (Ref<IPlaylist> next = control ? control->GetNextItems() : Ref<IPlaylist>()) {
        // The copy is ours alone: nobody else changes it while we walk it.
        const int count = next->GetCount();
        int k = 0;
        // When the item is not in the list, k ends at count and the loop below does not run.
        while (k < count && next->GetItem(k).get() != iItem)
            ++k;
        for (++k; k < count; ++k) {
            Ref<IPlaylistItem> item = next->GetItem(k);
            // The item itself stands first already, and a list of items holds each once: an item
            // listed again further on (a repeat) is not a following item a second time.
            if (!item || item.get() == iItem
                || std::any_of(later.begin(), later.end(), [&](const TLater& e) { return e.Item == item; }))
                continue;
            const int type = int(item->GetItemType());
            // The range is checked first because shifting a 64-bit value by a negative amount or
            // by 64 and more is undefined. Type 3, for example, is wanted when iTypes has the bit
            // of value 8 set.
            if (type < 0 || type >= 64 || !(iTypes & (std::uint64_t(1) << type)))
                continue;
            later.push_back({item, next->GetMetadata(k)->GetStartTime(sttExpected)});
        }
    }
    Ref<IPlaylist> result = FactoryOf(iInstance)->CreateTemporaryPlaylist();
    TUpdateScope update(*result);
    // The item goes in first and whatever its type, since iTypes filters only the followers. It
    // gets no expected start here; ExpandLoggingVarsWith does not read one for entry 0.
    if (iItem)
        result->Add(iItem);
    for (const TLater& entry : later) {
        result->Add(entry.Item.get());
        // Addresses the entry just added, which relies on Add putting it at the end.
        result->GetMetadata(result->GetCount() - 1)->SetStartTime(sttExpected, entry.Start);
    }
    return result;
}

QString GetExportFilename(IInstanceData* iInstance, IPlaylistItem* iFileItem, std::int32_t iIndex)
{
    IFilePlaylistItem* file = iFileItem ? iFileItem->AsFile() : nullptr;
    const QString filename = file ? file->GetFilename() : QString();
    const QFileInfo info(filename);
    const QString pattern = iInstance->GetConfig()->ReadString(QStringLiteral("Sendalon"), QStringLiteral("Options"),
                                                               QStringLiteral("ExportFilenameFormat"), QString());
    // Without a template the file's own name is returned as it is, without passing through
    // SanitizeFilename. An item that is null or no file item gives the empty text here.
    if (pattern.isEmpty())
        return info.fileName();
    TExpandVariablesContext context;
    context.Index = iIndex;
    const QString suffix = info.suffix();
    // The extension is added after the name has been made safe, so the template cannot change it.
    // With "%${3} %b", index 7, the title "News" and the file "x.mp3" the result is "007
    // News.mp3".
    return SanitizeFilename(DoExpandVars(iInstance, context, iFileItem, pattern)) +
           (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
}

QString ExpandImportFilenameTemplate(IInstanceData* iInstance, const QString& iFolder, const QString& iTemplate,
                                     int iRegion, int iBlock, TDateTime iSlot)
{
    // Checked before the region is narrowed to 8 bits below, where 256 would silently become
    // region 0.
    if (iRegion < 0 || iRegion > 255)
        throw ERangeError(QStringLiteral("Region %1 is out of range").arg(iRegion));
    QString name = iFolder;
    if (!name.endsWith(QLatin1Char('/')))
        name += QLatin1Char('/');
    // Folder and template are joined before anything is replaced, so variables in iFolder are
    // expanded as well.
    name += iTemplate;
    // These replacements must come before the expansion, where "%B" means the current title and
    // "%2" a file name: "%2B" would leave just "B". Their own order does not matter, since "%B"
    // does not occur inside "%2B". Block 7 gives "7", "07" and "007".
    name.replace(QLatin1String("%B"), QString::number(iBlock));
    name.replace(QLatin1String("%2B"), IntToStrZeroPad(2, iBlock));
    name.replace(QLatin1String("%3B"), IntToStrZeroPad(3, iBlock));
    name.replace(QLatin1String("%2N"), IntToStrZeroPad(2, iRegion));
    name.replace(QLatin1String("%3N"), IntToStrZeroPad(3, iRegion));
    TExpandVariablesContext context;
    context.CurrentTime = iSlot;
    // Serves "%N" without a digit in front, which the replacements above leave to ExpandVar.
    context.Region = std::uint8_t(iRegion);
    return ExpandVarsWithContext(iInstance, context, name);
}

void InstallVariableLanguage()
{
    TVariableLanguage language;
    language.Expand = &DoExpandVars;
    language.ExpandLogging = &ExpandLoggingVars;
    language.FollowingItems = &GetFollowingItems;
    InstallVariableLanguageHook(std::move(language));
    // The file-name hook passes a time instead of a context, so one is built around it. A time of
    // -1.0 again means "now", as in ExpandVar.
    SetFileNameExpander([](IInstanceData* iInstance, IPlaylistItem* iItem, const QString& iTemplate, TDateTime iTime) {
        TExpandVariablesContext context;
        context.CurrentTime = iTime;
        return DoExpandVars(iInstance, context, iItem, iTemplate);
    });
}

// Puts empty functions in place of both hooks, undoing exactly the two registrations of
// InstallVariableLanguage.
void UninstallVariableLanguage()
{
    InstallVariableLanguageHook({});
    SetFileNameExpander({});
}
