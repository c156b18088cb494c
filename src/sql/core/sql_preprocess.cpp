/*
 * Turns one statement text into the form a single database system takes, in two passes.
 * TEscapeResolver first settles the conditional escapes, calling itself on the text it keeps, so
 * an escape nested in a chosen branch is settled too. PreprocessSQL then walks the result and
 * swaps named parameters for placeholders; a name that stands only in a dropped branch therefore
 * does not become a parameter. Both passes step over a quoted section in one jump with QuotedEnd,
 * so a brace, comma or colon inside quotes has no effect.
 */
#include "sql/core/sql_preprocess.h"

#include <QtCore/QRegularExpression>

namespace {

// Letters and digits of other scripts count too, and a digit may come first: ":1" is a parameter
// named "1".
bool IsNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

// The end (exclusive) of the quoted section opening at iStart with the quote character there;
// a doubled quote stays inside. An unclosed section runs to the end of the text.
qsizetype QuotedEnd(const QString& iText, qsizetype iStart)
{
    const QChar quote = iText[iStart];
    qsizetype i = iStart + 1;
    while (i < iText.size()) {
        // In 'it''s' the quotes at 3 and 4 are a pair and the scan goes on at 5; the quote at 6
        // has no twin, so the result is 7.
        if (iText[i] == quote) {
            if (i + 1 < iText.size() && iText[i + 1] == quote) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    return iText.size();
}

// A PostgreSQL dollar tag ("$$", "$body$") at iPos; its length, 0 when there is none.
qsizetype DollarTagLength(const QString& iText, qsizetype iPos)
{
    if (iText[iPos] != u'$')
        return 0;
    qsizetype i = iPos + 1;
    if (i < iText.size() && iText[i].isDigit())
        return 0;  // $1 is a positional parameter, not a tag
    // "$body$" gives 6. For "$$" the loop stops at once and the result is 2; "$a b$" stops at the
    // space and gives 0.
    while (i < iText.size() && (iText[i].isLetterOrNumber() || iText[i] == u'_') && iText[i].unicode() < 128)
        ++i;
    if (i < iText.size() && iText[i] == u'$')
        return i - iPos + 1;
    return 0;
}

// The name is held against the driver ID, so an escape for PostgreSQL says "PG". A name that
// belongs to no system matches nothing and raises no error.
bool SystemNamed(const QString& iName, TSQLSystem iSystem)
{
    return iName.compare(SQLSystemDriverID(iSystem), Qt::CaseInsensitive) == 0;
}

// Each method works on the text it is handed, which in a nested call is just one branch; the
// object itself does not change while resolving.
class TEscapeResolver {
public:
    TEscapeResolver(const QString& iSQL, TSQLSystem iSystem) : fSQL(iSQL), fSystem(iSystem) {}

    QString Resolve(const QString& iText) const
    {
        // \G ties the match to the offset passed to match(), so an opener counts when it stands
        // right at the current brace, not further on.
        static const QRegularExpression ifOpener(QStringLiteral(R"(\G\{\s*IF\s+(\w+)\s*\})"),
                                                 QRegularExpression::CaseInsensitiveOption);
        static const QRegularExpression iifOpener(QStringLiteral(R"(\G\{\s*IIF\s*\()"),
                                                  QRegularExpression::CaseInsensitiveOption);
        QString out;
        out.reserve(iText.size());
        qsizetype i = 0;
        while (i < iText.size()) {
            const QChar c = iText[i];
            if (c == u'\'' || c == u'"') {
                const qsizetype end = QuotedEnd(iText, i);
                out += QStringView(iText).mid(i, end - i);
                i = end;
                continue;
            }
            if (c == u'{') {
                if (const auto m = ifOpener.match(iText, i); m.hasMatch()) {
                    const qsizetype bodyStart = m.capturedEnd();
                    const qsizetype fi = FindClose(iText, bodyStart);
                    // The body goes through Resolve again when it is kept; a dropped body is
                    // skipped with its escapes unresolved.
                    if (SystemNamed(m.captured(1), fSystem))
                        out += Resolve(iText.mid(bodyStart, fi - bodyStart));
                    // Steps over the four characters of "{FI}". In "{IF PG}a{FI}" the body starts
                    // at 7, fi is 8 and the scan goes on at 12.
                    i = fi + 4;
                    continue;
                }
                if (const auto m = iifOpener.match(iText, i); m.hasMatch()) {
                    QStringList args;
                    i = ParseArguments(iText, m.capturedEnd(), args);
                    // Choosing comes before resolving, so escapes in the arguments that lose are
                    // not resolved.
                    out += Resolve(Choose(args));
                    continue;
                }
            }
            // A brace that starts neither opener lands here and stays in the text.
            out += c;
            ++i;
        }
        return out;
    }

private:
    [[noreturn]] void Unterminated() const
    {
        throw ESQLError(QStringLiteral("Unterminated escape in: %1").arg(fSQL));
    }

    // The position of the "{FI}" that closes a block whose body starts at iFrom.
    qsizetype FindClose(const QString& iText, qsizetype iFrom) const
    {
        for (qsizetype i = iFrom; i < iText.size();) {
            const QChar c = iText[i];
            if (c == u'\'' || c == u'"') {
                i = QuotedEnd(iText, i);
                continue;
            }
            // The first "{FI}" outside quotes ends the block; openers met on the way are not
            // counted.
            if (c == u'{' && QStringView(iText).mid(i, 4).compare(u"{FI}", Qt::CaseInsensitive) == 0)
                return i;
            ++i;
        }
        Unterminated();
    }

    // Splits the arguments after "{IIF (" at top-level commas up to the closing ")}"; the
    // position after it.
    qsizetype ParseArguments(const QString& iText, qsizetype iFrom, QStringList& oArgs) const
    {
        // Open parentheses inside the current argument. "{IIF (PG, f(a, b), 0)}" splits into "PG",
        // "f(a, b)" and "0", because the comma at depth 1 does not separate.
        int depth = 0;
        qsizetype start = iFrom;
        for (qsizetype i = iFrom; i < iText.size();) {
            const QChar c = iText[i];
            if (c == u'\'' || c == u'"') {
                i = QuotedEnd(iText, i);
                continue;
            }
            if (c == u'(') {
                ++depth;
            } else if (c == u')') {
                if (depth == 0) {
                    // At depth 0 a parenthesis ends the list when a brace follows, with spaces
                    // allowed between; otherwise it is ordinary text of the argument.
                    qsizetype j = i + 1;
                    while (j < iText.size() && iText[j].isSpace())
                        ++j;
                    if (j < iText.size() && iText[j] == u'}') {
                        oArgs << iText.mid(start, i - start).trimmed();
                        return j + 1;
                    }
                } else {
                    --depth;
                }
            } else if (c == u',' && depth == 0) {
                oArgs << iText.mid(start, i - start).trimmed();
                start = i + 1;
            }
            ++i;
        }
        Unterminated();
    }

    // Arguments are read as pairs of system and text. With "PG, a, MySQL, b, c" the loop tests 0
    // and 2, and the odd fifth argument is the default; with an even count and no match the result
    // is empty.
    QString Choose(const QStringList& iArgs) const
    {
        for (qsizetype i = 0; i + 1 < iArgs.size(); i += 2) {
            if (SystemNamed(iArgs[i], fSystem))
                return iArgs[i + 1];
        }
        return iArgs.size() % 2 == 1 ? iArgs.last() : QString();
    }

    // A reference to the caller's whole statement, kept for the error message; the caller's string
    // must outlive the resolver.
    const QString& fSQL;
    TSQLSystem fSystem;
};

}  // namespace

TSQLPreprocessed PreprocessSQL(const QString& iSQL, TSQLSystem iSystem)
{
    static const QRegularExpression dateTimeHint(QStringLiteral(R"(^"(\w+)::DATETIME"$)"),
                                                 QRegularExpression::CaseInsensitiveOption);
    const QString text = TEscapeResolver(iSQL, iSystem).Resolve(iSQL);
    TSQLPreprocessed result;
    QString& out = result.Text;
    out.reserve(text.size() + 16);
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text[i];
        if (c == u'\'' || c == u'"') {
            const qsizetype end = QuotedEnd(text, i);
            const QString quoted = text.mid(i, end - i);
            if (c == u'"' && iSystem == TSQLSystem::SQLite) {
                if (const auto m = dateTimeHint.match(quoted); m.hasMatch()) {
                    // The alias "made::DATETIME" goes out as "made" and is noted under that name,
                    // so the column can be found by the name the result carries.
                    out += u'"' + m.captured(1) + u'"';
                    result.DateTimeColumns << m.captured(1);
                    i = end;
                    continue;
                }
            }
            out += quoted;
            i = end;
            continue;
        }
        if (c == u'$' && iSystem == TSQLSystem::PostgreSQL) {
            if (const qsizetype tag = DollarTagLength(text, i)) {
                const QString tagText = text.mid(i, tag);
                qsizetype close = text.indexOf(tagText, i + tag, Qt::CaseInsensitive);
                // A body whose closing tag is absent runs to the end of the text, as an unclosed
                // quote does.
                const qsizetype end = close < 0 ? text.size() : close + tag;
                out += QStringView(text).mid(i, end - i);
                i = end;
                continue;
            }
        }
        if (c == u':' && i + 1 < text.size()) {
            // Both colons must be taken together. Copied singly, the second colon of "x::int"
            // would meet "int" and make it a parameter.
            if (text[i + 1] == u':') {
                out += QStringLiteral("::");
                i += 2;
                continue;
            }
            if (IsNameChar(text[i + 1])) {
                qsizetype end = i + 1;
                while (end < text.size() && IsNameChar(text[end]))
                    ++end;
                const QString name = text.mid(i + 1, end - i - 1);
                // Looks the name up among those already seen, so ":id" and a later ":ID" share
                // index 0 and the first spelling is kept.
                qsizetype index = 0;
                for (; index < result.ParamNames.size(); ++index) {
                    if (result.ParamNames[index].compare(name, Qt::CaseInsensitive) == 0)
                        break;
                }
                if (index == result.ParamNames.size())
                    result.ParamNames << name;
                // Recorded at each use, also for a repeated name: ":a, :b, :a" gives 0, 1, 0.
                // SQLite then gets "?1, ?2, ?1", while MySQL gets three bare "?" and depends on
                // this list for binding.
                result.Occurrences << int(index);
                switch (iSystem) {
                case TSQLSystem::SQLite: out += u'?' + QString::number(index + 1); break;
                case TSQLSystem::PostgreSQL: out += u'$' + QString::number(index + 1); break;
                case TSQLSystem::MySQL:
                case TSQLSystem::MSSQL: out += u'?'; break;
                }
                i = end;
                continue;
            }
        }
        out += c;
        ++i;
    }
    return result;
}
