#pragma once
// The Glow tree: our own copy of an Ember+ tree of nodes, parameters and matrices, built by the
// consumer from what a device announces and by the provider from our own parameters. Elements
// are found by number path (the numbers from the root's child down) and by identifier path
// (the identifiers joined with "/", no leading "/"). The tree converts its elements to and
// from the codec's records and writes them to a Glow output.
//
// Thread rules: the tree has no lock; its owner guards every reader and writer with one.
#include "platform/emberplus/codec/ember_glow.h"

#include "classes/system/exception.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringConverter>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

SENDALON_EXCEPTION(EGlowTreeError, Exception);
// A number outside the range of its target, or the root written as an element.
SENDALON_EXCEPTION(EGlowRangeError, EGlowTreeError);
// A text that is no number of the kind asked for.
SENDALON_EXCEPTION(EGlowConversionError, EGlowTreeError);

using TGlowPath = std::vector<int32_t>;

// A path from the codec's pointer and count (a copy).
TGlowPath GlowPathFromLibrary(const int32_t* iPath, int iCount);
// The last number of a path; "Path is empty" for the root's path.
int32_t GlowPathLast(const TGlowPath& iPath);
// The path without its last number; the empty path stays empty.
TGlowPath GlowPathParent(const TGlowPath& iPath);

// A parameter's value, tagged by its kind; only the member of that kind counts. Integers and
// enumerations hold 64 bits, as Glow sends them.
struct TGlowTreeValue {
    EGlowParameterType ParameterType = GlowParameterType_None;
    int64_t IntegerValue = 0;
    double RealValue = 0;
    QString StringValue;
    bool BooleanValue = false;
    int64_t EnumValue = 0;
    QByteArray OctetsValue;

    static TGlowTreeValue NewNone() { return {}; }
    static TGlowTreeValue NewInteger(int64_t iValue);
    static TGlowTreeValue NewReal(double iValue);
    static TGlowTreeValue NewString(const QString& iValue);
    static TGlowTreeValue NewBoolean(bool iValue);
    static TGlowTreeValue NewTrigger();
    static TGlowTreeValue NewEnum(int64_t iValue);
    static TGlowTreeValue NewOctets(const QByteArray& iValue);

    static TGlowTreeValue FromGlowValue(const SGlowValue& iValue, QStringConverter::Encoding iEncoding);
    SGlowValue ToGlowValue(QStringConverter::Encoding iEncoding) const;
    QString ToString() const;
    // The value as another kind; "Unsupported conversion from %d to %d" for pairs without one.
    TGlowTreeValue ToType(EGlowParameterType iKind) const;

    bool operator==(const TGlowTreeValue& iOther) const;
};

class TGlowTree;
class TGlowTreeNode;
class TGlowTreeParameter;
// The most sources one matrix target holds; a connection bringing more is refused.
inline constexpr size_t GLOW_MAX_SOURCES_PER_TARGET = 65536;

class TGlowTreeMatrix;

class TGlowTreeElement {
public:
    TGlowTreeElement(TGlowTree* iTree, const QString& iIdentifier, const TGlowPath& iPath, TGlowTreeNode* iParent);
    virtual ~TGlowTreeElement() = default;
    TGlowTreeElement(const TGlowTreeElement&) = delete;
    TGlowTreeElement& operator=(const TGlowTreeElement&) = delete;

    // Appends the element as a qualified element with the fields it knows and iFieldMask allows.
    virtual void WriteGlowOutput(SGlowOutput& ioOutput, uint32_t iFieldMask) const = 0;

    TGlowTree* Tree() const { return fTree; }
    TGlowTreeNode* Parent() const { return fParent; }
    int32_t Number() const { return fNumber; }
    const TGlowPath& Path() const { return fPath; }
    uint32_t Fields() const { return fFields; }
    const QString& Identifier() const { return fIdentifier; }
    const QString& EscapedIdentifier() const { return fEscapedIdentifier; }
    const QString& IdentifierPath() const { return fIdentifierPath; }
    bool IsOnline() const { return fIsOnline; }
    void SetIsOnline(bool iIsOnline);
    const QString& Description() const { return fDescription; }
    // A text sets the Description bit, an empty one clears it.
    void SetDescription(const QString& iDescription);

    TGlowTreeNode* AsNode();
    TGlowTreeParameter* AsParameter();
    TGlowTreeMatrix* AsMatrix();

protected:
    TGlowTree* fTree;
    TGlowTreeNode* fParent;
    int32_t fNumber = 0;
    TGlowPath fPath;
    uint32_t fFields = GlowFieldFlag_Identifier | GlowFieldFlag_IsOnline;
    QString fIdentifier;
    bool fIsOnline = true;
    QString fDescription;
    QString fEscapedIdentifier;
    QString fIdentifierPath;
};

class TGlowTreeNode : public TGlowTreeElement {
public:
    using TGlowTreeElement::TGlowTreeElement;

    bool IsRoot() const { return fIsRoot; }
    void SetIsRoot(bool iIsRoot);
    // The children in number order.
    std::vector<TGlowTreeElement*> Children() const;
    std::vector<TGlowTreeElement*> GetChildren() const { return Children(); }

    // With the next free number: the children of a node built only so are numbered 0, 1, 2 ...
    TGlowTreeNode* AddNode(const QString& iIdentifier);
    TGlowTreeParameter* AddParameter(const QString& iIdentifier);
    TGlowTreeNode* AddNodeWithNumber(int32_t iNumber, const QString& iIdentifier);
    TGlowTreeParameter* AddParameterWithNumber(int32_t iNumber, const QString& iIdentifier);
    TGlowTreeMatrix* AddMatrixWithNumber(int32_t iNumber, const QString& iIdentifier);

    bool TryFindElementByNumber(int32_t iNumber, TGlowTreeElement*& oElement) const;
    bool TryFindElementByIdentifier(const QString& iIdentifier, TGlowTreeElement*& oElement) const;
    void Clear();

    void ReadGlowNode(const SGlowNode& iNode, uint32_t iFields);
    void WriteGlowOutput(SGlowOutput& ioOutput, uint32_t iFieldMask) const override;

private:
    template <class TChild>
    TChild* AddChild(int32_t iNumber, const QString& iIdentifier);

    bool fIsRoot = false;
    std::map<int32_t, std::unique_ptr<TGlowTreeElement>> fChildren;
    QHash<QString, TGlowTreeElement*> fChildrenByIdentifier;
    int32_t fNextFreeNumber = 0;
};

class TGlowTreeParameter : public TGlowTreeElement {
public:
    using TGlowTreeElement::TGlowTreeElement;

    const TGlowTreeValue& Value() const { return fValue; }
    // Also sets the Type bit: the value's kind becomes the parameter's type.
    void SetValue(const TGlowTreeValue& iValue);
    const TGlowTreeValue& DefaultValue() const { return fDefaultValue; }
    void SetDefaultValue(const TGlowTreeValue& iValue);
    const SGlowMinMax& Minimum() const { return fMinimum; }
    void SetMinimum(const SGlowMinMax& iValue);
    const SGlowMinMax& Maximum() const { return fMaximum; }
    void SetMaximum(const SGlowMinMax& iValue);
    EGlowAccess Access() const { return fAccess; }
    void SetAccess(EGlowAccess iAccess);
    const QString& Format() const { return fFormat; }
    void SetFormat(const QString& iFormat);
    int32_t Factor() const { return fFactor; }
    void SetFactor(int32_t iFactor);
    int32_t Step() const { return fStep; }
    void SetStep(int32_t iStep);
    const QString& Formula() const { return fFormula; }
    void SetFormula(const QString& iFormula);
    const QString& Enumeration() const { return fEnumeration; }
    void SetEnumeration(const QString& iEnumeration);
    // The type a device declared.
    EGlowParameterType ParameterType() const { return fParameterType; }
    void SetParameterType(EGlowParameterType iType);
    // The value's kind when the value is known, else the declared type, else none.
    EGlowParameterType EffectiveParameterType() const;
    // The factor when one was given, else 1.
    int32_t EffectiveFactor() const;

    void ReadGlowParameter(const SGlowParameter& iParameter, uint32_t iFields);
    void WriteGlowOutput(SGlowOutput& ioOutput, uint32_t iFieldMask) const override;

private:
    TGlowTreeValue fValue;
    SGlowMinMax fMinimum;
    SGlowMinMax fMaximum;
    EGlowAccess fAccess = GlowAccess_Read;
    QString fFormat;
    int32_t fFactor = 1;
    int32_t fStep = 0;
    TGlowTreeValue fDefaultValue;
    EGlowParameterType fParameterType = GlowParameterType_None;
    QString fFormula;
    QString fEnumeration;
};

class TGlowTreeMatrix : public TGlowTreeElement {
public:
    using TGlowTreeElement::TGlowTreeElement;

    EGlowMatrixType MatrixType() const { return fMatrixType; }
    EGlowMatrixAddressingMode AddressingMode() const { return fAddressingMode; }
    int32_t TargetCount() const { return fTargetCount; }
    int32_t SourceCount() const { return fSourceCount; }
    int32_t MaximumTotalConnects() const { return fMaximumTotalConnects; }
    int32_t MaximumConnectsPerTarget() const { return fMaximumConnectsPerTarget; }
    const SGlowParametersLocation& ParametersLocation() const { return fParametersLocation; }
    // Target number to its sources, in the order they were connected.
    const std::map<int32_t, std::vector<int32_t>>& Connections() const { return fConnections; }

    void ReadGlowMatrix(const SGlowMatrix& iMatrix);
    void ReadGlowConnection(const SGlowConnection& iConnection);
    // Matrices are never written.
    void WriteGlowOutput(SGlowOutput& ioOutput, uint32_t iFieldMask) const override;

private:
    EGlowMatrixType fMatrixType = GlowMatrixType_OneToN;
    EGlowMatrixAddressingMode fAddressingMode = GlowMatrixAddressingMode_Linear;
    int32_t fTargetCount = 0;
    int32_t fSourceCount = 0;
    int32_t fMaximumTotalConnects = 0;
    int32_t fMaximumConnectsPerTarget = 0;
    SGlowParametersLocation fParametersLocation;
    std::map<int32_t, std::vector<int32_t>> fConnections;
};

class TGlowTree {
public:
    TGlowTree();
    TGlowTree(const TGlowTree&) = delete;
    TGlowTree& operator=(const TGlowTree&) = delete;

    TGlowTreeNode* RootNode() const { return fRootNode.get(); }
    // The encoding of texts exchanged with the codec; UTF-8 unless the owner sets another.
    QStringConverter::Encoding Encoding() const { return fEncoding; }
    void SetEncoding(QStringConverter::Encoding iEncoding) { fEncoding = iEncoding; }

    // The empty path finds the root.
    bool TryFindElementByPath(const TGlowPath& iPath, TGlowTreeElement*& oElement) const;
    // The empty text finds the root; a leading "/" finds nothing.
    bool TryFindElementByIdentifierPath(const QString& iIdentifierPath, TGlowTreeElement*& oElement) const;
    // Missing nodes on the way are added.
    TGlowTreeNode* FindOrCreateNode(const QString& iIdentifierPath);
    TGlowTreeParameter* FindOrCreateParameter(const QString& iIdentifierPath);

    QString DecodeString(const QByteArray& iBytes) const;
    QByteArray EncodeString(const QString& iText) const;

private:
    std::unique_ptr<TGlowTreeNode> fRootNode;
    QStringConverter::Encoding fEncoding = QStringConverter::Utf8;
};
