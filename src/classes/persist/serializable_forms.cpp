// The XML and JSON forms of serialisable objects, their hashes, equality and clipboard transfer.
//
// Both forms are written and read field by field from the class's field table. A field at its
// default is left out, and a field missing from a form reads as its default, so a load replaces
// the whole persistent state. Loading reads and checks every field first and only then sets
// them: a form that fails anywhere (an integer beyond 32 bits, a nested list naming an unknown
// class) leaves the object exactly as it was.
//
// Numbers and times in XML never depend on the user's locale: floats are written with "." and
// read with "." or ","; times of day are written "hh:mm:ss" and read with ":" or the locale's
// separator.
#include "classes/persist/serializable.h"

#include "classes/persist/clipboard.h"
#include "classes/json/document_tree.h"
#include "classes/json/json_writer.h"
#include "classes/persist/progress.h"
#include "classes/xml/strings.h"
#include "classes/xml/sxml.h"
#include "classes/model/instance_data.h"
#include "classes/model/interface_cast.h"
#include "classes/system/debug_output.h"
#include "classes/texts/text_encoding.h"
#include "classes/texts/time_text.h"
#include "classes/texts/value_text.h"

#include <QtCore/QCryptographicHash>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace {

const QString kClass = QStringLiteral("Class");
const QString kName = QStringLiteral("Name");
const QString kValue = QStringLiteral("Value");
const QString kOn = QStringLiteral("on");

// ---------------------------------------------------------------------------------------------
// Writing

// The members of a set in ordinal order, as keys.
QStringList SetMemberKeys(const TFieldInfo& iInfo, const TSetBits& iBits)
{
    QStringList keys;
    const int count = iInfo.EnumType->Count();
    for (int ordinal = 0; ordinal < count; ++ordinal)
        if (iBits.Contains(ordinal))
            keys.append(RttiEnumToKey(iInfo.EnumType, ordinal));
    return keys;
}

// The set a set field's default text stands for.
TSetBits DefaultSet(const TFieldInfo& iInfo)
{
    return RttiSetFromText(&iInfo.SetType, iInfo.DefaultText);
}

// The default of an element-by-element set when its form has none: the keys of the default text.
TSetBits DefaultElementSet(const TFieldInfo& iInfo)
{
    if (iInfo.DefaultText.isEmpty())
        return TSetBits();
    return RttiSetFromKeys(&iInfo.SetType, iInfo.DefaultText.split(QLatin1Char(',')));
}

// Half-way cases to the even neighbour, as every stored millisecond value.
double RoundToMilliseconds(double iSeconds)
{
    return std::nearbyint(iSeconds * 1000.0) / 1000.0;
}

// The number a decimal field reads back as from its stored form: floats keep the writer's 15
// significant digits, time values whole milliseconds, date-times and times of day whole
// seconds. Whether a field is written, equality and the hash go by this number, so an object
// stays equal to itself after a save and a reload.
double StoredNumber(const TFieldInfo& iInfo, double iValue)
{
    switch (iInfo.Kind) {
    case TPersistentKind::Float: {
        if (!std::isfinite(iValue))
            return iValue;
        bool ok = false;
        const double stored = FormatGeneralNumber(iValue, QStringLiteral(".")).toDouble(&ok);
        // The largest doubles round up past the range; they stay what they are.
        return ok && std::isfinite(stored) ? stored : iValue;
    }
    case TPersistentKind::TimeValue:
        return RoundToMilliseconds(iValue);
    case TPersistentKind::DateTime: {
        TDateTime value = 0;
        return TryISOStringToDateTime(DateTimeToISOString(true, false, iValue), value) ? value : iInfo.DefaultNumber;
    }
    case TPersistentKind::Time:
        return StrToSignedTimeDef(SignedTimeToStr(iValue), iInfo.DefaultNumber);
    default:
        return iValue;
    }
}

// Whether a field is written by a save with iFilter: scalars away from their default, lists and
// sets stored element by element with entries, byte arrays with bytes, nested objects present
// (and not empty when the field says so).
bool IsWritten(const TFieldInfo& iInfo, TSerializableObject& iObject, std::uint32_t iFilter)
{
    if (iInfo.Filter & iFilter)
        return false;
    switch (iInfo.Kind) {
    case TPersistentKind::String:
    case TPersistentKind::Password:
        return iInfo.Field<QString>(iObject) != iInfo.DefaultText;
    case TPersistentKind::Integer:
        return iInfo.Field<std::int32_t>(iObject) != iInfo.DefaultInteger;
    case TPersistentKind::Boolean:
    case TPersistentKind::OnOff:
        return iInfo.Field<bool>(iObject) != (iInfo.DefaultInteger != 0);
    case TPersistentKind::Float:
    case TPersistentKind::DateTime:
    case TPersistentKind::Time:
    case TPersistentKind::TimeValue: {
        const double value = iInfo.Field<double>(iObject);
        return !(value == iInfo.DefaultNumber) && !(StoredNumber(iInfo, value) == StoredNumber(iInfo, iInfo.DefaultNumber));
    }
    case TPersistentKind::Color:
        return iInfo.Field<TColor>(iObject) != iInfo.DefaultInteger;
    case TPersistentKind::Enum:
        // Compared by ordinal: no key text is made for the many fields left at their default.
        return iInfo.DefaultOrdinal < 0 || iInfo.GetOrdinal(iInfo.Address(iObject)) != iInfo.DefaultOrdinal;
    case TPersistentKind::EnumSetList:
        return !(iInfo.GetSetBits(iInfo.Address(iObject)) == DefaultSet(iInfo));
    case TPersistentKind::EnumSet:
        return !iInfo.GetSetBits(iInfo.Address(iObject)).IsEmpty();
    case TPersistentKind::Bytes:
        return !iInfo.Field<QByteArray>(iObject).isEmpty();
    case TPersistentKind::Strings:
    case TPersistentKind::StringsMap: {
        IStrings* strings = iInfo.StringsOf(iObject);
        return strings && strings->GetCount() > 0;
    }
    case TPersistentKind::Serializable:
    case TPersistentKind::BaseConfigObject:
    case TPersistentKind::ConfigObject: {
        ISerializable* object = iInfo.ObjectOf(iObject);
        return object && (!iInfo.OmitIfEmpty || !object->IsEmpty());
    }
    }
    return false;
}

// The text of a scalar field, the same in XML and in the JSON strings.
QString ScalarText(const TFieldInfo& iInfo, TSerializableObject& iObject)
{
    switch (iInfo.Kind) {
    case TPersistentKind::String:
        return iInfo.Field<QString>(iObject);
    case TPersistentKind::Password:
        return EncodeBase64Value(iInfo.Field<QString>(iObject));
    case TPersistentKind::Integer:
        return QString::number(iInfo.Field<std::int32_t>(iObject));
    case TPersistentKind::Float:
        return FormatGeneralNumber(iInfo.Field<double>(iObject), QStringLiteral("."));
    case TPersistentKind::Boolean:
        return BoolToTrueFalse(iInfo.Field<bool>(iObject));
    case TPersistentKind::OnOff:
        return BoolToOnOff(iInfo.Field<bool>(iObject));
    case TPersistentKind::Enum:
        return RttiEnumToKey(iInfo.EnumType, iInfo.GetOrdinal(iInfo.Address(iObject)));
    case TPersistentKind::EnumSetList:
        return RttiSetToText(&iInfo.SetType, iInfo.GetSetBits(iInfo.Address(iObject)));
    case TPersistentKind::DateTime:
        return DateTimeToISOString(true, false, iInfo.Field<double>(iObject));
    case TPersistentKind::Time:
        return SignedTimeToStr(iInfo.Field<double>(iObject));
    case TPersistentKind::TimeValue:
        // Rounded as the JSON number is, so both forms hold the same millisecond at a half.
        return FloatToStr3Dot(RoundToMilliseconds(iInfo.Field<double>(iObject)));
    case TPersistentKind::Color:
        return ColorToHTML(iInfo.Field<TColor>(iObject));
    case TPersistentKind::Bytes:
        return BytesToBase64(iInfo.Field<QByteArray>(iObject));
    default:
        return QString();
    }
}

// Whether a nested object's element carries anything: a child element, or an attribute other
// than its class name. An element holding only attributes is kept, or a nested object whose
// fields are all XML attributes would lose them.
bool ElementHasContent(ISXMLNode& iElement)
{
    if (iElement.GetChildNodes()->GetCount() > 0)
        return true;
    Ref<TStringsAdapter> attributes(new TStringsAdapter());
    iElement.GetAttributes(attributes.get());
    const int count = attributes->GetCount();
    for (int i = 0; i < count; ++i)
        if (attributes->GetName(i) != kClass)
            return true;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Reading: every field is first read into a staged value, then all are set at once.

struct TStaged {
    bool Keep = false;  // the field stays as it is
    QString Text;
    double Number = 0;
    std::int64_t Integer = 0;
    TSetBits Bits;
    QByteArray Bytes;
    Ref<IStrings> Strings;      // lists: the loaded lines; null clears the list
    Ref<ISerializable> Object;  // nested objects: a loaded object to take over
    // Nested objects whose class cannot be made apart load in place, last.
    Ref<ISXMLNode> InPlaceXML;
    Ref<IPersistentObject> InPlaceJSON;
};

// The staged fields of one load. The blocks are kept per thread and used again: a playlist
// item has some sixty fields, and a fresh block of that size for each item of a long list cost
// more in the allocator than reading the fields did. A nested object loads while its owner's
// block is in use, so each depth takes a block of its own.
class TStagedFields {
public:
    explicit TStagedFields(std::size_t iCount)
    {
        std::vector<std::vector<TStaged>>& pool = Pool();
        if (!pool.empty()) {
            fFields = std::move(pool.back());
            pool.pop_back();
        }
        fFields.resize(iCount);
    }
    ~TStagedFields()
    {
        // Emptied at once: what a load staged and did not take must not live on in the pool.
        for (TStaged& staged : fFields)
            staged = TStaged{};
        std::vector<std::vector<TStaged>>& pool = Pool();
        if (pool.size() < kKept) {
            try {
                pool.push_back(std::move(fFields));
            } catch (...) {
                // Not kept: the next load makes a block of its own.
            }
        }
    }
    TStagedFields(const TStagedFields&) = delete;
    TStagedFields& operator=(const TStagedFields&) = delete;

    std::vector<TStaged>& Fields() noexcept { return fFields; }

private:
    static constexpr std::size_t kKept = 8;
    static std::vector<std::vector<TStaged>>& Pool()
    {
        thread_local std::vector<std::vector<TStaged>> pool;
        return pool;
    }

    std::vector<TStaged> fFields;
};

IStrings& ExistingStrings(const TFieldInfo& iInfo, TSerializableObject& iObject)
{
    IStrings* strings = iInfo.StringsOf(iObject);
    if (!strings)
        throw Exception(QStringLiteral("The field %1 of %2 holds no list").arg(iInfo.Key, iObject.ClassName()));
    return *strings;
}

ISerializable& ExistingObject(const TFieldInfo& iInfo, TSerializableObject& iObject)
{
    ISerializable* object = iInfo.RequiredObjectOf(iObject);
    if (!object)
        throw Exception(QStringLiteral("The field %1 of %2 holds no object").arg(iInfo.Key, iObject.ClassName()));
    return *object;
}

// A fresh object of the nested object's class, or null when its class cannot be made apart.
Ref<ISerializable> FreshLike(ISerializable& iObject)
{
    try {
        return iObject.GetImplementor()->CreateSameClass();
    } catch (const Exception&) {
        return nullptr;
    }
}

// Scalar fields from a found text (or, not found, their default).
void StageScalarText(const TFieldInfo& iInfo, TSerializableObject& iObject, bool iFound, const QString& iText,
                     TStaged& oStaged)
{
    switch (iInfo.Kind) {
    case TPersistentKind::String:
        oStaged.Text = iFound ? iText : iInfo.DefaultText;
        break;
    case TPersistentKind::Password:
        oStaged.Text = iFound ? DecodeBase64Value(iText) : iInfo.DefaultText;
        break;
    case TPersistentKind::Integer: {
        std::int64_t value = 0;
        oStaged.Integer = iFound && TryStrToInt64(iText, value) && value >= std::numeric_limits<std::int32_t>::min()
                                  && value <= std::numeric_limits<std::int32_t>::max()
                              ? value
                              : iInfo.DefaultInteger;
        break;
    }
    case TPersistentKind::Float:
        oStaged.Number = iFound ? StrToDoubleAnySepDef(iText, iInfo.DefaultNumber) : iInfo.DefaultNumber;
        break;
    case TPersistentKind::Boolean:
    case TPersistentKind::OnOff:
        oStaged.Integer = iFound ? OnOffToBoolDef(iText, iInfo.DefaultInteger != 0) : iInfo.DefaultInteger != 0;
        break;
    case TPersistentKind::Enum: {
        int ordinal = 0;
        if (iFound && RttiEnumTryFromKey(iInfo.EnumType, iText, true, ordinal))
            oStaged.Integer = ordinal;
        else if (iInfo.DefaultOrdinal >= 0)
            oStaged.Integer = iInfo.DefaultOrdinal;
        else
            oStaged.Keep = true;
        break;
    }
    case TPersistentKind::EnumSetList:
        oStaged.Bits = RttiSetFromText(&iInfo.SetType, iFound ? iText : iInfo.DefaultText);
        break;
    case TPersistentKind::DateTime: {
        TDateTime value = 0;
        oStaged.Number = iFound && TryISOStringToDateTime(iText, value) ? value : iInfo.DefaultNumber;
        break;
    }
    case TPersistentKind::Time:
        oStaged.Number = iFound ? StrToSignedTimeDef(iText, iInfo.DefaultNumber) : iInfo.DefaultNumber;
        break;
    case TPersistentKind::TimeValue:
        oStaged.Number = iFound ? TimeStrToSecondsDef(iObject.Instance(), iText, iInfo.DefaultNumber)
                                : iInfo.DefaultNumber;
        break;
    case TPersistentKind::Color:
        oStaged.Integer = iFound ? StrToColorDef(iText, TColor(iInfo.DefaultInteger)) : iInfo.DefaultInteger;
        break;
    case TPersistentKind::Bytes:
        if (iFound)
            oStaged.Bytes = Base64ToBytes(iText);
        break;
    default:
        break;
    }
}

void CommitStaged(const TFieldInfo& iInfo, TSerializableObject& iObject, TStaged& iStaged)
{
    if (iStaged.Keep)
        return;
    switch (iInfo.Kind) {
    case TPersistentKind::String:
    case TPersistentKind::Password:
        iInfo.Field<QString>(iObject) = std::move(iStaged.Text);
        break;
    case TPersistentKind::Integer:
        iInfo.Field<std::int32_t>(iObject) = std::int32_t(iStaged.Integer);
        break;
    case TPersistentKind::Boolean:
    case TPersistentKind::OnOff:
        iInfo.Field<bool>(iObject) = iStaged.Integer != 0;
        break;
    case TPersistentKind::Float:
    case TPersistentKind::DateTime:
    case TPersistentKind::Time:
    case TPersistentKind::TimeValue:
        iInfo.Field<double>(iObject) = iStaged.Number;
        break;
    case TPersistentKind::Color:
        iInfo.Field<TColor>(iObject) = TColor(iStaged.Integer);
        break;
    case TPersistentKind::Enum:
        iInfo.SetOrdinal(iInfo.Address(iObject), int(iStaged.Integer));
        break;
    case TPersistentKind::EnumSet:
    case TPersistentKind::EnumSetList:
        iInfo.SetSetBits(iInfo.Address(iObject), iStaged.Bits);
        break;
    case TPersistentKind::Bytes:
        iInfo.Field<QByteArray>(iObject) = std::move(iStaged.Bytes);
        break;
    case TPersistentKind::Strings:
    case TPersistentKind::StringsMap:
        if (iStaged.Strings)
            ExistingStrings(iInfo, iObject).Assign(iStaged.Strings.get());
        else
            ExistingStrings(iInfo, iObject).Clear();
        break;
    case TPersistentKind::Serializable:
    case TPersistentKind::BaseConfigObject:
    case TPersistentKind::ConfigObject: {
        if (!iStaged.Object && !iStaged.InPlaceXML && !iStaged.InPlaceJSON && !iInfo.ObjectOf(iObject) && iInfo.MakeObject)
            break;  // not made yet: already in its default state
        ISerializable& target = ExistingObject(iInfo, iObject);
        if (iStaged.Object)
            target.GetImplementor()->AdoptLoaded(*iStaged.Object->GetImplementor());
        else if (!iStaged.InPlaceXML && !iStaged.InPlaceJSON)
            // Not in the form: the nested object goes back to its defaults, as every other
            // field missing from a form does.
            target.Load(CreatePersistentObject().get());
        break;
    }
    }
}

// Sets every staged field. Nested objects that could not be loaded apart load in place first,
// each after a snapshot of its state: when one fails, those loaded before it get their
// snapshots back and nothing else has been touched.
void CommitAll(const std::vector<TFieldInfo>& iFields, TSerializableObject& iObject, std::vector<TStaged>& iStaged)
{
    std::vector<std::pair<ISerializable*, Ref<IPersistentStorage>>> snapshots;
    for (std::size_t i = 0; i < iFields.size(); ++i) {
        if (!iStaged[i].InPlaceXML && !iStaged[i].InPlaceJSON)
            continue;
        ISerializable& nested = ExistingObject(iFields[i], iObject);
        Ref<IPersistentStorage> snapshot = nested.Save(0);
        try {
            if (iStaged[i].InPlaceXML)
                nested.LoadFromXML(iStaged[i].InPlaceXML.get());
            else
                nested.Load(iStaged[i].InPlaceJSON.get());
        } catch (...) {
            for (auto it = snapshots.rbegin(); it != snapshots.rend(); ++it) {
                try {
                    it->first->Load(it->second.get());
                } catch (...) {
                    // The first failure is the one to report.
                }
            }
            throw;
        }
        snapshots.emplace_back(&nested, std::move(snapshot));
    }
    for (std::size_t i = 0; i < iFields.size(); ++i)
        CommitStaged(iFields[i], iObject, iStaged[i]);
}

// The first child element of each name, looked up once per element. Every declared field asks
// for its element, most of them in vain: a sorted array answers that with a few comparisons
// that mostly stop at the length, where a hash table hashed the whole name each time.
class TChildElements {
public:
    explicit TChildElements(ISXMLNode& iNode)
    {
        Ref<ISXMLNodeList> children = iNode.GetChildNodes();
        const int count = children->GetCount();
        fFirst.reserve(std::size_t(count));
        for (int i = 0; i < count; ++i) {
            Ref<ISXMLNode> child = children->GetItem(i);
            QString name = child->GetNodeName();
            if (!name.startsWith(QLatin1Char('#')))
                fFirst.push_back({std::move(name), std::move(child)});
        }
        // Stable, so that of several elements of one name the first in the document stays.
        std::stable_sort(fFirst.begin(), fFirst.end(), Less);
        fFirst.erase(std::unique(fFirst.begin(), fFirst.end(),
                                 [](const TEntry& a, const TEntry& b) { return a.Name == b.Name; }),
                     fFirst.end());
    }
    ISXMLNode* Find(const QString& iName) const
    {
        const auto found = std::lower_bound(fFirst.begin(), fFirst.end(), iName,
                                            [](const TEntry& e, const QString& n) { return Before(e.Name, n); });
        return found != fFirst.end() && found->Name == iName ? found->Node.get() : nullptr;
    }

private:
    struct TEntry {
        QString Name;
        Ref<ISXMLNode> Node;
    };
    // Any strict order serves; length first settles most pairs without reading the text.
    static bool Before(const QString& a, const QString& b)
    {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    }
    static bool Less(const TEntry& a, const TEntry& b) { return Before(a.Name, b.Name); }

    std::vector<TEntry> fFirst;
};

// The members of a set stored element by element.
TSetBits ReadElementSet(const TFieldInfo& iInfo, ISXMLNode& iElement)
{
    QStringList keys;
    Ref<ISXMLNodeList> children = iElement.GetChildNodes();
    const int count = children->GetCount();
    for (int i = 0; i < count; ++i) {
        Ref<ISXMLNode> child = children->GetItem(i);
        const QString name = child->GetNodeName();
        if (name.startsWith(QLatin1Char('#')))
            continue;
        if (iInfo.ItemTag.isEmpty()) {
            keys.append(name);
        } else if (name == iInfo.ItemTag) {
            const QString key = child->GetAttribute(kName);
            if (!key.isEmpty())
                keys.append(key);
        }
    }
    return RttiSetFromKeys(&iInfo.SetType, keys);
}

void StageFromXML(const TFieldInfo& iInfo, TSerializableObject& iObject, ISXMLNode& iNode,
                  const TChildElements* iChildren, TStaged& oStaged)
{
    switch (iInfo.Kind) {
    case TPersistentKind::EnumSet: {
        ISXMLNode* element = iChildren->Find(iInfo.Key);
        oStaged.Bits = element ? ReadElementSet(iInfo, *element) : DefaultElementSet(iInfo);
        return;
    }
    case TPersistentKind::Strings:
    case TPersistentKind::StringsMap: {
        ExistingStrings(iInfo, iObject);
        if (ISXMLNode* element = iChildren->Find(iInfo.Key)) {
            Ref<IStrings> lines(new TStringsAdapter());
            if (iInfo.Kind == TPersistentKind::Strings)
                lines->LoadFromXML(element, iInfo.ItemTag);
            else
                lines->LoadMapFromXML(element, iInfo.ItemTag, iInfo.NameTag, iInfo.ValueTag, iInfo.UseAttributes);
            oStaged.Strings = lines;
        }
        return;
    }
    case TPersistentKind::Serializable:
    case TPersistentKind::BaseConfigObject:
    case TPersistentKind::ConfigObject: {
        if (ISXMLNode* element = iChildren->Find(iInfo.Key)) {
            ISerializable& target = ExistingObject(iInfo, iObject);
            if (Ref<ISerializable> fresh = FreshLike(target)) {
                fresh->LoadFromXML(element);
                oStaged.Object = fresh;
            } else {
                oStaged.InPlaceXML = Ref<ISXMLNode>(element);
            }
        }
        return;
    }
    default:
        break;
    }

    // Scalars and byte arrays: an attribute field is always found (a missing attribute is the
    // empty text); an element field when its element exists.
    if (iInfo.XMLAttribute) {
        StageScalarText(iInfo, iObject, true, iNode.GetAttribute(iInfo.Key), oStaged);
        return;
    }
    ISXMLNode* element = iChildren->Find(iInfo.Key);
    QString text;
    bool found = element != nullptr;
    if (found) {
        try {
            text = element->GetNodeText();
        } catch (const ESXMLError&) {
            found = false;  // an element with other content is no text of this field
        }
    }
    StageScalarText(iInfo, iObject, found, text, oStaged);
}

// Text that comes in through the JSON form, which can carry any character, without the ones the
// XML form cannot (control characters): kept, they would come back from an XML save as
// U+FFFD. Left out here, with a warning, every form reads back what it saved.
// True when no character lies below a space or from the surrogates on: such text holds nothing
// the XML form cannot store. Eight code units at a time without a branch each, which the
// compiler turns into vector compares; a list load asks this of every text of every item.
bool IsPlainText(const QString& iText) noexcept
{
    const char16_t* chars = reinterpret_cast<const char16_t*>(iText.constData());
    const qsizetype size = iText.size();
    const auto outside = [](char16_t c) { return unsigned(char16_t(c - 0x20) >= 0xD800 - 0x20); };
    qsizetype i = 0;
    for (; i + 8 <= size; i += 8) {
        unsigned found = 0;
        for (int k = 0; k < 8; ++k)
            found |= outside(chars[i + k]);
        if (found)
            return false;
    }
    for (; i < size; ++i)
        if (outside(chars[i]))
            return false;
    return true;
}

// Taken by value and handed back moved when plain: a copy would count the text's references up
// and down once more, an atomic step each, for every text of every item.
QString EnteringText(TSerializableObject& iObject, const TFieldInfo& iInfo, QString iText)
{
    if (IsPlainText(iText))
        return iText;
    int removed = 0;
    QString clean = RemoveUnstorableCharacters(iText, &removed);
    if (removed > 0) {
        const QString warning = QStringLiteral("%1 \"%2\": %3 control character(s) left out")
                                    .arg(iObject.ClassName(), iInfo.Key)
                                    .arg(removed);
        // A log that fails costs the warning, never the load.
        try {
            IInstanceData* instance = iObject.Instance();
            if (ISystemLog* log = instance ? instance->GetSystemLog() : nullptr) {
                log->Log(lcWarning, warning);
                return clean;
            }
        } catch (...) {
        }
        DebugOutput(warning);
    }
    return clean;
}

Ref<IStrings> EnteringLines(TSerializableObject& iObject, const TFieldInfo& iInfo, IStrings& iLines, bool iMap)
{
    Ref<IStrings> clean(new TStringsAdapter());
    const int count = iLines.GetCount();
    for (int i = 0; i < count; ++i) {
        if (iMap)
            clean->SetValue(EnteringText(iObject, iInfo, iLines.GetName(i)),
                            EnteringText(iObject, iInfo, iLines.GetValueFromIndex(i)));
        else
            clean->Add(EnteringText(iObject, iInfo, iLines.GetItem(i)));
    }
    return clean;
}

// iSource reads the object's members: the scalar kinds straight from the nodes, as a list load
// reads every field of thousands of items; the others through the interfaces.
void StageFromJSON(const TFieldInfo& iInfo, TSerializableObject& iObject, TPersistentMemberReader& iSource,
                   TStaged& oStaged)
{
    iSource.Find(iInfo.Key);
    const TPersistentType type = iSource.Type();
    const auto text = [&]() -> QString { return iSource.String(); };
    switch (iInfo.Kind) {
    case TPersistentKind::String:
        if (type == ptString)
            oStaged.Text = EnteringText(iObject, iInfo, text());
        else if (type == ptNumber)
            oStaged.Text = FormatGeneralNumber(iSource.Number(), QStringLiteral("."));
        else
            oStaged.Text = iInfo.DefaultText;
        return;
    case TPersistentKind::Integer:
        if (type == ptNumber) {
            const double value = iSource.Number();
            const double rounded = std::nearbyint(value);
            if (!(rounded >= double(std::numeric_limits<std::int32_t>::min())
                  && rounded <= double(std::numeric_limits<std::int32_t>::max())))
                throw ERangeError(QStringLiteral("Range check error: %1 of %2 is beyond 32 bits")
                                      .arg(iInfo.Key, iObject.ClassName()));
            oStaged.Integer = std::int64_t(rounded);
        } else {
            oStaged.Integer = iInfo.DefaultInteger;
        }
        return;
    case TPersistentKind::Float:
        oStaged.Number = type == ptNumber ? iSource.Number() : iInfo.DefaultNumber;
        return;
    case TPersistentKind::Boolean:
    case TPersistentKind::OnOff:
        oStaged.Integer = type == ptBoolean ? iSource.Boolean() : iInfo.DefaultInteger != 0;
        return;
    case TPersistentKind::TimeValue:
        if (type == ptNumber)
            oStaged.Number = iSource.Number();
        else
            oStaged.Number =
                TimeStrToSecondsDef(iObject.Instance(), type == ptString ? text() : QString(), iInfo.DefaultNumber);
        return;
    case TPersistentKind::EnumSet: {
        Ref<IPersistentArray> array;
        if (type == ptArray) {
            array = iSource.Node()->AsArray();
            QStringList keys;
            const int count = array->GetCount();
            for (int i = 0; i < count; ++i) {
                Ref<IPersistentStorage> item = array->GetItem(i);
                if (item->GetType() == ptString)
                    keys.append(item->AsString()->GetValue());
            }
            oStaged.Bits = RttiSetFromKeys(&iInfo.SetType, keys);
        } else {
            oStaged.Bits = DefaultElementSet(iInfo);
        }
        return;
    }
    case TPersistentKind::Strings:
    case TPersistentKind::StringsMap: {
        ExistingStrings(iInfo, iObject);
        const TPersistentType wanted = iInfo.Kind == TPersistentKind::Strings ? ptArray : ptObject;
        if (type == wanted) {
            const Ref<IPersistentStorage> member = iSource.Node();
            Ref<IStrings> lines(new TStringsAdapter());
            if (iInfo.Kind == TPersistentKind::Strings)
                lines->Load(member.get());
            else
                lines->LoadMap(member.get());
            oStaged.Strings = EnteringLines(iObject, iInfo, *lines, iInfo.Kind == TPersistentKind::StringsMap);
        }
        return;
    }
    case TPersistentKind::Serializable:
    case TPersistentKind::BaseConfigObject:
    case TPersistentKind::ConfigObject: {
        if (type == ptObject) {
            const Ref<IPersistentStorage> member = iSource.Node();
            ISerializable& target = ExistingObject(iInfo, iObject);
            if (Ref<ISerializable> fresh = FreshLike(target)) {
                fresh->Load(member.get());
                oStaged.Object = fresh;
            } else {
                oStaged.InPlaceJSON = member->AsObject();
            }
        }
        return;
    }
    default:
        // The kinds stored as strings.
        StageScalarText(iInfo, iObject, type == ptString, type == ptString ? text() : QString(), oStaged);
        return;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// XML

void TSerializableObject::DoSaveXMLData(ISXMLNode* iNode, std::uint32_t iFilter)
{
    Ref<ISXMLDocument> document;
    for (const TFieldInfo& info : fSerializableConfig->OrderedFields()) {
        if (!IsWritten(info, *this, iFilter))
            continue;
        switch (info.Kind) {
        case TPersistentKind::EnumSet: {
            if (!document)
                document = iNode->GetOwnerDocument();
            Ref<ISXMLNode> element = document->CreateElement(info.Key);
            for (const QString& key : SetMemberKeys(info, info.GetSetBits(info.Address(*this)))) {
                if (info.ItemTag.isEmpty()) {
                    element->AppendChild(document->CreateElement(key).get());
                } else {
                    Ref<ISXMLNode> item = document->CreateElement(info.ItemTag);
                    item->SetAttribute(kName, key);
                    item->SetAttribute(kValue, kOn);
                    element->AppendChild(item.get());
                }
            }
            iNode->AppendChild(element.get());
            break;
        }
        case TPersistentKind::Strings:
        case TPersistentKind::StringsMap: {
            if (!document)
                document = iNode->GetOwnerDocument();
            IStrings* strings = info.StringsOf(*this);
            Ref<ISXMLNode> element =
                info.Kind == TPersistentKind::Strings
                    ? strings->SaveToXML(document.get(), info.Key, info.ItemTag)
                    : strings->SaveMapAsXML(document.get(), info.Key, info.ItemTag, info.NameTag, info.ValueTag,
                                            info.UseAttributes);
            iNode->AppendChild(element.get());
            break;
        }
        case TPersistentKind::Serializable:
        case TPersistentKind::BaseConfigObject:
        case TPersistentKind::ConfigObject: {
            if (!document)
                document = iNode->GetOwnerDocument();
            // Nested objects are written whole but for the bits their field hands on.
            Ref<ISXMLNode> element
                = info.ObjectOf(*this)->SaveAsXMLRenamed(document.get(), info.Key, iFilter & info.PassedFilter);
            if (ElementHasContent(*element))
                iNode->AppendChild(element.get());
            break;
        }
        default:
            if (info.XMLAttribute)
                iNode->SetAttribute(info.Key, ScalarText(info, *this));
            else
                iNode->AppendTextElement(info.Key, ScalarText(info, *this));
            break;
        }
    }
}

void TSerializableObject::DoLoadFromXML(ISXMLNode* iNode)
{
    const std::vector<TFieldInfo>& fields = fSerializableConfig->OrderedFields();
    if (fields.empty())
        return;
    // The child elements are gathered only when a field lives in one: a list's own fields are
    // attributes, and its item elements need no second walk.
    std::optional<TChildElements> children;
    for (const TFieldInfo& info : fields)
        if (!info.XMLAttribute || !IsScalarKind(info.Kind)) {
            children.emplace(*iNode);
            break;
        }
    TStagedFields block(fields.size());
    std::vector<TStaged>& staged = block.Fields();
    for (std::size_t i = 0; i < fields.size(); ++i)
        StageFromXML(fields[i], *this, *iNode, children ? &*children : nullptr, staged[i]);
    CommitAll(fields, *this, staged);
}

void TSerializableObject::SaveXMLData(ISXMLNode* iParent, std::uint32_t iFilter)
{
    if (!iParent)
        throw Exception(QStringLiteral("No XML element to write %1 into").arg(ClassName()));
    TReadScope read(*this);
    DoSaveXMLData(iParent, iFilter);
}

Ref<ISXMLNode> TSerializableObject::SaveAsXMLRenamed(ISXMLDocument* iDocument, const QString& iTagName,
                                                      std::uint32_t iFilter)
{
    if (!iDocument)
        throw Exception(QStringLiteral("No XML document to write %1 into").arg(ClassName()));
    TReadScope read(*this);
    Ref<ISXMLNode> element = iDocument->CreateElement(iTagName);
    if (fSerializableConfig->UseClassName)
        element->SetAttribute(kClass, GetObjectClassID());
    DoSaveXMLData(element.get(), iFilter);
    return element;
}

Ref<ISXMLNode> TSerializableObject::SaveAsXML(ISXMLDocument* iDocument, std::uint32_t iFilter)
{
    return SaveAsXMLRenamed(iDocument, fSerializableConfig->XMLNodeName, iFilter);
}

void TSerializableObject::LoadFromXML(ISXMLNode* iXML)
{
    if (!iXML)
        throw Exception(QStringLiteral("No XML element to read %1 from").arg(ClassName()));
    TUpdateScope update(*this);
    DoLoadFromXML(iXML);
    AfterLoad();
    RaiseAllChanges();
}

Ref<ISXMLDocument> TSerializableObject::GetXMLDoc()
{
    Ref<ISXMLDocument> document = CreateXMLDoc();
    Ref<ISXMLNode> element = SaveAsXML(document.get(), 0);
    document->SetDocumentElement(element.get());
    return document;
}

QString TSerializableObject::GetXML(bool iIndent)
{
    return GetXMLDoc()->GetXML(iIndent);
}

// ---------------------------------------------------------------------------------------------
// JSON

Ref<IPersistentObject> TSerializableObject::DoSave(std::uint32_t iFilter)
{
    Ref<IPersistentObject> result = CreatePersistentObject();
    for (const TFieldInfo& info : fSerializableConfig->OrderedFields()) {
        if (!IsWritten(info, *this, iFilter))
            continue;
        switch (info.Kind) {
        case TPersistentKind::Integer:
            result->SetNumber(info.Key, info.Field<std::int32_t>(*this));
            break;
        case TPersistentKind::Float:
            result->SetNumber(info.Key, StoredNumber(info, info.Field<double>(*this)));
            break;
        case TPersistentKind::TimeValue:
            result->SetNumber(info.Key, StoredNumber(info, info.Field<double>(*this)));
            break;
        case TPersistentKind::Boolean:
        case TPersistentKind::OnOff:
            result->SetBoolean(info.Key, info.Field<bool>(*this));
            break;
        case TPersistentKind::EnumSet: {
            Ref<IPersistentArray> keys = result->CreateArray(info.Key);
            for (const QString& key : SetMemberKeys(info, info.GetSetBits(info.Address(*this))))
                keys->AddString(key);
            break;
        }
        case TPersistentKind::Strings:
            result->Add(info.Key, info.StringsOf(*this)->Save());
            break;
        case TPersistentKind::StringsMap:
            result->Add(info.Key, info.StringsOf(*this)->SaveMap());
            break;
        case TPersistentKind::Serializable:
        case TPersistentKind::BaseConfigObject:
        case TPersistentKind::ConfigObject:
            result->Add(info.Key, info.ObjectOf(*this)->Save(iFilter & info.PassedFilter));
            break;
        default:
            result->SetString(info.Key, ScalarText(info, *this));
            break;
        }
    }
    return result;
}

void TSerializableObject::DoLoad(IPersistentObject* iObject)
{
    const std::vector<TFieldInfo>& fields = fSerializableConfig->OrderedFields();
    TStagedFields block(fields.size());
    std::vector<TStaged>& staged = block.Fields();
    TPersistentMemberReader members(*iObject);
    for (std::size_t i = 0; i < fields.size(); ++i)
        StageFromJSON(fields[i], *this, members, staged[i]);
    CommitAll(fields, *this, staged);
}

Ref<IPersistentStorage> TSerializableObject::Save(std::uint32_t iFilter)
{
    TReadScope read(*this);
    Ref<IPersistentObject> result = DoSave(iFilter);
    if (fSerializableConfig->UseClassName)
        result->SetString(kClass, GetObjectClassID());
    return result;
}

void TSerializableObject::Load(IPersistentStorage* iSource)
{
    if (!iSource)
        return;
    // The caller holds the source: a cast takes no reference, where AsObject counts a node of a
    // parsed document up and down twice, atomically, for every item of a list.
    IPersistentObject* object = InterfaceCast<IPersistentObject>(iSource);
    Ref<IPersistentObject> asked;
    if (!object) {
        asked = iSource->AsObject();  // a node of another kind fails here as it always did
        object = asked.get();
    }
    TUpdateScope update(*this);
    DoLoad(object);
    AfterLoad();
    RaiseAllChanges();
}

// ---------------------------------------------------------------------------------------------
// Hashes and equality

QString PersistentStorageHash(const IPersistentStorage& iStorage)
{
    const QByteArray text = PersistentStorageToJSONUtf8(iStorage, false);
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex());
}

QString TSerializableObject::GetHash(std::int32_t iFilter)
{
    if (iFilter < 0)
        throw ERangeError(QStringLiteral("Range check error"));
    return PersistentStorageHash(*Save(std::uint32_t(iFilter)));
}

bool TSerializableObject::Equals(ISerializable* iOther, std::uint32_t iFilter)
{
    if (!iOther)
        return false;
    Ref<IPersistentStorage> other = iOther->Save(iFilter);
    Ref<IPersistentStorage> own = Save(iFilter);
    return own->Equals(other);
}

// ---------------------------------------------------------------------------------------------
// Clipboard

QString TSerializableObject::GetClipboardFormatName()
{
    return fSerializableConfig->XMLClipboardFormatName();
}

void TSerializableObject::CopyToClipboard()
{
    TReadScope read(*this);
    if (!ClipboardOpen())
        throw EClipboardError(QStringLiteral("Cannot open clipboard"));
    try {
        ClipboardEmpty();
        DoCopyToClipboard();
    } catch (...) {
        ClipboardClose();
        throw;
    }
    ClipboardClose();
}

void TSerializableObject::DoCopyToClipboard()
{
    const QString xml = GetXML(true);
    const QString json = Save(0)->AsJSon(true, true);
    const TClipboardFormat xmlFormat = fSerializableConfig->ClipboardFormatXML();
    const TClipboardFormat jsonFormat = fSerializableConfig->ClipboardFormatJSON();
    if (xmlFormat == 0 || jsonFormat == 0)
        throw EClipboardError(QStringLiteral("The clipboard formats of %1 cannot be registered").arg(ClassName()));
    ClipboardSetText(CF_UNICODETEXT, xml);
    ClipboardSetText(xmlFormat, xml);
    ClipboardSetText(jsonFormat, json);
}

bool TSerializableObject::CanPasteFromClipboard()
{
    return ClipboardHasFormat(fSerializableConfig->ClipboardFormatXML())
           || ClipboardHasFormat(fSerializableConfig->ClipboardFormatJSON());
}

bool TSerializableObject::PasteFromClipboard(IProgressIndicator* iProgressIndicator)
{
    TUpdateScope update(*this);
    if (!ClipboardOpen())
        return false;
    bool result = false;
    try {
        result = DoPasteFromClipboard(iProgressIndicator);
    } catch (...) {
        ClipboardClose();
        throw;
    }
    ClipboardClose();
    return result;
}

bool TSerializableObject::DoPasteFromClipboard(IProgressIndicator*)
{
    const TClipboardFormat xmlFormat = fSerializableConfig->ClipboardFormatXML();
    if (ClipboardHasFormat(xmlFormat)) {
        Ref<ISXMLDocument> document = ClipboardGetXMLDocument(xmlFormat);
        Ref<ISXMLNode> root = document->GetDocumentElement();
        if (!root)
            throw ESXMLError(QStringLiteral("The clipboard holds no XML element"));
        LoadFromXML(root.get());
        return true;
    }
    const TClipboardFormat jsonFormat = fSerializableConfig->ClipboardFormatJSON();
    if (ClipboardHasFormat(jsonFormat)) {
        Load(ClipboardGetPersistentStorage(jsonFormat).get());
        return true;
    }
    return false;
}
