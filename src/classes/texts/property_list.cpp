/*
 * Turns the XML nodes of a property list into a tree of persistent values, with small helpers for
 * JSON arrays and object member names. Convert chooses by node name, and the array and dict
 * converters call back into it for their children, so the recursion is as deep as the nesting. An
 * unknown element, a wrong key element or a malformed number throws, which abandons the whole
 * conversion.
 */
#include "classes/texts/property_list.h"

#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"
#include "classes/xml/strings.h"
#include "classes/xml/sxml.h"
#include "classes/texts/value_text.h"

#include <charconv>
#include <cmath>
#include <string>

using namespace Qt::Literals::StringLiterals;

namespace {

// A property-list number: an optional sign, digits with an optional ".", an optional
// exponent; blanks around it allowed.
double ReadPlistNumber(const QString& iText)
{
    const QString trimmed = iText.trimmed();
    std::string ascii;
    ascii.reserve(size_t(trimmed.size()));
    for (const QChar c : trimmed) {
        const char16_t u = c.unicode();
        // Restricting the characters first keeps out words such as "inf" and "nan", which
        // from_chars would accept.
        const bool allowed = (u >= u'0' && u <= u'9') || u == u'.' || u == u'-' || u == u'+' || u == u'e' || u == u'E';
        if (!allowed)
            throw EConvertError(u"'%1' is not a valid floating point value"_s.arg(iText));
        ascii.push_back(char(u));
    }
    const char* first = ascii.data();
    const char* last = first + ascii.size();
    // from_chars takes a minus sign but no leading plus, so the plus is stepped over here.
    if (first != last && *first == '+')
        ++first;
    double value = 0;
    const auto result = std::from_chars(first, last, value, std::chars_format::general);
    // The parse must use up the whole text: "1.2.3" stops at the second point and is refused, as
    // are an empty text and a number too large for a double.
    if (first == last || result.ec != std::errc() || result.ptr != last || !std::isfinite(value))
        throw EConvertError(u"'%1' is not a valid floating point value"_s.arg(iText));
    return value;
}

bool IsSkipped(const QString& iName)
{
    // Only comments are passed over; any other unexpected node reaches Convert and throws there.
    return iName == u"#comment";
}

// Declared ahead because Convert and the two container converters call each other.
Ref<IPersistentStorage> Convert(ISXMLNode* iNode);

Ref<IPersistentStorage> ConvertArray(ISXMLNode* iNode)
{
    Ref<IPersistentArray> array = CreatePersistentArray();
    const Ref<ISXMLNodeList> children = iNode->GetChildNodes();
    for (int i = 0; i < children->GetCount(); ++i) {
        const Ref<ISXMLNode> child = children->GetItem(i);
        if (!IsSkipped(child->GetNodeName()))
            array->Add(Convert(child.get()));
    }
    return array;
}

Ref<IPersistentStorage> ConvertDict(ISXMLNode* iNode)
{
    Ref<IPersistentObject> object = CreatePersistentObject();
    const Ref<ISXMLNodeList> children = iNode->GetChildNodes();
    // Comments are filtered out before pairing, so one between a key and its value does not shift
    // the pairs that follow.
    std::vector<Ref<ISXMLNode>> members;
    members.reserve(size_t(children->GetCount()));
    for (int i = 0; i < children->GetCount(); ++i) {
        Ref<ISXMLNode> child = children->GetItem(i);
        if (!IsSkipped(child->GetNodeName()))
            members.push_back(std::move(child));
    }
    // Members are taken two at a time, key then value; a last member without a partner is left
    // out.
    for (size_t i = 0; i + 1 < members.size(); i += 2) {
        const QString keyName = members[i]->GetNodeName();
        if (keyName != u"key")
            throw EPropertyListError(u"Invalid node name in dict: %1"_s.arg(keyName));
        object->Add(members[i]->GetNodeText(), Convert(members[i + 1].get()));
    }
    return object;
}

Ref<IPersistentStorage> Convert(ISXMLNode* iNode)
{
    const QString name = iNode->GetNodeName();
    // Dates and data keep their text as it stands; nothing is parsed or decoded.
    if (name == u"string" || name == u"date" || name == u"data")
        return CreatePersistentString(iNode->GetNodeText());
    // Whole numbers pass through a double as well, so they are exact only up to 2 to the power of
    // 53.
    if (name == u"integer" || name == u"real")
        return CreatePersistentNumber(ReadPlistNumber(iNode->GetNodeText()));
    if (name == u"true")
        return CreatePersistentBoolean(true);
    if (name == u"false")
        return CreatePersistentBoolean(false);
    if (name == u"array")
        return ConvertArray(iNode);
    if (name == u"dict")
        return ConvertDict(iNode);
    throw EPropertyListError(u"Invalid node name: %1"_s.arg(name));
}

}  // namespace

Ref<IPersistentStorage> PlistNodeToPersistentStorage(ISXMLNode* iNode)
{
    // A null node raises the same exception type as an unknown element, with no name in the
    // message.
    if (!iNode)
        throw EPropertyListError(u"Invalid node name: "_s);
    return Convert(iNode);
}

Ref<IPersistentArray> JSONToPersistentArray(const QString& iText)
{
    // Empty text means an empty array and does not reach the JSON reader.
    if (iText.isEmpty())
        return CreatePersistentArray();
    return JSONToPersistentStorage(iText)->AsArray();
}

Ref<IStrings> GetPersistentObjectNames(IPersistentObject* iObject)
{
    // The list is created first, so a null object gives an empty list and not a null reference.
    Ref<TStringsAdapter> names = MakeRef<TStringsAdapter>();
    if (iObject)
        names->AddStringArray(iObject->GetNamesArray());
    return names;
}
