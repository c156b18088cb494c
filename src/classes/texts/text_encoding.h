#pragma once
// Texts prepared for other systems and taken apart: percent encodings for stream-server
// metadata and HTTP requests, the 8-bit character set of RDS, unprintable characters,
// delimited lists, search words, and copies between the thread-safe string list and a plain
// one. Nothing here keeps state; any thread.
#include "classes/model/interface.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

class IStrings;
class TStrings;

// "%" and two upper-case hexadecimal digits for every byte below 33 or above 126 and for the
// reserved bytes blank # % & * + / < > [ ]; the other bytes as they stand.
QString PercentEncodeBytes(const QByteArray& iBytes);
// PercentEncodeBytes of the text in Windows-1252, the 8-bit character set stream servers
// expect; characters it lacks become "?".
QString PercentEncodeAnsi(const QString& iText);
// PercentEncodeBytes of the text's UTF-8 bytes.
QString PercentEncodeUTF8(const QString& iText);
// The text in Windows-1252; characters it lacks become "?", one per character.
QByteArray TextToWindows1252(const QString& iText);

// A-Z a-z 0-9 ! ' ( ) * - . _ ~
bool IsURLUnreservedChar(QChar iChar);
// The UTF-8 bytes of the text with unreserved characters as they stand, a blank as "+" and
// every other byte as "%" and two upper-case hexadecimal digits.
QByteArray URLEncodeUTF8(const QString& iText);

// One byte per character in the 8-bit character set of RDS (IEC 62106, Annex E): control
// characters below 32 as their low byte, characters the set lacks as "_".
QByteArray UnicodeToEBULatin(const QString& iText);
// Every character below 32 or from 127 up becomes "_", one per character (a character outside
// the basic plane is one character, not two).
QString ReplaceNonPrintable(const QString& iText);

// Whether the UTF-16 unit at iIndex of iText is one an XML document cannot carry: a control
// character other than tab, line feed and carriage return, U+FFFE, U+FFFF, or half of a
// surrogate pair standing alone. The one rule for what the stored forms take: the XML writer
// replaces these (SXMLText), text entering the system leaves them out (below). Inline, so the
// XML layer shares it without depending on this unit.
inline bool IsUnstorableCharacter(const QString& iText, qsizetype iIndex)
{
    const char16_t c = iText.at(iIndex).unicode();
    if (c < 0x20)
        return c != 0x09 && c != 0x0A && c != 0x0D;
    if (c == 0xFFFE || c == 0xFFFF)
        return true;
    if (QChar::isHighSurrogate(c))
        return iIndex + 1 >= iText.size() || !QChar::isLowSurrogate(iText.at(iIndex + 1).unicode());
    if (QChar::isLowSurrogate(c))
        return iIndex == 0 || !QChar::isHighSurrogate(iText.at(iIndex - 1).unicode());
    return false;
}

// The text without the characters IsUnstorableCharacter names. Text that enters the system (a
// form loaded, a tag or a sheet read, an item's texts and attributes set) goes through here,
// so that what is stored reads back the same in every form. *oRemoved (when given) gets the
// number of characters left out.
QString RemoveUnstorableCharacters(const QString& iText, int* oRemoved = nullptr);

// The items followed by iDelimiter, the last delimiter dropped. With a quote character other
// than U+0000 each item is put in it, inner quote characters doubled; with U+0000 the items
// stand as they are. A list of exactly one empty item gives "\"\"", an empty list the empty
// text.
QString StringsToDelimitedText(const QStringList& iList, QChar iDelimiter, QChar iQuoteChar);
QString StringsToDelimitedText(IStrings* iList, QChar iDelimiter, QChar iQuoteChar);
// The words of a search text: split at blanks, a part in double quotes stays one word with its
// blanks (and loses the quotes), words trimmed, empty words dropped. x "y z" w gives x, y z, w.
QStringList SplitSearchWords(const QString& iText);

// The destination takes over the lines and data values of the source (nothing for an absent
// source list but a cleared destination).
void CopyIStringsToStrings(IStrings* iSource, TStrings& oDest);
void CopyStringsToIStrings(TStrings& iSource, IStrings* oDest);
