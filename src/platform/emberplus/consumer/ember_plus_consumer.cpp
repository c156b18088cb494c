/*
 * Keeps a local tree in step with what an Ember+ provider reports, and sends the provider requests
 * and values. DataReceived feeds the reader, whose callbacks land in the Glow...Received methods;
 * these update fTree, call the owner's handlers and ask for the directory of new nodes and
 * matrices. The answers arrive the same way, so the tree is walked downwards step by step.
 * Outgoing elements pass through SendGlowPackage, and all bytes leave by DoSendBytes. DataReceived
 * holds fLock while handlers run, so a handler that calls back in relies on the lock being
 * re-entrant. NoDataReceived must be called repeatedly, as it alone checks for silence.
 */
#include "platform/emberplus/consumer/ember_plus_consumer.h"

namespace {

// Outgoing packages and keep-alive frames: the sizes the provider side expects to receive.
constexpr int PACKAGE_SIZE = 2048;
constexpr int KEEPALIVE_BUFFER_SIZE = 512;
constexpr int RECEIVE_BUFFER_SIZE = 1290;
// The longest path DoEnumeratePath accepts: 32 numbers pass, 33 throw.
constexpr size_t MAX_PATH_LENGTH = 32;

}  // namespace

TEmberPlusConsumer::TEmberPlusConsumer()
{
    // The callbacks capture this, so the consumer must stay at its address while the reader is in
    // use. Commands and stream entries get no callback here.
    glowReader_init(
        fGlowReader,
        [this](const SGlowNode& iNode, uint32_t iFields, const int32_t* iPath, int iLength) {
            GlowNodeReceived(iNode, iFields, GlowPathFromLibrary(iPath, iLength));
        },
        [this](const SGlowParameter& iParameter, uint32_t iFields, const int32_t* iPath, int iLength) {
            GlowParameterReceived(iParameter, iFields, GlowPathFromLibrary(iPath, iLength));
        },
        nullptr, nullptr, RECEIVE_BUFFER_SIZE);
    fGlowReader.onMatrix = [this](const SGlowMatrix& iMatrix, const int32_t* iPath, int iLength) {
        GlowMatrixReceived(iMatrix, GlowPathFromLibrary(iPath, iLength));
    };
    fGlowReader.onConnection = [this](const SGlowConnection& iConnection, const int32_t* iPath, int iLength) {
        GlowConnectionReceived(iConnection, GlowPathFromLibrary(iPath, iLength));
    };
    fGlowReader.onOtherPackage
        = [this](const uint8_t* iPackage, int iLength) { GlowOtherPackageReceived(iPackage, iLength); };
    // Silence is counted from construction, so the keep-alive timing works before the first byte
    // has arrived.
    fLastPacketReceived = fTicks();
}

TEmberPlusConsumer::~TEmberPlusConsumer() { glowReader_free(fGlowReader); }

void TEmberPlusConsumer::SetTickSource(TEmberTickSource iTicks)
{
    std::lock_guard lock(fLock);
    fTicks = std::move(iTicks);
    // Restarts the count with the new source, since two sources need not share a zero point and a
    // difference between them would mean nothing.
    fLastPacketReceived = fTicks();
}

// Runs the whole decode under fLock, so the Glow...Received methods take no lock of their own.
// Errors are handed to OnDataReceivedException after the decode, in the order they were met, and
// are returned as well.
std::vector<SEmberError> TEmberPlusConsumer::DataReceived(const QByteArray& iData)
{
    std::lock_guard lock(fLock);
    // Any incoming bytes count as a sign of life, even those of a broken frame. Clearing both
    // flags lets the next silence raise a new request and a new timeout.
    fLastPacketReceived = fTicks();
    fKeepaliveSent = false;
    fTimeoutSent = false;
    std::vector<SEmberError> errors
        = glowReader_readBytes(fGlowReader, reinterpret_cast<const uint8_t*>(iData.constData()), iData.size());
    if (OnDataReceivedException) {
        for (const SEmberError& error : errors) {
            const SEmberErrorSource source = EmberErrorSource(error);
            OnDataReceivedException(*this, source.handler, source.text);
        }
    }
    return errors;
}

// Acts on the time since the last received bytes. KeepaliveInterval is in seconds and the ticks in
// milliseconds: with an interval of 10, the request goes out from 10000 ms on and the timeout is
// reported above 15000 ms. An interval of 0 or less turns both off.
void TEmberPlusConsumer::NoDataReceived()
{
    std::lock_guard lock(fLock);
    const int32_t interval = KeepaliveInterval;
    if (interval <= 0) {
        return;
    }
    const int64_t elapsed = fTicks() - fLastPacketReceived;
    // Tested before the keep-alive, so a call that comes late reports the timeout and sends
    // nothing. The widening to 64 bits keeps the multiplication from overflowing for large
    // intervals.
    if (!fTimeoutSent && elapsed > (int64_t(interval) + 5) * 1000) {
        fTimeoutSent = true;
        if (OnReadTimeout) {
            OnReadTimeout(*this);
        }
        return;
    }
    if (!fKeepaliveSent && elapsed >= int64_t(interval) * 1000) {
        uint8_t buffer[KEEPALIVE_BUFFER_SIZE];
        const int length = emberFraming_writeKeepAliveRequest(buffer, sizeof buffer, 0);
        if (length > 0) {
            DoSendBytes(QByteArray(reinterpret_cast<const char*>(buffer), length));
        }
        // Set even if nothing could be written, so one silence leads to one attempt and not one
        // for each call.
        fKeepaliveSent = true;
    }
}

void TEmberPlusConsumer::EnumerateRoot()
{
    std::lock_guard lock(fLock);
    // The empty path stands for the root, which is addressed as a node.
    DoEnumeratePath({}, GlowElementType_Node);
}

void TEmberPlusConsumer::EnumeratePath(const TGlowPath& iPath)
{
    std::lock_guard lock(fLock);
    TGlowTreeElement* element = nullptr;
    // A path that is not in the tree is still asked for, as a node. For known elements the type
    // has to match, because the command is written in the form of the element it addresses.
    EGlowElementType type = GlowElementType_Node;
    if (fTree.TryFindElementByPath(iPath, element)) {
        type = element->AsMatrix()   ? GlowElementType_Matrix
            : element->AsParameter() ? GlowElementType_Parameter
                                     : GlowElementType_Node;
    }
    DoEnumeratePath(iPath, type);
}

void TEmberPlusConsumer::ClearTree()
{
    std::lock_guard lock(fLock);
    fTree.RootNode()->Clear();
}

// Runs iWriter between begin and finish and sends the result as one complete message. A package
// too long for one frame is split, so a single OnSendBytes call may carry several frames.
void TEmberPlusConsumer::SendGlowPackage(const std::function<void(SGlowOutput&)>& iWriter)
{
    SGlowOutput output;
    glowOutput_init(output, PACKAGE_SIZE, 0);
    glowOutput_beginPackage(output, true);
    iWriter(output);
    if (glowOutput_finishPackage(output) > 0) {
        DoSendBytes(output.framed);
    }
}

void TEmberPlusConsumer::DoSendBytes(const QByteArray& iData)
{
    // Without a handler the bytes are dropped silently.
    if (OnSendBytes) {
        OnSendBytes(*this, iData);
    }
}

void TEmberPlusConsumer::DoEnumeratePath(const TGlowPath& iPath, EGlowElementType iType)
{
    // Within a reader callback this exception ends up in the error list of DataReceived; from
    // EnumeratePath it reaches the caller.
    if (iPath.size() > MAX_PATH_LENGTH) {
        throw EGlowTreeError(QStringLiteral("EmberPlus assertion failed: a path of %1 numbers, line %2")
                                 .arg(iPath.size())
                                 .arg(__LINE__));
    }
    const SGlowCommand command {GlowCommandType_GetDirectory, 0};
    SendGlowPackage([&](SGlowOutput& ioOutput) {
        glow_writeQualifiedCommand(ioOutput, command, iPath.data(), int(iPath.size()), iType);
    });
}

// Sends only the value field and leaves the local tree as it is; the tree changes when the
// provider's report comes in through GlowParameterReceived.
void TEmberPlusConsumer::SendParameterValue(const TGlowPath& iPath, const TGlowTreeValue& iValue)
{
    if (iPath.empty()) {
        throw EGlowRangeError(QStringLiteral("A value cannot be written to the root"));
    }
    std::lock_guard lock(fLock);
    SGlowParameter parameter;
    parameter.value = iValue.ToGlowValue(fTree.Encoding());
    SendGlowPackage([&](SGlowOutput& ioOutput) {
        glow_writeQualifiedParameter(ioOutput, parameter, GlowFieldFlag_Value, iPath.data(), int(iPath.size()));
    });
}

void TEmberPlusConsumer::SendParameterValueByIdentifierPath(const QString& iIdentifierPath,
                                                            const TGlowTreeValue& iValue)
{
    // Held until the value is sent, so that no other thread can clear the tree while the parameter
    // is in use. SendParameterValue locks again, which needs the re-entrant lock.
    std::lock_guard lock(fLock);
    TGlowTreeElement* element = nullptr;
    if (!fTree.TryFindElementByIdentifierPath(iIdentifierPath, element)) {
        throw EGlowTreeError(QStringLiteral("Unknown identifier path: %1").arg(iIdentifierPath));
    }
    TGlowTreeParameter* parameter = element->AsParameter();
    if (!parameter) {
        throw EGlowTreeError(QStringLiteral("Not a parameter: %1").arg(iIdentifierPath));
    }
    // Converted to the parameter's own type first, because the kind of the value decides how it is
    // encoded.
    SendParameterValue(parameter->Path(), iValue.ToType(parameter->EffectiveParameterType()));
}

// Updates a known node or adds a new one. Only a new node has its directory requested: a first
// report of {1} leads to a request for {1}, whose answer may bring {1, 2}, which is requested in
// turn. Reports of known nodes end after the handlers, so repeated announcements do not start the
// walk again.
void TEmberPlusConsumer::GlowNodeReceived(const SGlowNode& iNode, uint32_t iFields, const TGlowPath& iPath)
{
    TGlowTreeElement* parentElement = nullptr;
    if (iPath.empty() || !fTree.TryFindElementByPath(GlowPathParent(iPath), parentElement)
        || !parentElement->AsNode()) {
        return;  // announced under a parent we do not know
    }
    TGlowTreeNode* parent = parentElement->AsNode();
    TGlowTreeElement* known = nullptr;
    // A handler may clear the tree (the lock is re-entrant) or throw: after each one the node is
    // looked up again by its path, and a new node's directory is asked for even when a handler
    // failed, so that its subtree is still walked.
    auto nodeNow = [&]() -> TGlowTreeNode* {
        TGlowTreeElement* element = nullptr;
        return fTree.TryFindElementByPath(iPath, element) ? element->AsNode() : nullptr;
    };
    if (parent->TryFindElementByNumber(GlowPathLast(iPath), known)) {
        // A number already taken by a parameter or a matrix stays as it is, and the node is
        // ignored.
        if (TGlowTreeNode* node = known->AsNode()) {
            node->ReadGlowNode(iNode, iFields);
            if (OnElementReceived) {
                OnElementReceived(*this, node, iFields, false);
            }
            if (OnNodeReceived && (node = nodeNow())) {
                OnNodeReceived(*this, node, iFields, false);
            }
        }
        return;
    }
    // A new node cannot be added without its identifier, so a partial update for an unknown number
    // is dropped.
    if (!(iFields & GlowFieldFlag_Identifier)) {
        return;
    }
    TGlowTreeNode* node = parent->AddNodeWithNumber(GlowPathLast(iPath), fTree.DecodeString(iNode.identifier));
    node->ReadGlowNode(iNode, iFields);
    // The default holds unless OnEnumerateNode changes it. If an earlier handler throws,
    // OnEnumerateNode is not asked and the default decides.
    bool enumerate = DefaultEnumerateNode;
    try {
        if (OnElementReceived) {
            OnElementReceived(*this, node, iFields, true);
        }
        if (OnNodeReceived && (node = nodeNow())) {
            OnNodeReceived(*this, node, iFields, true);
        }
        if (OnEnumerateNode && (node = nodeNow())) {
            OnEnumerateNode(*this, node, enumerate);
        }
    } catch (...) {
        if (enumerate && nodeNow()) {
            DoEnumeratePath(iPath, GlowElementType_Node);
        }
        // Passed on so that the reader records the handler's error and continues with the next
        // element.
        throw;
    }
    if (enumerate && nodeNow()) {
        DoEnumeratePath(iPath, GlowElementType_Node);
    }
}

// Works like GlowNodeReceived, but asks for no directory, so a failing handler needs no catch
// here.
void TEmberPlusConsumer::GlowParameterReceived(const SGlowParameter& iParameter, uint32_t iFields,
                                               const TGlowPath& iPath)
{
    TGlowTreeElement* parentElement = nullptr;
    if (iPath.empty() || !fTree.TryFindElementByPath(GlowPathParent(iPath), parentElement)
        || !parentElement->AsNode()) {
        return;
    }
    TGlowTreeNode* parent = parentElement->AsNode();
    TGlowTreeElement* known = nullptr;
    TGlowTreeParameter* parameter = nullptr;
    bool isNew = false;
    if (parent->TryFindElementByNumber(GlowPathLast(iPath), known)) {
        parameter = known->AsParameter();
        if (!parameter) {
            return;
        }
    } else {
        if (!(iFields & GlowFieldFlag_Identifier)) {
            return;
        }
        parameter = parent->AddParameterWithNumber(GlowPathLast(iPath), fTree.DecodeString(iParameter.identifier));
        isNew = true;
    }
    parameter->ReadGlowParameter(iParameter, iFields);
    if (OnElementReceived) {
        OnElementReceived(*this, parameter, iFields, isNew);
    }
    // The handler may have cleared the tree: look the parameter up again.
    if (OnParameterReceived && fTree.TryFindElementByPath(iPath, known) && (parameter = known->AsParameter())) {
        OnParameterReceived(*this, parameter, iFields, isNew);
    }
}

void TEmberPlusConsumer::GlowMatrixReceived(const SGlowMatrix& iMatrix, const TGlowPath& iPath)
{
    TGlowTreeElement* parentElement = nullptr;
    if (iPath.empty() || !fTree.TryFindElementByPath(GlowPathParent(iPath), parentElement)
        || !parentElement->AsNode()) {
        return;
    }
    TGlowTreeNode* parent = parentElement->AsNode();
    TGlowTreeElement* known = nullptr;
    // As for nodes: looked up again after each handler, its directory asked for even when one failed.
    auto matrixNow = [&]() -> TGlowTreeMatrix* {
        TGlowTreeElement* element = nullptr;
        return fTree.TryFindElementByPath(iPath, element) ? element->AsMatrix() : nullptr;
    };
    if (parent->TryFindElementByNumber(GlowPathLast(iPath), known)) {
        if (TGlowTreeMatrix* matrix = known->AsMatrix()) {
            matrix->ReadGlowMatrix(iMatrix);
            if (OnElementReceived) {
                // Matrices arrive without field bits, so 0 is passed; for the same reason a new
                // matrix is added without testing for an identifier.
                OnElementReceived(*this, matrix, 0, false);
            }
            if (OnMatrixReceived && (matrix = matrixNow())) {
                OnMatrixReceived(*this, matrix, false);
            }
        }
        return;
    }
    TGlowTreeMatrix* matrix = parent->AddMatrixWithNumber(GlowPathLast(iPath), fTree.DecodeString(iMatrix.identifier));
    matrix->ReadGlowMatrix(iMatrix);
    bool enumerate = DefaultEnumerateMatrix;
    try {
        if (OnElementReceived) {
            OnElementReceived(*this, matrix, 0, true);
        }
        if (OnMatrixReceived && (matrix = matrixNow())) {
            OnMatrixReceived(*this, matrix, true);
        }
        if (OnEnumerateMatrix && (matrix = matrixNow())) {
            OnEnumerateMatrix(*this, matrix, enumerate);
        }
    } catch (...) {
        if (enumerate && matrixNow()) {
            DoEnumeratePath(iPath, GlowElementType_Matrix);
        }
        throw;
    }
    if (enumerate && matrixNow()) {
        DoEnumeratePath(iPath, GlowElementType_Matrix);
    }
}

// Here the path names the matrix itself, not a child of it. Connections of an unknown matrix are
// dropped, and the tree is updated before the handler runs, so the handler needs only the target
// number to read the new state.
void TEmberPlusConsumer::GlowConnectionReceived(const SGlowConnection& iConnection, const TGlowPath& iPath)
{
    TGlowTreeElement* element = nullptr;
    if (!fTree.TryFindElementByPath(iPath, element) || !element->AsMatrix()) {
        return;
    }
    element->AsMatrix()->ReadGlowConnection(iConnection);
    if (OnMatrixConnectionChanged) {
        OnMatrixConnectionChanged(*this, element->AsMatrix(), iConnection.target);
    }
}

void TEmberPlusConsumer::GlowOtherPackageReceived(const uint8_t* iPackage, int iLength)
{
    // The length test covers the three bytes read here: slot, type and command. The response goes
    // back on the slot of the request. Keep-alive responses need no handling, since DataReceived
    // has already restarted the silence count.
    if (iLength > 2 && iPackage[1] == S101::MESSAGE_EMBER && iPackage[2] == S101::COMMAND_KEEPALIVE_REQUEST) {
        uint8_t buffer[KEEPALIVE_BUFFER_SIZE];
        const int length = emberFraming_writeKeepAliveResponse(buffer, sizeof buffer, iPackage[0]);
        if (length > 0) {
            DoSendBytes(QByteArray(reinterpret_cast<const char*>(buffer), length));
        }
    }
}
