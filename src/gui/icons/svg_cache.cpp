/*
 * Keeps SVG sources by name and hands out images drawn from them at the size and in the colour
 * mode a caller asks for. The constructor fills fSources from the built-in table, LoadCustomImages
 * adds or replaces entries from a folder, and GetSVG draws an image on first request and keeps it
 * in fImages. Paint goes through GetSVG and so shares those images. Whoever replaces a source must
 * also drop the images drawn from it. The methods take no lock themselves, so calls, GetSVG and
 * Paint included, must not overlap on several threads.
 */
#include "gui/icons/svg_cache.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtGui/QPainter>
#include <QtSvg/QSvgRenderer>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// Simple shapes on a 24 by 24 grid; a site that wants other artwork puts its own files in the
// images folder.
struct TBuiltIn {
    // The key in the form Key() builds: lower case, with one backslash between category and name.
    // The constructor inserts it as it stands, so a capital letter here would make the icon
    // unreachable.
    const char* Name;
    // The whole SVG document as one null-terminated string; adjacent literals are joined at
    // compile time.
    const char* Body;
};

// Opens each document of the table with a view box of 24 by 24 units. Attributes stand in single
// quotes so the C++ literals need no escapes. No width or height is given, so the size comes from
// the rectangle used in Render: at 48 pixels one unit covers 2 pixels, and a stroke of width 2
// comes out 4 pixels wide.
#define SVG_OPEN "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>"
// Closes what SVG_OPEN began. A row without it would not be well-formed XML, and built-in rows are
// not checked when the constructor takes them in.
#define SVG_CLOSE "</svg>"

// Rows are found by name, so their order carries no meaning, but names must be unique: of two
// equal ones the later replaces the earlier. Within a row, shapes are painted in the order
// written, so a background comes first; in timing\hard the hands would vanish under the filled
// disc the other way round. Lower-case path letters are relative: M7 4.5v15l13-7.5z starts at (7,
// 4.5), goes down to (7, 19.5), across to (20, 12) and closes as a triangle.
const TBuiltIn kBuiltIn[] = {
    // Timing of an item.
    // Outlines in a middle grey, seen on the light and on the dark rows alike.
    {"timing\\normal",
     SVG_OPEN "<circle cx='12' cy='12' r='9' fill='none' stroke='#7F8C8D' stroke-width='2'/>"
              "<path d='M12 7v5l3 3' fill='none' stroke='#7F8C8D' stroke-width='2'/>" SVG_CLOSE},
    {"timing\\hard",
     SVG_OPEN "<circle cx='12' cy='12' r='9' fill='#E74C3C'/>"
              "<path d='M12 7v5l3 3' fill='none' stroke='#FFFFFF' stroke-width='2'/>" SVG_CLOSE},
    {"timing\\soft",
     SVG_OPEN "<circle cx='12' cy='12' r='9' fill='#F39C12'/>"
              "<path d='M12 7v5l3 3' fill='none' stroke='#FFFFFF' stroke-width='2'/>" SVG_CLOSE},
    {"timing\\backtimed",
     SVG_OPEN "<circle cx='12' cy='12' r='9' fill='#3498DB'/>"
              "<path d='M15 8l-5 4 5 4' fill='none' stroke='#FFFFFF' stroke-width='2'/>" SVG_CLOSE},
    {"timing\\fixed",
     SVG_OPEN "<rect x='4' y='4' width='16' height='16' rx='3' fill='#9B59B6'/>"
              "<path d='M12 8v4h3' fill='none' stroke='#FFFFFF' stroke-width='2'/>" SVG_CLOSE},
    {"timing\\excluded",
     SVG_OPEN "<circle cx='12' cy='12' r='9' fill='none' stroke='#7F8C8D' stroke-width='2'/>"
              "<path d='M6 18L18 6' stroke='#7F8C8D' stroke-width='2'/>" SVG_CLOSE},
    {"timing\\padding", SVG_OPEN "<rect x='3' y='9' width='18' height='6' fill='#95A5A6'/>" SVG_CLOSE},
    {"timing\\warning",
     SVG_OPEN "<path d='M12 3L22 20H2z' fill='#F1C40F'/>"
              "<path d='M12 9v5M12 16v2' stroke='#2C3E50' stroke-width='2'/>" SVG_CLOSE},
    // Playlist row states and links.
    {"playlist\\played", SVG_OPEN "<path d='M5 12l5 5 9-10' fill='none' stroke='#27AE60' stroke-width='3'/>" SVG_CLOSE},
    {"playlist\\skipped", SVG_OPEN "<path d='M5 6l7 6-7 6zM12 6l7 6-7 6z' fill='#95A5A6'/>" SVG_CLOSE},
    {"playlist\\error",
     SVG_OPEN "<circle cx='12' cy='12' r='10' fill='#E74C3C'/>"
              "<path d='M8 8l8 8M16 8l-8 8' stroke='#FFFFFF' stroke-width='2.5'/>" SVG_CLOSE},
    {"playlist\\expand", SVG_OPEN "<path d='M6 9l6 6 6-6' fill='none' stroke='#3498DB' stroke-width='3'/>" SVG_CLOSE},
    {"playlist\\linked",
     SVG_OPEN
     "<rect x='3' y='8' width='10' height='8' rx='4' fill='none' stroke='#2980B9' stroke-width='2'/>"
     "<rect x='11' y='8' width='10' height='8' rx='4' fill='none' stroke='#2980B9' stroke-width='2'/>" SVG_CLOSE},
    {"playlist\\endofchain",
     SVG_OPEN "<rect x='3' y='8' width='10' height='8' rx='4' fill='none' stroke='#2980B9' stroke-width='2'/>"
              "<path d='M17 6v12' stroke='#2980B9' stroke-width='2'/>" SVG_CLOSE},
    {"playlist\\notlinked",
     SVG_OPEN
     "<rect x='3' y='8' width='8' height='8' rx='4' fill='none' stroke='#BDC3C7' stroke-width='2'/>"
     "<rect x='13' y='8' width='8' height='8' rx='4' fill='none' stroke='#BDC3C7' stroke-width='2'/>" SVG_CLOSE},
    {"playlist\\prebuffer_error", SVG_OPEN "<circle cx='12' cy='12' r='10' fill='#C0392B'/>" SVG_CLOSE},
    {"playlist\\prebuffer_running", SVG_OPEN "<circle cx='12' cy='12' r='10' fill='#F1C40F'/>" SVG_CLOSE},
    {"playlist\\prebuffer_warning", SVG_OPEN "<circle cx='12' cy='12' r='10' fill='#E67E22'/>" SVG_CLOSE},
    {"playlist\\prebuffer_ok", SVG_OPEN "<circle cx='12' cy='12' r='10' fill='#2ECC71'/>" SVG_CLOSE},
    // AutoMix marks are drawn as small badges over the item icon: a filled disc reads at 10 px.
    {"playlist\\automix",
     SVG_OPEN "<circle cx='12' cy='12' r='11' fill='#16A085'/>"
              "<path d='M5 16c5 0 5-8 14-8' fill='none' stroke='#FFFFFF' stroke-width='3'/>" SVG_CLOSE},
    {"playlist\\automixlocked",
     SVG_OPEN "<circle cx='12' cy='12' r='11' fill='#7F8C8D'/><rect x='7' y='11' width='10' height='7' rx='1' fill='#FFFFFF'/>"
              "<path d='M9 11V9a3 3 0 0 1 6 0v2' fill='none' stroke='#FFFFFF' stroke-width='2'/>" SVG_CLOSE},
    // Item types: one per type, a coloured tile with a white sign, told apart by colour and sign
    // at a glance on light and dark rows alike. "(not set)", the type of every imported file,
    // shows a sound wave: it is an audio file like any other.
#define TILE(colour) "<rect x='2' y='2' width='20' height='20' rx='4' fill='" colour "'/>"
    {"itemtype\\unknown",
     SVG_OPEN TILE("#4A6378") "<path d='M5 12h2l1.5-4 2 8 2-10 2 12 2-8 1.5 4H19' fill='none' stroke='#FFFFFF' "
                              "stroke-width='1.8' stroke-linejoin='round'/>" SVG_CLOSE},
    {"itemtype\\music",
     SVG_OPEN
     "<rect x='2' y='2' width='20' height='20' rx='4' fill='#3498DB'/>"
     "<path d='M10 16V7l7-2v9' fill='none' stroke='#FFFFFF' stroke-width='2'/>"
     "<circle cx='8' cy='16' r='2.5' fill='#FFFFFF'/><circle cx='15' cy='14' r='2.5' fill='#FFFFFF'/>" SVG_CLOSE},
    {"itemtype\\voice",
     SVG_OPEN "<rect x='2' y='2' width='20' height='20' rx='4' fill='#8E44AD'/>"
              "<rect x='9' y='5' width='6' height='10' rx='3' fill='#FFFFFF'/>"
              "<path d='M7 12a5 5 0 0 0 10 0M12 17v3' fill='none' stroke='#FFFFFF' stroke-width='2'/>" SVG_CLOSE},
    {"itemtype\\news",
     SVG_OPEN "<rect x='2' y='2' width='20' height='20' rx='4' fill='#7F8C8D'/>"
              "<path d='M6 7h12M6 11h12M6 15h8' stroke='#FFFFFF' stroke-width='2'/>" SVG_CLOSE},
    {"itemtype\\weather",
     SVG_OPEN TILE("#5DADE2") "<circle cx='9' cy='9' r='3.5' fill='#F9E79F'/>"
                              "<path d='M7 18h10a3 3 0 0 0 0-6 4.5 4.5 0 0 0-8.5 1.2A2.5 2.5 0 0 0 7 18z' "
                              "fill='#FFFFFF'/>" SVG_CLOSE},
    {"itemtype\\traffic",
     SVG_OPEN TILE("#E67E22") "<path d='M7 11l2-4h6l2 4z' fill='#FFFFFF'/>"
                              "<rect x='5' y='11' width='14' height='5' rx='1.5' fill='#FFFFFF'/>"
                              "<circle cx='8.5' cy='17' r='1.8' fill='#34495E'/>"
                              "<circle cx='15.5' cy='17' r='1.8' fill='#34495E'/>" SVG_CLOSE},
    {"itemtype\\advertising",
     SVG_OPEN "<rect x='2' y='2' width='20' height='20' rx='4' fill='#1ABC9C'/>"
              "<path d='M6 10v4h3l6 4V6l-6 4z' fill='#FFFFFF'/>" SVG_CLOSE},
    {"itemtype\\package",
     SVG_OPEN TILE("#117A65") "<path d='M6 9l2-3h8l2 3z' fill='#FFFFFF'/>"
                              "<rect x='6' y='9' width='12' height='9' fill='#FFFFFF'/>"
                              "<path d='M12 9v4' stroke='#117A65' stroke-width='2'/>" SVG_CLOSE},
    {"itemtype\\jingle",
     SVG_OPEN "<rect x='2' y='2' width='20' height='20' rx='4' fill='#F39C12'/>"
              "<path d='M12 5l2 5h5l-4 3 2 6-5-4-5 4 2-6-4-3h5z' fill='#FFFFFF'/>" SVG_CLOSE},
    {"itemtype\\sound",
     SVG_OPEN TILE("#D35400") "<path d='M5 10v4h3l4 3V7l-4 3z' fill='#FFFFFF'/>"
                              "<path d='M15 9a4 4 0 0 1 0 6M17.5 6.5a7.5 7.5 0 0 1 0 11' fill='none' "
                              "stroke='#FFFFFF' stroke-width='1.8'/>" SVG_CLOSE},
    {"itemtype\\trailer",
     SVG_OPEN TILE("#A04000") "<rect x='5' y='6' width='14' height='12' rx='1.5' fill='#FFFFFF'/>"
                              "<path d='M10 9v6l5-3z' fill='#A04000'/>" SVG_CLOSE},
    {"itemtype\\promo",
     SVG_OPEN TILE("#C2185B") "<path d='M5 5h7l7 7-7 7-7-7z' fill='#FFFFFF'/>"
                              "<circle cx='8.5' cy='8.5' r='1.6' fill='#C2185B'/>" SVG_CLOSE},
    {"itemtype\\sponsorship",
     SVG_OPEN TILE("#B7950B") "<path d='M9 13l-1.5 6 4.5-2 4.5 2-1.5-6z' fill='#FFFFFF'/>"
                              "<circle cx='12' cy='10' r='4.5' fill='#FFFFFF'/>"
                              "<circle cx='12' cy='10' r='2' fill='#B7950B'/>" SVG_CLOSE},
    {"itemtype\\sweeper",
     SVG_OPEN TILE("#2E86C1") "<path d='M4 16c4-8 10-10 16-9' fill='none' stroke='#FFFFFF' stroke-width='2.5'/>"
                              "<path d='M4 19.5c5-5 10-6 16-6' fill='none' stroke='#FFFFFF' stroke-width='1.5'/>" SVG_CLOSE},
    {"itemtype\\drop",
     SVG_OPEN TILE("#5B2C6F") "<path d='M12 4c3 4.5 5 7.2 5 9.5a5 5 0 0 1-10 0C7 11.2 9 8.5 12 4z' "
                              "fill='#FFFFFF'/>" SVG_CLOSE},
    {"itemtype\\stationid",
     SVG_OPEN TILE("#C0392B") "<path d='M12 9l-4 11M12 9l4 11M9.6 15.5h4.8' fill='none' stroke='#FFFFFF' "
                              "stroke-width='1.8'/><circle cx='12' cy='7.5' r='1.8' fill='#FFFFFF'/>"
                              "<path d='M8.5 4.5a4.5 4.5 0 0 0 0 6M15.5 4.5a4.5 4.5 0 0 1 0 6' fill='none' "
                              "stroke='#FFFFFF' stroke-width='1.5'/>" SVG_CLOSE},
    {"itemtype\\bed",
     SVG_OPEN TILE("#48C9B0") "<path d='M4 9c2-2 4 2 6 0s4 2 6 0 4 0 4 0M4 15c2-2 4 2 6 0s4 2 6 0 4 0 4 0' "
                              "fill='none' stroke='#FFFFFF' stroke-width='2'/>" SVG_CLOSE},
    {"itemtype\\instrumental",
     SVG_OPEN TILE("#2874A6") "<rect x='5' y='6' width='14' height='12' fill='#FFFFFF'/>"
                              "<path d='M8.5 6v12M12 6v12M15.5 6v12' stroke='#2874A6' stroke-width='1'/>"
                              "<rect x='7.5' y='6' width='2' height='7' fill='#1B2631'/>"
                              "<rect x='14.5' y='6' width='2' height='7' fill='#1B2631'/>" SVG_CLOSE},
    {"itemtype\\show",
     SVG_OPEN TILE("#6C3483") "<rect x='4' y='5' width='16' height='11' rx='1.5' fill='#FFFFFF'/>"
                              "<path d='M10.5 8v5l4-2.5z' fill='#6C3483'/>"
                              "<path d='M8 19h8' stroke='#FFFFFF' stroke-width='2'/>" SVG_CLOSE},
    {"itemtype\\stream",
     SVG_OPEN
     "<rect x='2' y='2' width='20' height='20' rx='4' fill='#16A085'/>"
     "<circle cx='12' cy='15' r='2' fill='#FFFFFF'/>"
     "<path d='M7 11a7 7 0 0 1 10 0M4 8a11 11 0 0 1 16 0' fill='none' stroke='#FFFFFF' stroke-width='2'/>" SVG_CLOSE},
    {"itemtype\\container",
     SVG_OPEN TILE("#7D6608") "<rect x='5' y='5' width='14' height='3.5' rx='1' fill='#FFFFFF'/>"
                              "<rect x='5' y='10.25' width='14' height='3.5' rx='1' fill='#FFFFFF'/>"
                              "<rect x='5' y='15.5' width='14' height='3.5' rx='1' fill='#FFFFFF'/>" SVG_CLOSE},
    {"itemtype\\playlist",
     SVG_OPEN TILE("#1F618D") "<path d='M9 7h10M9 12h10M9 17h10' stroke='#FFFFFF' stroke-width='2'/>"
                              "<circle cx='6' cy='7' r='1.4' fill='#FFFFFF'/><circle cx='6' cy='12' r='1.4' fill='#FFFFFF'/>"
                              "<circle cx='6' cy='17' r='1.4' fill='#FFFFFF'/>" SVG_CLOSE},
    {"itemtype\\command",
     SVG_OPEN TILE("#273746") "<path d='M6 8l4 4-4 4' fill='none' stroke='#FFFFFF' stroke-width='2'/>"
                              "<path d='M12 16h6' stroke='#FFFFFF' stroke-width='2'/>" SVG_CLOSE},
    {"itemtype\\cartwallpage",
     SVG_OPEN TILE("#922B21") "<rect x='5' y='5' width='6' height='6' rx='1' fill='#FFFFFF'/>"
                              "<rect x='13' y='5' width='6' height='6' rx='1' fill='#FFFFFF'/>"
                              "<rect x='5' y='13' width='6' height='6' rx='1' fill='#FFFFFF'/>"
                              "<rect x='13' y='13' width='6' height='6' rx='1' fill='#F5B7B1'/>" SVG_CLOSE},
    {"itemtype\\break",
     SVG_OPEN "<rect x='2' y='2' width='20' height='20' rx='4' fill='#7F8C8D'/>"
              "<path d='M9 7v10M15 7v10' stroke='#FFFFFF' stroke-width='3'/>" SVG_CLOSE},
    {"itemtype\\dummy",
     SVG_OPEN TILE("#7B7D7D") "<rect x='6' y='6' width='12' height='12' fill='none' stroke='#FFFFFF' "
                              "stroke-width='2' stroke-dasharray='3 2'/>" SVG_CLOSE},
    {"itemtype\\silence",
     SVG_OPEN TILE("#A6ACAF") "<path d='M6 12h12' stroke='#FFFFFF' stroke-width='3'/>" SVG_CLOSE},
    {"itemtype\\error",
     SVG_OPEN TILE("#E74C3C") "<path d='M8 8l8 8M16 8l-8 8' stroke='#FFFFFF' stroke-width='2.5'/>" SVG_CLOSE},
    {"itemtype\\other",
     SVG_OPEN TILE("#85929E") "<circle cx='7' cy='12' r='1.8' fill='#FFFFFF'/><circle cx='12' cy='12' r='1.8' "
                              "fill='#FFFFFF'/><circle cx='17' cy='12' r='1.8' fill='#FFFFFF'/>" SVG_CLOSE},
    // The site's own types: numbered tiles, the numbers drawn as strokes (no font needed).
    {"itemtype\\custom1",
     SVG_OPEN TILE("#D68910") "<path d='M9.5 8.5L13 6v12' fill='none' stroke='#FFFFFF' stroke-width='2.5'/>" SVG_CLOSE},
    {"itemtype\\custom2",
     SVG_OPEN TILE("#239B56") "<path d='M9 9a3 3 0 0 1 6 0c0 2.5-6 5-6 9h6.5' fill='none' stroke='#FFFFFF' "
                              "stroke-width='2.2'/>" SVG_CLOSE},
    {"itemtype\\custom3",
     SVG_OPEN TILE("#884EA0") "<path d='M9 6.5h6l-3.5 4a3.5 3.5 0 1 1-3 5' fill='none' stroke='#FFFFFF' "
                              "stroke-width='2.2'/>" SVG_CLOSE},
#undef TILE
    // General marks of lists and dialogs: round badges with a white sign, so they read on any
    // row colour.
    {"general\\plus",
     SVG_OPEN "<circle cx='12' cy='12' r='10' fill='#27AE60'/>"
              "<path d='M12 6.5v11M6.5 12h11' stroke='#FFFFFF' stroke-width='2.5'/>" SVG_CLOSE},
    {"general\\minus",
     SVG_OPEN "<circle cx='12' cy='12' r='10' fill='#C0392B'/>"
              "<path d='M6.5 12h11' stroke='#FFFFFF' stroke-width='2.5'/>" SVG_CLOSE},
    {"general\\edit",
     SVG_OPEN "<circle cx='12' cy='12' r='10' fill='#E67E22'/>"
              "<path d='M7.5 16.5l1-3.5 6-6 2.5 2.5-6 6z' fill='#FFFFFF'/>" SVG_CLOSE},
    {"general\\error",
     SVG_OPEN "<circle cx='12' cy='12' r='10' fill='#C0392B'/>"
              "<path d='M12 6.5v7' stroke='#FFFFFF' stroke-width='2.5'/><circle cx='12' cy='17' r='1.5' fill='#FFFFFF'/>"
     SVG_CLOSE},
    {"general\\checkmark",
     SVG_OPEN "<circle cx='12' cy='12' r='10' fill='#27AE60'/>"
              "<path d='M7 12.5l3.5 3.5 6.5-7' fill='none' stroke='#FFFFFF' stroke-width='2.5'/>" SVG_CLOSE},
    {"general\\warning",
     SVG_OPEN "<path d='M12 2.5l10 18H2z' fill='#F1C40F'/>"
              "<path d='M12 9v6' stroke='#2C3E50' stroke-width='2.2'/><circle cx='12' cy='17.8' r='1.2' fill='#2C3E50'/>"
     SVG_CLOSE},
    {"general\\info",
     SVG_OPEN "<circle cx='12' cy='12' r='10' fill='#3498DB'/>"
              "<circle cx='12' cy='7.2' r='1.5' fill='#FFFFFF'/><path d='M12 10.5v7' stroke='#FFFFFF' stroke-width='2.5'/>"
     SVG_CLOSE},
    {"general\\question",
     SVG_OPEN "<circle cx='12' cy='12' r='10' fill='#3498DB'/>"
              "<path d='M9 9.5a3 3 0 1 1 4.2 2.7c-.8.4-1.2 1-1.2 1.8v.5' fill='none' stroke='#FFFFFF' stroke-width='2.2'/>"
              "<circle cx='12' cy='17.5' r='1.3' fill='#FFFFFF'/>" SVG_CLOSE},
    {"general\\close",
     SVG_OPEN "<path d='M6 6l12 12M18 6L6 18' stroke='#7F8C8D' stroke-width='2.5'/>" SVG_CLOSE},
    {"general\\search",
     SVG_OPEN "<circle cx='10' cy='10' r='6' fill='none' stroke='#7F8C8D' stroke-width='2.5'/>"
              "<path d='M14.5 14.5L20 20' stroke='#7F8C8D' stroke-width='3'/>" SVG_CLOSE},
    {"general\\refresh",
     SVG_OPEN "<path d='M19 12a7 7 0 1 1-2.1-5' fill='none' stroke='#3498DB' stroke-width='2.5'/>"
              "<path d='M18.5 3v5h-5z' fill='#3498DB'/>" SVG_CLOSE},
    {"general\\save",
     SVG_OPEN "<path d='M4 3h13l3 3v15H4z' fill='#3498DB'/><rect x='7' y='3' width='9' height='6' fill='#FFFFFF'/>"
              "<rect x='7' y='13' width='10' height='6' rx='1' fill='#FFFFFF'/>" SVG_CLOSE},
    {"general\\open",
     SVG_OPEN "<path d='M2 6h7l2 2h11v12H2z' fill='#F39C12'/><path d='M2 10h20v10H2z' fill='#F1C40F'/>" SVG_CLOSE},
    {"general\\delete",
     SVG_OPEN "<path d='M5 7h14l-1.3 14H6.3z' fill='#7F8C8D'/><path d='M3 5h18M9 5V3h6v2' stroke='#7F8C8D' "
              "stroke-width='2' fill='none'/>" SVG_CLOSE},
    // Transport of the players and the automation: dark grey signs on no background, so the
    // buttons' own colours show around them.
    {"player\\play", SVG_OPEN "<path d='M7 4.5v15l13-7.5z' fill='#27AE60'/>" SVG_CLOSE},
    {"player\\pause", SVG_OPEN "<rect x='6' y='5' width='4' height='14' fill='#F39C12'/>"
                                "<rect x='14' y='5' width='4' height='14' fill='#F39C12'/>" SVG_CLOSE},
    {"player\\stop", SVG_OPEN "<rect x='6' y='6' width='12' height='12' fill='#C0392B'/>" SVG_CLOSE},
    {"player\\next", SVG_OPEN "<path d='M4 5v14l10-7z' fill='#2C3E50'/><rect x='16' y='5' width='3' height='14' "
                               "fill='#2C3E50'/>" SVG_CLOSE},
    {"player\\previous", SVG_OPEN "<path d='M20 5v14l-10-7z' fill='#2C3E50'/><rect x='5' y='5' width='3' "
                                   "height='14' fill='#2C3E50'/>" SVG_CLOSE},
    {"player\\fadeout", SVG_OPEN "<path d='M3 6l18 12H3z' fill='#8E44AD'/>" SVG_CLOSE},
    {"player\\pfl", SVG_OPEN "<path d='M5 14v-2a7 7 0 0 1 14 0v2' fill='none' stroke='#2980B9' stroke-width='2.5'/>"
                              "<rect x='3' y='13' width='5' height='7' rx='1.5' fill='#2980B9'/>"
                              "<rect x='16' y='13' width='5' height='7' rx='1.5' fill='#2980B9'/>" SVG_CLOSE},
    {"player\\eject", SVG_OPEN "<path d='M12 4l8 9H4z' fill='#2C3E50'/><rect x='4' y='16' width='16' height='3' "
                                "fill='#2C3E50'/>" SVG_CLOSE},
    {"player\\loop", SVG_OPEN "<path d='M6 15V10a3 3 0 0 1 3-3h9' fill='none' stroke='#16A085' stroke-width='2.5'/>"
                               "<path d='M16 3.5l4 3.5-4 3.5z' fill='#16A085'/>"
                               "<path d='M18 9v5a3 3 0 0 1-3 3H6' fill='none' stroke='#16A085' stroke-width='2.5'/>"
                               "<path d='M8 13.5l-4 3.5 4 3.5z' fill='#16A085'/>" SVG_CLOSE},
    {"player\\record", SVG_OPEN "<circle cx='12' cy='12' r='7' fill='#E74C3C'/>" SVG_CLOSE},
    {"player\\automation", SVG_OPEN "<circle cx='12' cy='12' r='9' fill='none' stroke='#27AE60' stroke-width='2.5'/>"
                                     "<path d='M10 8v8l6-4z' fill='#27AE60'/>" SVG_CLOSE},
    {"player\\assist", SVG_OPEN "<circle cx='12' cy='12' r='9' fill='none' stroke='#F39C12' stroke-width='2.5'/>"
                                 "<rect x='9' y='8' width='2.5' height='8' fill='#F39C12'/>"
                                 "<rect x='12.5' y='8' width='2.5' height='8' fill='#F39C12'/>" SVG_CLOSE},
    {"player\\onair", SVG_OPEN "<rect x='2' y='6' width='20' height='12' rx='3' fill='#C0392B'/>"
                                "<circle cx='7' cy='12' r='2.5' fill='#FFFFFF'/>"
                                "<path d='M11 10h8M11 14h6' stroke='#FFFFFF' stroke-width='2'/>" SVG_CLOSE},
    // The playlist window's control bar: dark glyphs, read on its red, green and grey buttons.
    {"controlbar\\stop", SVG_OPEN "<rect x='6' y='6' width='12' height='12' fill='#1C2833'/>" SVG_CLOSE},
    {"controlbar\\play", SVG_OPEN "<path d='M7 4.5v15l13-7.5z' fill='#1C2833'/>" SVG_CLOSE},
    {"controlbar\\next", SVG_OPEN "<path d='M3 5v14l9-7zM12 5v14l9-7z' fill='#1C2833'/>" SVG_CLOSE},
    {"controlbar\\autofloat", SVG_OPEN "<path d='M12 3l4 5h-3v8h3l-4 5-4-5h3V8H8z' fill='#1C2833'/>" SVG_CLOSE},
    {"controlbar\\editbar", SVG_OPEN "<path d='M4 20h4l10-10-4-4L4 16z' fill='#1C2833'/>"
                                    "<path d='M15 5l4 4' stroke='#1C2833' stroke-width='2'/>" SVG_CLOSE},
    {"controlbar\\moveup", SVG_OPEN "<path d='M12 4l7 8h-4v8H9v-8H5z' fill='#1C2833'/>" SVG_CLOSE},
    {"controlbar\\movedown", SVG_OPEN "<path d='M12 20l7-8h-4V4H9v8H5z' fill='#1C2833'/>" SVG_CLOSE},
    // The cartwall window's toolbar.
    {"cartwall\\menu", SVG_OPEN "<path d='M4 6h16M4 12h16M4 18h16' stroke='#5D6D7E' stroke-width='2.5'/>" SVG_CLOSE},
    {"cartwall\\favorites", SVG_OPEN "<path d='M12 3l2.8 5.9 6.2.8-4.6 4.3 1.2 6.2L12 17.1 6.4 20.2l1.2-6.2L3 9.7l6.2-.8z' "
                                     "fill='#F1C40F' stroke='#B7950B' stroke-width='1'/>" SVG_CLOSE},
    {"cartwall\\newpage", SVG_OPEN "<path d='M6 3h8l4 4v14H6z' fill='#FFFFFF' stroke='#5D6D7E' stroke-width='1.5'/>"
                                   "<path d='M12 10v8M8 14h8' stroke='#27AE60' stroke-width='2.5'/>" SVG_CLOSE},
    {"cartwall\\openpage", SVG_OPEN "<path d='M3 6h6l2 2h10v11H3z' fill='#F5CBA7' stroke='#A04000' stroke-width='1.5'/>" SVG_CLOSE},
    {"cartwall\\savepage", SVG_OPEN "<path d='M4 4h13l3 3v13H4z' fill='#3498DB'/>"
                                    "<rect x='7' y='4' width='9' height='6' fill='#FFFFFF'/>"
                                    "<rect x='7' y='14' width='10' height='6' fill='#D6EAF8'/>" SVG_CLOSE},
    {"cartwall\\closepage", SVG_OPEN "<path d='M6 6l12 12M18 6L6 18' stroke='#C0392B' stroke-width='3'/>" SVG_CLOSE},
    {"cartwall\\designmode", SVG_OPEN "<rect x='3' y='3' width='8' height='8' fill='none' stroke='#5D6D7E' stroke-width='1.5'/>"
                                      "<rect x='13' y='3' width='8' height='8' fill='none' stroke='#5D6D7E' stroke-width='1.5'/>"
                                      "<rect x='3' y='13' width='18' height='8' fill='#AED6F1' stroke='#2E86C1' stroke-width='1.5'/>" SVG_CLOSE},
    {"cartwall\\next", SVG_OPEN "<path d='M4 5v14l9-7zM13 5v14l9-7z' fill='#27AE60'/>" SVG_CLOSE},
};

#undef SVG_OPEN
#undef SVG_CLOSE

// Draws one source into a square of iSize by iSize pixels on transparency, then greys the result
// pixel by pixel when asked. iSize must be at least 1, since an image of size 0 is null and cannot
// be painted on; GetSVG sees to that with std::max.
QImage Render(const QByteArray& iSource, int iSize, bool iGrayScale)
{
    // The grey loop below relies on this format: 32 bits a pixel, laid out like QRgb, with the
    // colours already scaled by alpha. Choosing another format means changing that loop as well.
    QImage image(iSize, iSize, QImage::Format_ARGB32_Premultiplied);
    // A new QImage starts with uninitialised pixels; without the fill, the places the drawing
    // leaves free would show garbage.
    image.fill(Qt::transparent);
    // The source is parsed anew for each image drawn. GetSVG keeps the result, so the cost falls
    // once for a given name, size and colour mode until the artwork is replaced.
    QSvgRenderer renderer(iSource);
    QPainter painter(&image);
    // By default the renderer stretches the view box over the whole target without regard for its
    // proportions: a file with a view box of 48 by 24 is squeezed to half its width relative to
    // its height. Artwork for the images folder should therefore have a square view box. A source
    // that does not parse draws nothing and leaves the image transparent.
    renderer.render(&painter, QRectF(0, 0, iSize, iSize));
    // The painter has to let go of the image before scanLine hands out its pixels for writing.
    painter.end();
    if (iGrayScale) {
        for (int y = 0; y < image.height(); ++y) {
            // The row start is asked for each y, so the loop does not depend on how many bytes lie
            // between two rows.
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = line[x];
                // qGray weighs red, green and blue by 11, 16 and 5 over 32. Opaque #E74C3C is
                // (231, 76, 60) and gives 4057 / 32 = 126. At alpha 128 it is stored as (116, 38,
                // 30) and gives 2034 / 32 = 63, which matches 126 * 128 / 255. The weights add up
                // to 32, so the grey cannot exceed the largest channel and stays within alpha, as
                // the premultiplied format demands.
                const int grey = qGray(p);
                // Premultiplied: the grey of a premultiplied colour is already scaled by alpha.
                line[x] = qRgba(grey, grey, grey, qAlpha(p));
            }
        }
    }
    return image;
}

}  // namespace

// Loads only the sources; no image is drawn until GetSVG is asked for one, so construction costs
// little more than copying the texts. The built-in artwork is in place before LoadCustomImages can
// run, which is what lets a file override it.
TSVGCache::TSVGCache()
{
    // The names hold ASCII only, so fromLatin1 takes them over unchanged. QByteArray copies the
    // text up to its terminating null.
    for (const TBuiltIn& icon : kBuiltIn)
        fSources.insert(QString::fromLatin1(icon.Name), QByteArray(icon.Body));
}

TSVGCache::~TSVGCache() = default;

// Gives the one cache that callers share, so artwork loaded from a folder through it and images
// already drawn serve all of them.
TSVGCache& TSVGCache::Global()
{
    // A function-local static is built on the first call, and once only even when several threads
    // arrive together. That covers the construction alone, not later use of the containers.
    static TSVGCache cache;
    return cache;
}

// The one form in which sources are stored and looked up: "Timing" and "Hard" give timing\hard, so
// callers may write both parts in any case.
QString TSVGCache::Key(const QString& iCategory, const QString& iName)
{
    return iCategory.toLower() + u'\\' + iName.toLower();
}

// Takes each readable, valid file that sits exactly one subfolder deep, the subfolder being the
// category: Playlist/Played.svg becomes playlist\played and replaces the built-in source. Names
// the table does not have are added. Files that do not fit are passed over, and whatever source
// the name had stays in place. Returns the number of files taken, 0 for a missing or empty folder.
// No name is ever removed here, so artwork from an earlier call stays in use even when its file is
// gone.
int TSVGCache::LoadCustomImages(const QString& iFolder)
{
    int taken = 0;
    const QDir root(iFolder);
    // Name filters ignore case by default, so PLAY.SVG is found as well. The order of the files is
    // not defined, which matters only when two paths differ just in case: both lead to one key,
    // and the file read last wins.
    QDirIterator it(iFolder, {u"*.svg"_s}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QString relative = root.relativeFilePath(path);
        // Drops the extension, four characters with its dot.
        relative.chop(4);
        // Qt writes paths with forward slashes on every platform, so the split does not depend on
        // the system's separator. play.svg gives one part and player/dark/play.svg three, and both
        // are skipped; player/play.svg gives the two that are needed.
        const QStringList parts = relative.toLower().split(u'/');
        if (parts.size() != 2)
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray source = file.readAll();
        // Parsed here just as a test, because a broken file, once taken, would replace working
        // artwork with a transparent image.
        if (!QSvgRenderer(source).isValid())
            continue;
        // Same form as Key() builds; the parts are lower case already, since the path was lowered
        // before the split.
        const QString key = parts[0] + u'\\' + parts[1];
        // Images drawn from the former source are now out of date and have to go in the same step.
        // The bar at the end of the search prefix marks the end of the name: playlist\automix|
        // matches playlist\automix|16|c but not playlist\automixlocked|16|c. The loop goes on from
        // the iterator erase returns, since the erased one is no longer valid. A reference GetSVG
        // gave out for such an image ends here too.
        fSources.insert(key, source);
        // Images drawn from the old artwork go.
        for (auto image = fImages.begin(); image != fImages.end();)
            image = image.key().startsWith(key + u'|') ? fImages.erase(image) : std::next(image);
        ++taken;
    }
    return taken;
}

// Lists the known sources, built-in and custom, in their stored form such as general\save.
QStringList TSVGCache::Names() const
{
    QStringList names = fSources.keys();
    // Sorting makes the result independent of the order in which the container yields its keys.
    names.sort();
    return names;
}

// Tells whether a source is known, not whether an image has been drawn from it. Callers that can
// do without an icon ask this first, as Paint and CreateEnumImageList do, because GetSVG throws
// for an unknown name.
bool TSVGCache::Contains(const QString& iCategory, const QString& iName) const
{
    return fSources.contains(Key(iCategory, iName));
}

// Returns the SVG text by value; QByteArray shares its data implicitly, so the text itself is not
// copied.
QByteArray TSVGCache::Source(const QString& iCategory, const QString& iName) const
{
    const auto found = fSources.constFind(Key(iCategory, iName));
    // The message shows the names as the caller wrote them rather than in lower case, which makes
    // the call easier to find. The form of arg with two arguments fills both places in one pass,
    // so a %2 inside the category is not taken for a placeholder.
    if (found == fSources.constEnd())
        throw ESVGError(u"Invalid SVG: %1\\%2"_s.arg(iCategory, iName));
    return *found;
}

// Gives the image for a name, size and colour mode, drawing it on the first request only. The
// reference points into fImages, where LoadCustomImages may erase the entry, so use it at once, as
// Paint does, or copy the QImage, which shares its pixels and costs little. An unknown name ends
// in the ESVGError thrown by Source.
const QImage& TSVGCache::GetSVG(const QString& iCategory, const QString& iName, bool iGrayScale, int iSize)
{
    // The key holds everything that shapes the image: general\save at 24 gives general\save|24|c
    // in colour and general\save|24|g in grey. With one part left out, a caller could get an image
    // of the wrong size or mode. The name comes first because LoadCustomImages finds outdated
    // images by that prefix.
    const QString key = Key(iCategory, iName) + u'|' + QString::number(iSize) + (iGrayScale ? u"|g"_s : u"|c"_s);
    auto found = fImages.find(key);
    // Source runs before insert, so an unknown name throws without leaving an entry in fImages.
    // Sizes below 1 are drawn as a single pixel but kept under the size that was asked for.
    if (found == fImages.end())
        found = fImages.insert(key, Render(Source(iCategory, iName), std::max(1, iSize), iGrayScale));
    return *found;
}

// Draws the icon at the top left of iRect, as a square of the shorter side; the rest of a longer
// rectangle is left untouched. For an unknown name or an empty rectangle it returns false with
// nothing drawn, so a caller can go on without an icon and need not catch ESVGError for a missing
// name.
bool TSVGCache::Paint(QPainter& iPainter, const QRectF& iRect, const QString& iCategory, const QString& iName,
                      bool iGrayScale)
{
    if (!Contains(iCategory, iName) || iRect.isEmpty())
        return false;
    // Cut to a whole number because images are kept by whole sizes: a rectangle of 40 by 16.8
    // gives 16 and shares its image with one of 16 by 16.
    const int size = int(std::min(iRect.width(), iRect.height()));
    // The target square has the size of the image, so the icon keeps its proportions; iRect itself
    // as the target would stretch it along the longer side.
    iPainter.drawImage(QRectF(iRect.topLeft(), QSizeF(size, size)), GetSVG(iCategory, iName, iGrayScale, size));
    return true;
}
