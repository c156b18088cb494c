/*
 * Looks up stored scripts by name, cuts their text into single statements and runs these in order
 * on a connection. ExecuteSQLScript loads the text and hands it to ExecuteSQLScriptText, which
 * flattens the line breaks, has SplitSQLStatements do the cutting and decides which failures
 * count. No transaction is opened here, so the fate of statements that ran before a failing one
 * rests with the caller.
 */
#include "db/schema/db_scripts.h"

namespace {

// Takes in the blank and every control character below it; a no-break space (160) stays, which
// QString::trimmed would remove.
bool IsTrimmable(QChar c)
{
    return c.unicode() <= 32;
}

QString TrimControls(const QString& iText)
{
    qsizetype start = 0, end = iText.size();
    while (start < end && IsTrimmable(iText[start]))
        ++start;
    while (end > start && IsTrimmable(iText[end - 1]))
        --end;
    return iText.mid(start, end - start);
}

// A dollar tag at iPos ("$$", "$body$"): its length, 0 when there is none.
qsizetype DollarTag(const QString& iText, qsizetype iPos)
{
    // Only ASCII letters, digits and underscores may stand between the dollar signs: "$body$"
    // gives 6 and "$$" gives 2, while "$1" followed by a blank gives 0 and is read as ordinary
    // text.
    qsizetype i = iPos + 1;
    while (i < iText.size() && iText[i].unicode() < 128 && (iText[i].isLetterOrNumber() || iText[i] == u'_'))
        ++i;
    return i < iText.size() && iText[i] == u'$' ? i - iPos + 1 : 0;
}

}  // namespace

QString LoadDBScript(const QString& iName)
{
    for (const TDBStoredScript& script : DBStoredScripts()) {
        if (iName.compare(QLatin1String(script.Name), Qt::CaseInsensitive) == 0)
            return QString::fromUtf8(script.Text);
    }
    throw ESQLError(QStringLiteral("Script not found: %1").arg(iName));
}

bool DBScriptExists(const QString& iName)
{
    for (const TDBStoredScript& script : DBStoredScripts()) {
        if (iName.compare(QLatin1String(script.Name), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QStringList SplitSQLStatements(const QString& iScript)
{
    QStringList result;
    QString current;
    bool lineComment = false, single = false, dbl = false;
    int blockDepth = 0;
    QString dollarTag;
    auto finish = [&] {
        const QString statement = TrimControls(current);
        if (!statement.isEmpty())
            result << statement;
        current.clear();
    };
    const qsizetype n = iScript.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = iScript[i];
        const QChar next = i + 1 < n ? iScript[i + 1] : QChar();
        // The open states are tested before the openers, so a quote inside a comment or a "--"
        // inside a string changes nothing, and no two states are open at once.
        if (lineComment) {
            current += c;
            if (c == u'\r' || c == u'\n')
                lineComment = false;
            ++i;
        } else if (blockDepth > 0) {
            if (c == u'/' && next == u'*') {
                current += QStringLiteral("/*");
                ++blockDepth;
                i += 2;
            } else if (c == u'*' && next == u'/') {
                current += QStringLiteral("*/");
                --blockDepth;
                i += 2;
            } else {
                current += c;
                ++i;
            }
        } else if (!dollarTag.isEmpty()) {
            if (QStringView(iScript).mid(i, dollarTag.size()).compare(dollarTag, Qt::CaseInsensitive) == 0) {
                current += iScript.mid(i, dollarTag.size());
                i += dollarTag.size();
                dollarTag.clear();
            } else {
                current += c;
                ++i;
            }
        } else if (single || dbl) {
            const QChar quote = single ? u'\'' : u'"';
            current += c;
            if (c == quote) {
                // A doubled quote belongs to the text: in 'it''s' the two middle quotes are taken
                // at once and the string stays open.
                if (next == quote) {
                    current += next;
                    ++i;
                } else {
                    single = dbl = false;
                }
            }
            ++i;
        } else if (c == u'-' && next == u'-') {
            current += QStringLiteral("--");
            lineComment = true;
            i += 2;
        } else if (c == u'/' && next == u'*') {
            current += QStringLiteral("/*");
            blockDepth = 1;
            i += 2;
        } else if (c == u'\'') {
            current += c;
            single = true;
            ++i;
        } else if (c == u'"') {
            current += c;
            dbl = true;
            ++i;
        } else if (c == u'$' && DollarTag(iScript, i) > 0) {
            const qsizetype length = DollarTag(iScript, i);
            dollarTag = iScript.mid(i, length);
            current += dollarTag;
            i += length;
        } else if (c == u';') {
            finish();
            ++i;
        } else {
            current += c;
            ++i;
        }
    }
    // The last statement needs no semicolon after it.
    finish();
    return result;
}

void ExecuteSQLScriptText(ISQLConnection* iConnection, const QString& iScript, bool iIgnoreErrors)
{
    static const QString failSafe = QStringLiteral("#FAILSAFE# ");
    QString text = iScript;
    text.remove(u'\r');
    // This comes before the split, so a line break within a string literal becomes a blank as
    // well, and a marker at the end of a line still matches with its trailing blank.
    text.replace(u'\n', u' ');
    for (QString statement : SplitSQLStatements(text)) {
        statement = TrimControls(statement);
        if (statement.isEmpty())
            continue;
        bool statementFailSafe = false;
        if (statement.startsWith(failSafe)) {
            statement = statement.mid(failSafe.size());
            statementFailSafe = true;
        }
        try {
            iConnection->PrepareStatement(statement)->ExecuteUpdatePrepared();
        } catch (const ESQLConnectionLost&) {
            throw;  // nothing further can run
        } catch (const Exception& e) {
            // The query is reported without its marker. Giving both values to one arg call keeps a
            // "%2" inside the message from being replaced by the query.
            if (!iIgnoreErrors && !statementFailSafe)
                throw ESQLError(QStringLiteral("SQL Error: \"%1\". Query: \"%2\"").arg(e.Message(), statement));
        }
    }
}

void ExecuteSQLScript(ISQLConnection* iConnection, const QString& iName, bool iIgnoreErrors)
{
    // The text is loaded outside the runner's try block, so an unknown name raises its error even
    // with iIgnoreErrors set.
    ExecuteSQLScriptText(iConnection, LoadDBScript(iName), iIgnoreErrors);
}
