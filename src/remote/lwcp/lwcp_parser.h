#pragma once
// The argument part of one LWCP (Livewire Control Protocol) line: what follows the verb and the
// object, a list of properties "name", "name=value" separated by commas or white space, whose
// values are numbers, names, quoted strings or bracketed lists of values. A small tokenizer and
// a recursive-descent parser, and the conversion of the result into a document tree so that
// remotes and scripts look properties up by name.
//
// Two readings go beyond the plain grammar, so that lines peers really send are not lost:
// - A quoted value that ends in a backslash ("C:\") would take its closing quote as an escaped
//   one and run to the end of the line. When a line fails with "Unterminated string" it is read
//   once more with a backslash before a quote taken as a plain backslash; when that fails too,
//   the first failure stands.
// - "-" directly followed by digits is a negative number.
// A line that parses without them parses exactly as before.
//
// Nothing here keeps state between calls; any thread.
#include "classes/json/document_tree.h"
#include "classes/system/exception.h"

#include <QtCore/QString>

#include <cstdint>
#include <vector>

// The tokenizer's refusals: "Unterminated string", "Syntax error (1)".
SENDALON_EXCEPTION(ELWCPParseError, Exception);

// The parser's refusal: always "Syntax error".
class ELWCPSyntaxError : public Exception {
public:
    ELWCPSyntaxError();
};

// ttWhitespace is never produced: white space only separates tokens.
enum class TLWCPTokenType { ttNumber, ttName, ttString, ttBracketOpen, ttBracketClose, ttComma, ttEqual, ttWhitespace, ttEOF };

struct TLWCPToken {
    TLWCPTokenType TokenType = TLWCPTokenType::ttEOF;
    // The text of a number, name or string token; empty for the others.
    QString Value;
};

enum class TLWCPValueType { vtNumber, vtString, vtName, vtList, vtNull };

struct TLWCPValue {
    TLWCPValueType ValueType = TLWCPValueType::vtNull;
    std::int32_t valNumber = 0;
    QString valName;
    QString valString;
    std::vector<TLWCPValue> valList;
};

struct TLWCPProperty {
    QString Name;
    TLWCPValue Value;
};

using TLWCPProperties = std::vector<TLWCPProperty>;

// The tokens of the whole text, ending with one ttEOF. iPlainBackslash: a backslash before a
// double quote stays a backslash and the quote closes the string. ELWCPParseError.
std::vector<TLWCPToken> TokenizeLWCP(const QString& iText, bool iPlainBackslash = false);

// The properties of the text, in order. ELWCPParseError, ELWCPSyntaxError, or EConvertError
// ("'%s' is not a valid integer value") for a number beyond 32 bits; nothing half-parsed.
TLWCPProperties ParseLWCP(const QString& iText);

// A number becomes a number node, a name and a string a string node, a list an array node and
// no value a null node.
Ref<IPersistentStorage> LWCPValueToStorage(const TLWCPValue& iValue);
// An object with one member per property, in order.
Ref<IPersistentObject> LWCPPropertiesToStorage(const TLWCPProperties& iProperties);
