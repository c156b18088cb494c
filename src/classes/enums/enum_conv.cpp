#include "classes/enums/enum_conv.h"

#include <QtCore/QByteArray>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <libintl.h>
#include <string>

// glibc's catalogue generation counter: raising it makes gettext drop the translations it has
// cached, which a language change needs.
extern "C" int _nl_msg_cat_cntr;

namespace {

constexpr const char* kTextDomain = "sendalon";

bool IsCLocale(const char* iLocale)
{
    return !iLocale || std::strcmp(iLocale, "C") == 0 || std::strcmp(iLocale, "POSIX") == 0;
}

// Only the letters A to Z are folded.
bool EqualsIgnoringAsciiCase(const QString& iText, std::u16string_view iLowerCase)
{
    if (iText.size() != qsizetype(iLowerCase.size()))
        return false;
    for (qsizetype i = 0; i < iText.size(); ++i) {
        char16_t c = iText[i].unicode();
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c + (u'a' - u'A'));
        if (c != iLowerCase[std::size_t(i)])
            return false;
    }
    return true;
}

}  // namespace

void SetTranslationFolder(const QString& iFolder)
{
    bindtextdomain(kTextDomain, iFolder.toLocal8Bit().constData());
    bind_textdomain_codeset(kTextDomain, "UTF-8");
    ++_nl_msg_cat_cntr;
}

void SetTranslationLanguage(const QString& iLanguage)
{
    if (iLanguage.isEmpty()) {
        unsetenv("LANGUAGE");
    } else {
        setenv("LANGUAGE", iLanguage.toLocal8Bit().constData(), 1);
        // gettext ignores the language list while messages follow the "C" locale; the C locale
        // with UTF-8 keeps everything else as it is and lets the list decide.
        if (IsCLocale(std::setlocale(LC_MESSAGES, nullptr)) && !std::setlocale(LC_MESSAGES, "C.UTF-8"))
            std::setlocale(LC_MESSAGES, "C.utf8");
    }
    bind_textdomain_codeset(kTextDomain, "UTF-8");
    ++_nl_msg_cat_cntr;
}

QString FormatPercentS(const QString& iFormat, const QStringList& iValues)
{
    QString result;
    qsizetype from = 0;
    for (const QString& value : iValues) {
        const qsizetype at = iFormat.indexOf(QStringLiteral("%s"), from);
        if (at < 0)
            break;
        result += iFormat.mid(from, at - from) + value;
        from = at + 2;
    }
    return result + iFormat.mid(from);
}

QString TranslateText(std::string_view iText)
{
    // The empty message id would give the catalogue's header.
    if (iText.empty())
        return QString();
    const std::string text(iText);
    return QString::fromUtf8(dgettext(kTextDomain, text.c_str()));
}

namespace enum_conv_detail {

QString SetToString(const TEnumTypeInfo& iElement, const TSetBits& iValue)
{
    const TSetTypeInfo type{iElement.SetName, &iElement};
    return RttiSetToText(&type, iValue);
}

TSetBits SetFromString(const TEnumTypeInfo& iElement, const QString& iString, const TSetBits& iDefault,
                       bool iCaseSensitive)
{
    if (iString.isEmpty())
        return iDefault;
    if (iString == u"All" || (!iCaseSensitive && EqualsIgnoringAsciiCase(iString, u"all")))
        return TSetBits::FirstN(iElement.Count());
    TSetBits result;
    if (iString == u"-")
        return result;
    // Pieces are not trimmed: " News" names no element.
    for (const QString& piece : iString.split(u','))
        if (int ordinal = 0; RttiEnumTryFromKey(&iElement, piece, iCaseSensitive, ordinal))
            result.Include(ordinal);
    return result;
}

void CaptionsToStringsFiltered(const TEnumTypeInfo& iElement, QStringList& ioStrings, const TSetBits& iFilter,
                               const TCustomEnumCaptions& iCustomCaptions)
{
    ioStrings.clear();
    const QStringList captions = RttiEnumCaptions(&iElement, iCustomCaptions);
    for (int ordinal = 0; ordinal < captions.size(); ++ordinal)
        if (iFilter.Contains(ordinal))
            ioStrings.append(captions[ordinal]);
}

TCustomEnumCaptions ReadCustomCaptions(const TEnumTypeInfo& iElement,
                                       const std::function<QString(const QString& iKey)>& iReadValue)
{
    TCustomEnumCaptions result;
    for (const QString& key : RttiEnumKeys(&iElement))
        result.append(iReadValue ? iReadValue(key) : QString());
    return result;
}

}  // namespace enum_conv_detail
