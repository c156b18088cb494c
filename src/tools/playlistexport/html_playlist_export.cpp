/*
 * Writes a playlist to disk as a printable HTML page, plain or extended, or as text shaped by a
 * configured format. Both page exporters share one SavePlaylist, and a flag set in the extended
 * one's constructor adds the start time and attribute cells. Each save reads its settings first,
 * collects lines while holding a read scope on the playlist, then encodes them and hands the bytes
 * to one common write function. Text from the playlist passes through HTMLEscape before it enters
 * a page. The exporters become available once the registration function at the end has run.
 */
#include "tools/playlistexport/html_playlist_export.h"

#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "classes/model/update_object.h"  // TReadScope
#include "classes/system/save_file.h"
#include "classes/texts/time_text.h"
#include "classes/xml/strings.h"
#include "classes/xml/strings_text.h"  // TextFromLines
#include "playlist/cue/cue_sheet.h"  // EncodeWindows1252
#include "playlist/playlist/item_metadata.h"  // the position's status flags
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playlist/search/standard_attributes.h"
#include "tools/expand/expand_variables.h"
#include "tools/itemops/item_tools.h"

#include <algorithm>

using namespace SendalonTypes;

namespace {

// Must stay in ascending order of code: HTMLEscape finds entries by binary search, and one out of
// order would make it miss characters without any error. Letters, digits and the underscore never
// reach the search, so an entry for one of them would have no effect in HTMLEscape.
constexpr THTMLEntity kHTMLEntities[] = {
    {0x0022, "quot"}, {0x0026, "amp"}, {0x0027, "apos"}, {0x003C, "lt"}, {0x003E, "gt"}, {0x00A0, "nbsp"},
    {0x00A1, "iexcl"}, {0x00A2, "cent"}, {0x00A3, "pound"}, {0x00A4, "curren"}, {0x00A5, "yen"}, {0x00A6, "brvbar"},
    {0x00A7, "sect"}, {0x00A8, "uml"}, {0x00A9, "copy"}, {0x00AA, "ordf"}, {0x00AB, "laquo"}, {0x00AC, "not"},
    {0x00AD, "shy"}, {0x00AE, "reg"}, {0x00AF, "macr"}, {0x00B0, "deg"}, {0x00B1, "plusmn"}, {0x00B2, "sup2"},
    {0x00B3, "sup3"}, {0x00B4, "acute"}, {0x00B5, "micro"}, {0x00B6, "para"}, {0x00B7, "middot"}, {0x00B8, "cedil"},
    {0x00B9, "sup1"}, {0x00BA, "ordm"}, {0x00BB, "raquo"}, {0x00BC, "frac14"}, {0x00BD, "frac12"},
    {0x00BE, "frac34"}, {0x00BF, "iquest"}, {0x00C0, "Agrave"}, {0x00C1, "Aacute"}, {0x00C2, "Acirc"},
    {0x00C3, "Atilde"}, {0x00C4, "Auml"}, {0x00C5, "Aring"}, {0x00C6, "AElig"}, {0x00C7, "Ccedil"},
    {0x00C8, "Egrave"}, {0x00C9, "Eacute"}, {0x00CA, "Ecirc"}, {0x00CB, "Euml"}, {0x00CC, "Igrave"},
    {0x00CD, "Iacute"}, {0x00CE, "Icirc"}, {0x00CF, "Iuml"}, {0x00D0, "ETH"}, {0x00D1, "Ntilde"},
    {0x00D2, "Ograve"}, {0x00D3, "Oacute"}, {0x00D4, "Ocirc"}, {0x00D5, "Otilde"}, {0x00D6, "Ouml"},
    {0x00D7, "times"}, {0x00D8, "Oslash"}, {0x00D9, "Ugrave"}, {0x00DA, "Uacute"}, {0x00DB, "Ucirc"},
    {0x00DC, "Uuml"}, {0x00DD, "Yacute"}, {0x00DE, "THORN"}, {0x00DF, "szlig"}, {0x00E0, "agrave"},
    {0x00E1, "aacute"}, {0x00E2, "acirc"}, {0x00E3, "atilde"}, {0x00E4, "auml"}, {0x00E5, "aring"},
    {0x00E6, "aelig"}, {0x00E7, "ccedil"}, {0x00E8, "egrave"}, {0x00E9, "eacute"}, {0x00EA, "ecirc"},
    {0x00EB, "euml"}, {0x00EC, "igrave"}, {0x00ED, "iacute"}, {0x00EE, "icirc"}, {0x00EF, "iuml"}, {0x00F0, "eth"},
    {0x00F1, "ntilde"}, {0x00F2, "ograve"}, {0x00F3, "oacute"}, {0x00F4, "ocirc"}, {0x00F5, "otilde"},
    {0x00F6, "ouml"}, {0x00F7, "divide"}, {0x00F8, "oslash"}, {0x00F9, "ugrave"}, {0x00FA, "uacute"},
    {0x00FB, "ucirc"}, {0x00FC, "uuml"}, {0x00FD, "yacute"}, {0x00FE, "thorn"}, {0x00FF, "yuml"}, {0x0152, "OElig"},
    {0x0153, "oelig"}, {0x0160, "Scaron"}, {0x0161, "scaron"}, {0x0178, "Yuml"}, {0x0192, "fnof"}, {0x02C6, "circ"},
    {0x02DC, "tilde"}, {0x0391, "Alpha"}, {0x0392, "Beta"}, {0x0393, "Gamma"}, {0x0394, "Delta"},
    {0x0395, "Epsilon"}, {0x0396, "Zeta"}, {0x0397, "Eta"}, {0x0398, "Theta"}, {0x0399, "Iota"}, {0x039A, "Kappa"},
    {0x039B, "Lambda"}, {0x039C, "Mu"}, {0x039D, "Nu"}, {0x039E, "Xi"}, {0x039F, "Omicron"}, {0x03A0, "Pi"},
    {0x03A1, "Rho"}, {0x03A3, "Sigma"}, {0x03A4, "Tau"}, {0x03A5, "Upsilon"}, {0x03A6, "Phi"}, {0x03A7, "Chi"},
    {0x03A8, "Psi"}, {0x03A9, "Omega"}, {0x03B1, "alpha"}, {0x03B2, "beta"}, {0x03B3, "gamma"}, {0x03B4, "delta"},
    {0x03B5, "epsilon"}, {0x03B6, "zeta"}, {0x03B7, "eta"}, {0x03B8, "theta"}, {0x03B9, "iota"}, {0x03BA, "kappa"},
    {0x03BB, "lambda"}, {0x03BC, "mu"}, {0x03BD, "nu"}, {0x03BE, "xi"}, {0x03BF, "omicron"}, {0x03C0, "pi"},
    {0x03C1, "rho"}, {0x03C2, "sigmaf"}, {0x03C3, "sigma"}, {0x03C4, "tau"}, {0x03C5, "upsilon"}, {0x03C6, "phi"},
    {0x03C7, "chi"}, {0x03C8, "psi"}, {0x03C9, "omega"}, {0x03D1, "thetasym"}, {0x03D2, "upsih"}, {0x03D6, "piv"},
    {0x2002, "ensp"}, {0x2003, "emsp"}, {0x2009, "thinsp"}, {0x200C, "zwnj"}, {0x200D, "zwj"}, {0x200E, "lrm"},
    {0x200F, "rlm"}, {0x2013, "ndash"}, {0x2014, "mdash"}, {0x2018, "lsquo"}, {0x2019, "rsquo"}, {0x201A, "sbquo"},
    {0x201C, "ldquo"}, {0x201D, "rdquo"}, {0x201E, "bdquo"}, {0x2020, "dagger"}, {0x2021, "Dagger"},
    {0x2022, "bull"}, {0x2026, "hellip"}, {0x2030, "permil"}, {0x2032, "prime"}, {0x2033, "Prime"},
    {0x2039, "lsaquo"}, {0x203A, "rsaquo"}, {0x203E, "oline"}, {0x20AC, "euro"}, {0x2122, "trade"},
    {0x2190, "larr"}, {0x2191, "uarr"}, {0x2192, "rarr"}, {0x2193, "darr"}, {0x2194, "harr"}, {0x21B5, "crarr"},
    {0x2200, "forall"}, {0x2202, "part"}, {0x2203, "exist"}, {0x2205, "empty"}, {0x2207, "nabla"}, {0x2208, "isin"},
    {0x2209, "notin"}, {0x220B, "ni"}, {0x220F, "prod"}, {0x2211, "sum"}, {0x2212, "minus"}, {0x2217, "lowast"},
    {0x221A, "radic"}, {0x221D, "prop"}, {0x221E, "infin"}, {0x2220, "ang"}, {0x2227, "and"}, {0x2228, "or"},
    {0x2229, "cap"}, {0x222A, "cup"}, {0x222B, "int"}, {0x2234, "there4"}, {0x223C, "sim"}, {0x2245, "cong"},
    {0x2248, "asymp"}, {0x2260, "ne"}, {0x2261, "equiv"}, {0x2264, "le"}, {0x2265, "ge"}, {0x2282, "sub"},
    {0x2283, "sup"}, {0x2284, "nsub"}, {0x2286, "sube"}, {0x2287, "supe"}, {0x2295, "oplus"}, {0x2297, "otimes"},
    {0x22A5, "perp"}, {0x22C5, "sdot"}, {0x2308, "lceil"}, {0x2309, "rceil"}, {0x230A, "lfloor"},
    {0x230B, "rfloor"}, {0x25CA, "loz"}, {0x2660, "spades"}, {0x2663, "clubs"}, {0x2665, "hearts"},
    {0x2666, "diams"},
};

// Takes finished bytes, so the choice of encoding stays with the caller. A failed save becomes
// EPlaylistStorageError carrying the file name and the reason that SaveFileBytes reported.
void WriteExportFile(const QString& iFilename, const QByteArray& iData)
{
    QString error;
    if (!SaveFileBytes(iFilename, iData, error))
        throw EPlaylistStorageError(QStringLiteral("Cannot write file \"%1\": %2").arg(iFilename, error));
}

// The names of the instance's standard attributes in their order; none without a list.
QStringList StandardAttributeNames(IInstanceData* iInstance)
{
    // A dynamic_cast of null yields null, so an instance without lists, a missing list and a list
    // of another kind all fall through to the empty result.
    auto* lists = dynamic_cast<IInstanceLists*>(iInstance);
    IStandardAttributeList* list = lists ? lists->GetStandardAttributes() : nullptr;
    auto* attributes = dynamic_cast<IStandardAttributes*>(list);
    return attributes ? attributes->GetNames()->ToStringArray() : QStringList();
}

// The start cell of the extended page.
QString StartText(IPlaylist* iPlaylist, int iIndex, IPlaylistItem* iItem, const QString& iClockFormat)
{
    // The order of the checks decides the cell. An excluded item stays blank even when it also
    // carries the overflow flag.
    if (iItem->GetTiming() == timExcluded)
        return QString();
    // Tested ahead of the padding, so an overflowing item shows the dash whether or not it has
    // padding.
    if (iPlaylist->GetMetadata(iIndex)->GetStatusFlags().Contains(pisfOverflow))
        return QStringLiteral("-");
    if (iItem->GetPadding() > 0)
        return QString();
    const TDateTime start = iPlaylist->GetStartTime(iIndex, sttCalculated);
    // A negative start means that no time could be given. Zero is a valid start and is formatted.
    if (start < 0)
        return QStringLiteral("?");
    return FormatDateTimeEx(iClockFormat, false, start);
}

// Falls back from the playlist's own title to its base time, and then to a translated placeholder,
// so a playlist with an empty title still gets a heading. The result is not escaped yet;
// SavePlaylist does that.
QString PageTitle(IPlaylist* iPlaylist)
{
    const QString title = iPlaylist->GetTitle();
    if (!title.isEmpty())
        return title;
    // Only a base time above zero counts as set; zero leads to the placeholder.
    const TDateTime base = iPlaylist->GetBaseTime();
    if (base > 0)
        return FormatDateTimeEx(QStringLiteral("ddddd t"), false, base);
    return TranslateText("Untitled");
}

}  // namespace

// The span views a constant array of static lifetime, so callers may keep it. Entries come in
// ascending order of code.
std::span<const THTMLEntity> HTMLEntities() { return kHTMLEntities; }

// Replaces characters that have a named entity and keeps the others as they are, which suits a
// page stored as UTF-8. Quotes are replaced too, so the result can also stand inside a quoted
// attribute value, as SavePlaylist uses it for the attribute class names. Escaping twice would
// spoil the text, because the ampersand of an entity is itself replaced.
QString HTMLEscape(const QString& iText)
{
    QString result;
    result.reserve(iText.size());
    int blanks = 0;
    for (const QChar c : iText) {
        // Browsers collapse a run of blanks into one, so every second blank of a run becomes a
        // non-breaking one. Three blanks in a row come out as plain, non-breaking, plain: the
        // width is kept and the line can still wrap.
        if (c == u' ') {
            result += blanks % 2 == 1 ? QStringLiteral("&nbsp;") : QStringLiteral(" ");
            ++blanks;
            continue;
        }
        // Ends the run, so single blanks between words all stay plain.
        blanks = 0;
        const char16_t code = c.unicode();
        // A shortcut for the most frequent characters: none of them is in the table, so skipping
        // the search does not change the result.
        if ((code >= u'A' && code <= u'Z') || (code >= u'a' && code <= u'z') || (code >= u'0' && code <= u'9') ||
            code == u'_') {
            result += c;
            continue;
        }
        // Gives the first entry whose code is not below the character's, which need not be a
        // match. For "#" (0x23) it stops at 0x26, the ampersand, so the equality test below is
        // what keeps "#" unchanged. Surrogate halves lie above the last code, 0x2666, so they
        // reach the end and pairs are copied intact.
        const auto entity = std::lower_bound(std::begin(kHTMLEntities), std::end(kHTMLEntities), code,
                                             [](const THTMLEntity& e, char16_t v) { return e.Code < v; });
        if (entity != std::end(kHTMLEntities) && entity->Code == code)
            result += u'&' + QLatin1StringView(entity->Name) + u';';
        else
            result += c;
    }
    return result;
}

// The title placeholder occurs twice, in the head and in the heading, and the caller fills both
// with escaped text. The style rules select by the class names that SavePlaylist writes into the
// rows, so a renamed class must change in both places. The table opened here is closed by the
// footer.
QString PlaylistExportHeaderResource()
{
    return QStringLiteral(
        "<!DOCTYPE html>\r\n"
        "<html>\r\n"
        "<head>\r\n"
        "<meta charset=\"utf-8\">\r\n"
        "<title>%PLAYLISTTITLE%</title>\r\n"
        "<style type=\"text/css\">\r\n"
        "body { font-family: Arial; }\r\n"
        "span.itemtitle { font-weight: bold; }\r\n"
        "tr.item { border: 1px solid #808080; }\r\n"
        "td.itemduration, td.itemramp { text-align: right; }\r\n"
        "td.itemending { text-align: center; }\r\n"
        "table.playlist { table-layout: fixed; border-collapse: collapse; border: 1px solid #808080; }\r\n"
        "</style>\r\n"
        "</head>\r\n"
        "<body>\r\n"
        "<h1>%PLAYLISTTITLE%</h1>\r\n"
        "<table class=\"playlist\" width=\"100%\">");
}

// Closes the table, body and document that the header opened; the rows have to be added between
// the two.
QString PlaylistExportFooterResource()
{
    return QStringLiteral(
        "</table>\r\n"
        "</body>\r\n"
        "</html>");
}

// ---- HTML

void THTMLPlaylistExporter::DeclareClass(TClassDecl& c)
{
    c.ID("HTML").Description("Printable HTML").Add<PlaylistFileExtensionAttribute>(QStringLiteral("html"));
}

// Shares the "html" extension with the plain exporter, so the extension alone does not tell the
// two apart; the ID does.
void TExtHTMLPlaylistExporter::DeclareClass(TClassDecl& c)
{
    c.ID("ExtHTML").Description("Printable HTML (Extended)").Add<PlaylistFileExtensionAttribute>(QStringLiteral("html"));
}

// The flag is all that separates this page from the plain one when saving; the shared SavePlaylist
// reads it.
TExtHTMLPlaylistExporter::TExtHTMLPlaylistExporter(IInstanceData* iInstance) : TBaseHTMLPlaylistExporter(iInstance)
{
    fExtended = true;
}

void TBaseHTMLPlaylistExporter::SavePlaylist(IPlaylist* iPlaylist, const QString& iFilename, IProgressIndicator*)
{
    const QString clockFormat =
        Instance()->GetConfig()->ReadString(QStringLiteral("gui"), QStringLiteral("General"), QStringLiteral("ClockFormat"),
                                            QStringLiteral("tt"));
    // Stays empty for the plain page, which also switches off the attribute cells further down.
    const QStringList attributes = fExtended ? StandardAttributeNames(Instance()) : QStringList();
    QStringList lines;
    QString title;
    {
        // One read scope spans the title and all rows, so they describe the same state of the
        // playlist. It closes before the file is written, so a slow disk does not hold up the
        // playlist.
        TReadScope read(*iPlaylist);
        title = HTMLEscape(PageTitle(iPlaylist));
        lines << PlaylistExportHeaderResource().replace(QStringLiteral("%PLAYLISTTITLE%"), title);
        for (int i = 0; i < iPlaylist->GetCount(); ++i) {
            Ref<IPlaylistItem> item = iPlaylist->GetItem(i);
            lines << QStringLiteral("<tr class=\"item\">");
            // Positions count from 1 and include every item. An excluded one still gets its row
            // and number, and only its start cell stays blank.
            lines << QStringLiteral("<td class=\"itemposition\">%1</td>").arg(i + 1);
            if (fExtended)
                lines << QStringLiteral("<td class=\"itemstarttime\">") +
                             HTMLEscape(StartText(iPlaylist, i, item.get(), clockFormat)) + QStringLiteral("</td>");
            lines << QStringLiteral("<td>");
            lines << QStringLiteral("<span class=\"itemtitle\">") + HTMLEscape(item->GetTitle()) +
                         QStringLiteral("</span><br />");
            lines << QStringLiteral("<span class=\"itemartist\">") + HTMLEscape(item->GetArtist()) +
                         QStringLiteral("</span><br />");
            lines << QStringLiteral("</td>");
            lines << QStringLiteral("<td class=\"itemduration\">") +
                         HTMLEscape(FormatSeconds(QStringLiteral("hh:nn:ss"), true, item->GetEffectivePlaybackDuration())) +
                         QStringLiteral("</td>");
            lines << QStringLiteral("<td class=\"itemramp\">") +
                         HTMLEscape(GetCueCountdownText(item.get(), nullptr, QStringLiteral("nn:ss"), QStringLiteral("/"),
                                                        false, true, false)) +
                         QStringLiteral("</td>");
            lines << QStringLiteral("<td class=\"itemending\">") + HTMLEscape(item->GetEndType()) + QStringLiteral("</td>");
            if (!attributes.isEmpty()) {
                // Fetched once per item. An item without attributes still writes one empty cell
                // per name, which keeps the columns aligned across rows.
                Ref<IStrings> values = item->GetAttributes();
                for (const QString& name : attributes)
                    lines << QStringLiteral("<td class=\"itemattribute itemattribute-") + HTMLEscape(name) +
                                 QStringLiteral("\">") + HTMLEscape(values ? values->GetValue(name) : QString()) +
                                 QStringLiteral("</td>");
            }
            lines << QStringLiteral("</tr>");
        }
    }
    lines << PlaylistExportFooterResource().replace(QStringLiteral("%PLAYLISTTITLE%"), title);
    // UTF-8 is required here because the header declares that charset.
    WriteExportFile(iFilename, TextFromLines(lines).toUtf8());
}

// ---- custom text

void TCustomTextPlaylistExporter::DeclareClass(TClassDecl& c)
{
    c.ID("CustomText").Description("Custom Text File").Add<PlaylistFileExtensionAttribute>(QStringLiteral("txt"));
}

// Expands the configured format once per item, giving one entry per item in playlist order.
// Without a configured format the format is empty.
void TCustomTextPlaylistExporter::SavePlaylist(IPlaylist* iPlaylist, const QString& iFilename, IProgressIndicator*)
{
    const QString format = Instance()->GetConfig()->ReadString(QStringLiteral("Sendalon"), QStringLiteral("CustomTextExport"),
                                                               QStringLiteral("Format"), QString());
    QStringList lines;
    {
        TReadScope read(*iPlaylist);
        for (int i = 0; i < iPlaylist->GetCount(); ++i) {
            Ref<IPlaylistItem> item = iPlaylist->GetItem(i);
            // A fresh context for each item, so no value carries over from the one before. Its
            // current time is the item's calculated start, not the time of the export.
            TExpandVariablesContext context;
            context.CurrentTime = iPlaylist->GetStartTime(i, sttCalculated);
            context.ActualDuration = item->GetDuration();
            lines << DoExpandVars(Instance(), context, item.get(), format);
        }
    }
    const QString text = TextFromLines(lines);
    bool lossless = true;
    // Windows-1252 is kept only if the whole text fits. An "é" does, as the single byte 0xE9, but
    // one Greek letter in any item switches the entire file to UTF-8. The leading byte order mark
    // then lets a reader recognise the encoding.
    QByteArray bytes = EncodeWindows1252(text, &lossless);
    if (!lossless)
        bytes = QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    WriteExportFile(iFilename, bytes);
}

// ---- registration

void RegisterPlaylistExportClasses(IFactory* iFactory)
{
    // All three register under the same interface ID, so whoever asks the factory for playlist
    // exporters has to choose between them by class.
    iFactory->RegisterClass(IID_IPlaylistExporter, CreateAdapter(THTMLPlaylistExporter::ClassInfo()).get(), 0);
    iFactory->RegisterClass(IID_IPlaylistExporter, CreateAdapter(TExtHTMLPlaylistExporter::ClassInfo()).get(), 0);
    iFactory->RegisterClass(IID_IPlaylistExporter, CreateAdapter(TCustomTextPlaylistExporter::ClassInfo()).get(), 0);
}
