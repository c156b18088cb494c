#pragma once
// The Glow layer of Ember+: the records of nodes, parameters, matrices, connections and
// commands, the reader that turns received bytes into calls of the owner's callbacks, and the
// output that frames qualified elements for sending. The operations keep the names the
// consumer, the provider and the tree are written against (glowReader_readBytes and its kin).
//
// Glow in BER: Root [APPLICATION 0] holds a RootElementCollection [APPLICATION 11] whose items
// are [CONTEXT 0] wrappers of Parameter [APPLICATION 1], Command [2], Node [3], Matrix [13] or
// their qualified forms QualifiedParameter [9], QualifiedNode [10], QualifiedMatrix [17]. An
// element is number [0] Integer32 (a qualified one: path [0] RELATIVE-OID), contents [1] SET
// and children [2] ElementCollection [APPLICATION 4] of [CONTEXT 0] items; docs/architecture.md
// lists every field tag.
//
// Errors never leave the reader: a broken frame, a malformed element, or an exception thrown by
// one of the callbacks is recorded, and decoding goes on with the next element or frame.
// glowReader_readBytes returns the errors of that call, after the decode, and hands each to the
// error function installed with ember_init.
//
// Thread rules: a reader and an output belong to one caller at a time; ember_init once, before
// any reader is used.
#include "platform/emberplus/codec/ember_s101.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cstdint>
#include <functional>
#include <vector>

enum EGlowParameterType : int32_t {
    GlowParameterType_None = 0,
    GlowParameterType_Integer = 1,
    GlowParameterType_Real = 2,
    GlowParameterType_String = 3,
    GlowParameterType_Boolean = 4,
    GlowParameterType_Trigger = 5,
    GlowParameterType_Enum = 6,
    GlowParameterType_Octets = 7,
};

enum EGlowAccess : int32_t { GlowAccess_None = 0, GlowAccess_Read = 1, GlowAccess_Write = 2, GlowAccess_ReadWrite = 3 };
enum EGlowMatrixType : int32_t { GlowMatrixType_OneToN = 0, GlowMatrixType_OneToOne = 1, GlowMatrixType_NToN = 2 };
enum EGlowMatrixAddressingMode : int32_t {
    GlowMatrixAddressingMode_Linear = 0,
    GlowMatrixAddressingMode_NonLinear = 1
};
enum EGlowConnectionOperation : int32_t {
    GlowConnectionOperation_Absolute = 0,
    GlowConnectionOperation_Connect = 1,
    GlowConnectionOperation_Disconnect = 2,
};
enum EGlowConnectionDisposition : int32_t {
    GlowConnectionDisposition_Tally = 0,
    GlowConnectionDisposition_Modified = 1,
    GlowConnectionDisposition_Pending = 2,
    GlowConnectionDisposition_Locked = 3,
};
enum EGlowCommandType : int32_t {
    GlowCommandType_Subscribe = 30,
    GlowCommandType_Unsubscribe = 31,
    GlowCommandType_GetDirectory = 32,
    GlowCommandType_Invoke = 33,
};
// What a qualified command is addressed to: its path names a node, a parameter or a matrix.
enum EGlowElementType : int32_t { GlowElementType_Node = 0, GlowElementType_Parameter = 1, GlowElementType_Matrix = 2 };

// The field bits reported with a received element and accepted when writing one.
enum EGlowFieldFlags : uint32_t {
    GlowFieldFlag_Identifier = 0x1,
    GlowFieldFlag_Description = 0x2,
    GlowFieldFlag_Value = 0x4,
    GlowFieldFlag_Minimum = 0x8,
    GlowFieldFlag_Maximum = 0x10,
    GlowFieldFlag_Access = 0x20,
    GlowFieldFlag_Format = 0x40,
    GlowFieldFlag_Factor = 0x80,
    GlowFieldFlag_IsOnline = 0x100,
    GlowFieldFlag_Step = 0x200,
    GlowFieldFlag_Default = 0x400,
    GlowFieldFlag_Type = 0x800,
    GlowFieldFlag_StreamIdentifier = 0x1000,
    GlowFieldFlag_Formula = 0x2000,
    GlowFieldFlag_Enumeration = 0x4000,
    GlowFieldFlag_IsRoot = 0x20000,
    GlowFieldFlag_All = 0xFFFFFFFF,
};

// A value as sent: the flag says which member counts. Enum values travel as integers, and a
// trigger or none as NULL; the reader takes the kind from the type field of the same element.
struct SGlowValue {
    EGlowParameterType flag = GlowParameterType_None;
    int64_t integer = 0;
    double real = 0;
    QByteArray string;  // UTF-8 on the wire
    bool boolean = false;
    QByteArray octets;
};

// A minimum or maximum: integer, real, or none.
struct SGlowMinMax {
    EGlowParameterType flag = GlowParameterType_None;
    int64_t integer = 0;
    double real = 0;
};

struct SGlowNode {
    QByteArray identifier;
    QByteArray description;
    bool isRoot = false;
    bool isOnline = true;
};

struct SGlowParameter {
    QByteArray identifier;
    QByteArray description;
    SGlowValue value;
    SGlowMinMax minimum;
    SGlowMinMax maximum;
    EGlowAccess access = GlowAccess_Read;
    QByteArray format;
    QByteArray enumeration;
    int32_t factor = 1;
    bool isOnline = true;
    QByteArray formula;
    int32_t step = 0;
    SGlowValue defaultValue;
    EGlowParameterType type = GlowParameterType_None;
    int32_t streamIdentifier = 0;
};

enum EGlowParametersLocationKind : int32_t {
    GlowParametersLocationKind_None = 0,
    GlowParametersLocationKind_BasePath = 1,
    GlowParametersLocationKind_Inline = 2,
};

struct SGlowParametersLocation {
    EGlowParametersLocationKind kind = GlowParametersLocationKind_None;
    std::vector<int32_t> basePath;
    int32_t inlineMatrix = 0;
};

struct SGlowMatrix {
    QByteArray identifier;
    QByteArray description;
    EGlowMatrixType type = GlowMatrixType_OneToN;
    EGlowMatrixAddressingMode addressingMode = GlowMatrixAddressingMode_Linear;
    int32_t targetCount = 0;
    int32_t sourceCount = 0;
    int32_t maximumTotalConnects = 0;
    int32_t maximumConnectsPerTarget = 0;
    SGlowParametersLocation parametersLocation;
    std::vector<int32_t> targets;  // the numbers of a non-linear matrix
    std::vector<int32_t> sources;
};

struct SGlowConnection {
    int32_t target = 0;
    std::vector<int32_t> sources;
    EGlowConnectionOperation operation = GlowConnectionOperation_Absolute;
    EGlowConnectionDisposition disposition = GlowConnectionDisposition_Tally;
};

struct SGlowCommand {
    EGlowCommandType number = GlowCommandType_GetDirectory;
    // The fields a directory answer should carry; 0 leaves it out (the provider sends all).
    int32_t dirFieldMask = 0;
};

// What went wrong while decoding: a broken frame or element, or a callback that threw.
enum EEmberErrorCode : int32_t {
    EmberError_Framing = 1,
    EmberError_Message = 2,
    EmberError_Element = 3,
    EmberError_Callback = 4,
};

struct SEmberError {
    EEmberErrorCode code = EmberError_Element;
    QString text;
};

// Who an error comes from and what it says: "Decoder" for the decoder's own errors, the
// handler's name for what a callback threw (recorded as "OnGlowParameter: ...").
struct SEmberErrorSource {
    QString handler;
    QString text;
};
SEmberErrorSource EmberErrorSource(const SEmberError& iError);

// The process-wide error and assertion functions (either may be empty).
using TEmberErrorFunction = std::function<void(int iCode, const QString& iText)>;
using TEmberAssertFunction = std::function<void(const QString& iSource, int iLine)>;
void ember_init(TEmberErrorFunction iOnError, TEmberAssertFunction iOnAssert);

using TGlowNodeCallback
    = std::function<void(const SGlowNode& iNode, uint32_t iFields, const int32_t* iPath, int iPathLength)>;
using TGlowParameterCallback
    = std::function<void(const SGlowParameter& iParameter, uint32_t iFields, const int32_t* iPath, int iPathLength)>;
using TGlowCommandCallback = std::function<void(const SGlowCommand& iCommand, const int32_t* iPath, int iPathLength)>;
using TGlowStreamEntryCallback = std::function<void(int32_t iStreamIdentifier, const SGlowValue& iValue)>;
using TGlowMatrixCallback = std::function<void(const SGlowMatrix& iMatrix, const int32_t* iPath, int iPathLength)>;
using TGlowConnectionCallback
    = std::function<void(const SGlowConnection& iConnection, const int32_t* iPath, int iPathLength)>;
// A message that is no Glow package (keep-alives, provider state): slot, type, command, ...
using TGlowOtherPackageCallback = std::function<void(const uint8_t* iPackage, int iLength)>;

// Stays where it is once initialised: its framing calls back into it.
struct SGlowReader {
    SGlowReader() = default;
    SGlowReader(const SGlowReader&) = delete;
    SGlowReader& operator=(const SGlowReader&) = delete;

    TGlowNodeCallback onNode;
    TGlowParameterCallback onParameter;
    TGlowCommandCallback onCommand;
    TGlowStreamEntryCallback onStreamEntry;
    TGlowMatrixCallback onMatrix;
    TGlowConnectionCallback onConnection;
    TGlowOtherPackageCallback onOtherPackage;

    // Inner state of the reader.
    TS101Decoder framing;
    QByteArray message;  // the BER bytes of a message of several packages so far
    bool messageOpen = false;
    std::vector<SEmberError> errors;  // of the running glowReader_readBytes
};

// Prepares a reader; iBufferSize is the longest frame it takes (at least the S101 default).
void glowReader_init(SGlowReader& oReader, TGlowNodeCallback iOnNode, TGlowParameterCallback iOnParameter,
                     TGlowCommandCallback iOnCommand, TGlowStreamEntryCallback iOnStreamEntry, int iBufferSize);
// Decodes the bytes and calls the callbacks inside the call; returns the errors met, in order.
std::vector<SEmberError> glowReader_readBytes(SGlowReader& ioReader, const uint8_t* iBytes, qsizetype iCount);
void glowReader_free(SGlowReader& ioReader);

// Decodes the BER bytes of one Glow message (no framing) and calls the reader's callbacks;
// errors are appended to the reader's list.
void glowReader_decodeMessage(SGlowReader& ioReader, const QByteArray& iBer);

// A framed output: qualified elements go into the package between begin and finish.
struct SGlowOutput {
    int packageSize = 0;  // the longest frame; a longer package is split into several frames
    uint8_t slot = 0;
    bool lastPackage = true;
    bool inPackage = false;
    QByteArray elements;  // the encoded [CONTEXT 0] items of the package
    QByteArray framed;  // the frames of the last finished package
};

void glowOutput_init(SGlowOutput& oOutput, int iPackageSize, uint8_t iSlot);
void glowOutput_beginPackage(SGlowOutput& ioOutput, bool iIsLastPackage);
// iType tells whether the path names a node, a parameter or a matrix (the root is a node).
void glow_writeQualifiedCommand(SGlowOutput& ioOutput, const SGlowCommand& iCommand, const int32_t* iPath,
                                int iPathLength, EGlowElementType iType);
void glow_writeQualifiedNode(SGlowOutput& ioOutput, const SGlowNode& iNode, uint32_t iFields, const int32_t* iPath,
                             int iPathLength);
void glow_writeQualifiedParameter(SGlowOutput& ioOutput, const SGlowParameter& iParameter, uint32_t iFields,
                                  const int32_t* iPath, int iPathLength);
// The number of framed bytes now in ioOutput.framed (0: nothing to send).
int glowOutput_finishPackage(SGlowOutput& ioOutput);

// A framed keep-alive request or response; the length written, 0 when the buffer is too small.
int emberFraming_writeKeepAliveRequest(uint8_t* oBuffer, int iSize, uint8_t iSlot);
int emberFraming_writeKeepAliveResponse(uint8_t* oBuffer, int iSize, uint8_t iSlot);
