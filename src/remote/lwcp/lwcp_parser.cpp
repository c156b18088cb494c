/*
 * Turns the argument text of a line into a list of properties, and that list into a document tree.
 * The text is split into tokens completely before parsing starts, so a bad character anywhere is
 * reported ahead of a grammar error. Each grammar rule is a function that takes its own tokens
 * from the shared queue and leaves the next one at the head; values and lists call each other,
 * which gives nested lists. Failures leave as exceptions, so a caller gets the whole result or
 * none. ParseLWCP adds the second reading for strings that seem to have no end.
 */
#include "remote/lwcp/lwcp_parser.h"

#include "classes/texts/value_text.h"

#include <deque>

using namespace Qt::Literals::StringLiterals;

ELWCPSyntaxError::ELWCPSyntaxError() : Exception(u"Syntax error"_s) {}

namespace {

// ASCII digits only, unlike QChar::isDigit, which also accepts the digits of other scripts.
bool IsDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// "$" is included for names such as "$status" and "$msg", which the VX remote looks up.
bool IsNameStart(QChar c)
{
    return c == u'$' || c == u'_' || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// "-" and "." are not part of a name: "a-b" gives the name "a" and then fails at the "-".
bool IsNameChar(QChar c) { return IsNameStart(c) || IsDigit(c); }

// The token queue of one parse: the parser peeks at the head or takes it. The tokenizer always
// ends the list with ttEOF, which is never taken.
class TTokenQueue {
public:
    explicit TTokenQueue(std::vector<TLWCPToken> iTokens) : fTokens(iTokens.begin(), iTokens.end()) {}
    const TLWCPToken& Peek() const { return fTokens.front(); }
    TLWCPToken Take()
    {
        TLWCPToken token = fTokens.front();
        // Keeps the queue from running empty, where front() would be undefined. A rule that meets
        // the end too early gets ttEOF and refuses it like any other wrong token.
        if (token.TokenType != TLWCPTokenType::ttEOF)
            fTokens.pop_front();
        return token;
    }

private:
    std::deque<TLWCPToken> fTokens;
};

TLWCPValue ParseValue(TTokenQueue& ioTokens);

std::int32_t ToNumber(const QString& iDigits)
{
    // The tokenizer lets through digits of any length, so the range is checked here: "2147483647"
    // passes, "2147483648" throws.
    bool ok = false;
    const int value = iDigits.toInt(&ok, 10);
    if (!ok)
        throw EConvertError(u"'%1' is not a valid integer value"_s.arg(iDigits));
    return value;
}

// Called with the opening bracket already taken; takes everything up to and including the matching
// closing one.
std::vector<TLWCPValue> ParseList(TTokenQueue& ioTokens)
{
    std::vector<TLWCPValue> list;
    // An empty list is recognised only here. After a comma ParseValue insists on a value, so "[]"
    // is valid and "[1,]" is a syntax error, unlike the comma allowed at the end of the
    // properties. "[1 2]" fails too, as elements need a comma between them.
    if (ioTokens.Peek().TokenType == TLWCPTokenType::ttBracketClose) {
        ioTokens.Take();
        return list;
    }
    while (true) {
        list.push_back(ParseValue(ioTokens));
        const TLWCPToken next = ioTokens.Take();
        if (next.TokenType == TLWCPTokenType::ttBracketClose)
            return list;
        if (next.TokenType != TLWCPTokenType::ttComma)
            throw ELWCPSyntaxError();
    }
}

// Takes exactly one value, a list with all its elements. Any other token is refused, including the
// ttEOF that follows the "=" in "a=".
TLWCPValue ParseValue(TTokenQueue& ioTokens)
{
    const TLWCPToken token = ioTokens.Take();
    TLWCPValue value;
    switch (token.TokenType) {
    case TLWCPTokenType::ttNumber:
        value.ValueType = TLWCPValueType::vtNumber;
        value.valNumber = ToNumber(token.Value);
        break;
    case TLWCPTokenType::ttName:
        value.ValueType = TLWCPValueType::vtName;
        value.valName = token.Value;
        break;
    case TLWCPTokenType::ttString:
        value.ValueType = TLWCPValueType::vtString;
        value.valString = token.Value;
        break;
    case TLWCPTokenType::ttBracketOpen:
        value.ValueType = TLWCPValueType::vtList;
        value.valList = ParseList(ioTokens);
        break;
    default:
        throw ELWCPSyntaxError();
    }
    return value;
}

TLWCPProperty ParseProperty(TTokenQueue& ioTokens)
{
    const TLWCPToken name = ioTokens.Take();
    if (name.TokenType != TLWCPTokenType::ttName)
        throw ELWCPSyntaxError();
    TLWCPProperty property;
    property.Name = name.Value;
    // Without "=" the value keeps its default vtNull, which is how a bare name differs from one
    // with an empty string.
    if (ioTokens.Peek().TokenType == TLWCPTokenType::ttEqual) {
        ioTokens.Take();
        property.Value = ParseValue(ioTokens);
    }
    return property;
}

TLWCPProperties ParseProperties(TTokenQueue& ioTokens)
{
    TLWCPProperties properties;
    // A text that is empty or all blanks holds just ttEOF and gives an empty list, not an error.
    switch (ioTokens.Peek().TokenType) {
    case TLWCPTokenType::ttEOF:
        return properties;
    case TLWCPTokenType::ttName:
        break;
    default:
        throw ELWCPSyntaxError();
    }
    // A ttName is at the head whenever a round starts. For "a=1 b=2, c" the head after the first
    // property is the name b, so the loop goes on; after the second the comma is taken and c
    // follows; then ttEOF returns all three. The "continue" statements belong to this loop, not to
    // the switch.
    while (true) {
        properties.push_back(ParseProperty(ioTokens));
        switch (ioTokens.Peek().TokenType) {
        case TLWCPTokenType::ttName:
            // White space alone separates properties.
            continue;
        case TLWCPTokenType::ttComma:
            ioTokens.Take();
            // A comma before the end of the text is allowed, two in a row are not.
            if (ioTokens.Peek().TokenType == TLWCPTokenType::ttEOF)
                return properties;
            if (ioTokens.Peek().TokenType != TLWCPTokenType::ttName)
                throw ELWCPSyntaxError();
            continue;
        case TLWCPTokenType::ttEOF:
            return properties;
        default:
            throw ELWCPSyntaxError();
        }
    }
}

TLWCPProperties ParseTokens(const QString& iText, bool iPlainBackslash)
{
    TTokenQueue tokens(TokenizeLWCP(iText, iPlainBackslash));
    return ParseProperties(tokens);
}

}  // namespace

// One pass over the text: i is the first unread character, and every branch moves it forward or
// throws.
std::vector<TLWCPToken> TokenizeLWCP(const QString& iText, bool iPlainBackslash)
{
    std::vector<TLWCPToken> tokens;
    const qsizetype n = iText.size();
    qsizetype i = 0;
    const auto simple = [&](TLWCPTokenType iType) {
        tokens.push_back({iType, QString()});
        ++i;
    };
    while (i < n) {
        const QChar c = iText[i];
        // Only the blank is skipped; a tab outside a string ends in the last branch.
        if (c == u' ') {
            ++i;
        } else if (c == u'"') {
            QString text;
            ++i;
            bool closed = false;
            while (i < n) {
                const QChar s = iText[i];
                // A backslash and a quote form the only escape; a backslash before anything else
                // is kept. Of two backslashes before a quote, the first stays as text and the
                // second escapes the quote.
                if (s == u'\\' && !iPlainBackslash && i + 1 < n && iText[i + 1] == u'"') {
                    text += u'"';
                    i += 2;
                } else if (s == u'"') {
                    ++i;
                    closed = true;
                    break;
                } else {
                    text += s;
                    ++i;
                }
            }
            if (!closed)
                throw ELWCPParseError(u"Unterminated string"_s);
            tokens.push_back({TLWCPTokenType::ttString, text});
        } else if (IsNameStart(c)) {
            const qsizetype start = i;
            while (i < n && IsNameChar(iText[i]))
                ++i;
            tokens.push_back({TLWCPTokenType::ttName, iText.mid(start, i - start)});
        } else if (IsDigit(c) || (c == u'-' && i + 1 < n && IsDigit(iText[i + 1]))) {
            const qsizetype start = i;
            ++i;
            while (i < n && IsDigit(iText[i]))
                ++i;
            tokens.push_back({TLWCPTokenType::ttNumber, iText.mid(start, i - start)});
        } else if (c == u',') {
            simple(TLWCPTokenType::ttComma);
        } else if (c == u'=') {
            simple(TLWCPTokenType::ttEqual);
        } else if (c == u'[') {
            simple(TLWCPTokenType::ttBracketOpen);
        } else if (c == u']') {
            simple(TLWCPTokenType::ttBracketClose);
        } else {
            throw ELWCPParseError(u"Syntax error (1)"_s);
        }
    }
    // Added for an empty text as well, since TTokenQueue relies on it.
    tokens.push_back({TLWCPTokenType::ttEOF, QString()});
    return tokens;
}

TLWCPProperties ParseLWCP(const QString& iText)
{
    try {
        return ParseTokens(iText, false);
    } catch (const ELWCPParseError& e) {
        // The message text tells the two tokenizer errors apart, so it has to stay the same as the
        // one TokenizeLWCP throws.
        if (e.Message() != u"Unterminated string"_s)
            throw;
        // A value ending in a backslash swallowed its closing quote: read the backslashes as
        // plain ones. Should that fail as well, the line was broken to begin with.
        try {
            return ParseTokens(iText, true);
        } catch (const Exception&) {
            // Throws the first failure; a bare "throw" here would pass on the second one.
            throw e;
        }
    }
}

// Names and strings both become string nodes, so TRUE and "TRUE" look alike in the tree and one
// FindString serves both. Code that must tell them apart needs the TLWCPValue.
Ref<IPersistentStorage> LWCPValueToStorage(const TLWCPValue& iValue)
{
    switch (iValue.ValueType) {
    case TLWCPValueType::vtNumber:
        // A double holds every 32-bit integer exactly.
        return CreatePersistentNumber(double(iValue.valNumber));
    case TLWCPValueType::vtString:
        return CreatePersistentString(iValue.valString);
    case TLWCPValueType::vtName:
        return CreatePersistentString(iValue.valName);
    case TLWCPValueType::vtList: {
        Ref<IPersistentArray> array = CreatePersistentArray();
        for (const TLWCPValue& element : iValue.valList)
            array->Add(LWCPValueToStorage(element));
        return array;
    }
    case TLWCPValueType::vtNull:
        break;
    }
    return CreatePersistentNull();
}

// A property without a value is added with a null node, so its name is not lost.
Ref<IPersistentObject> LWCPPropertiesToStorage(const TLWCPProperties& iProperties)
{
    Ref<IPersistentObject> object = CreatePersistentObject();
    for (const TLWCPProperty& property : iProperties)
        object->Add(property.Name, LWCPValueToStorage(property.Value));
    return object;
}
