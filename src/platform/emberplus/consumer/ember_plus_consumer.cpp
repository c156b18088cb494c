#include "platform/emberplus/consumer/ember_plus_consumer.h"

#include <chrono>

int64_t EmberSteadyTicks()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {

// Outgoing packages and keep-alive frames: the sizes the provider side expects to receive.
constexpr int PACKAGE_SIZE = 2048;
constexpr int KEEPALIVE_BUFFER_SIZE = 512;
constexpr int RECEIVE_BUFFER_SIZE = 1290;
constexpr size_t MAX_PATH_LENGTH = 32;

}  // namespace

TEmberPlusConsumer::TEmberPlusConsumer()
{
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
    fLastPacketReceived = fTicks();
}

TEmberPlusConsumer::~TEmberPlusConsumer() { glowReader_free(fGlowReader); }

std::vector<SEmberError> TEmberPlusConsumer::DataReceived(const QByteArray& iData)
{
    std::lock_guard lock(fLock);
    fLastPacketReceived = fTicks();
    fKeepaliveSent = false;
    fTimeoutSent = false;
    std::vector<SEmberError> errors
        = glowReader_readBytes(fGlowReader, reinterpret_cast<const uint8_t*>(iData.constData()), iData.size());
    if (OnDataReceivedException) {
        for (const SEmberError& error : errors) {
            // A handler's error carries its name in front: "OnGlowParameter: ...".
            QString handler = QStringLiteral("Decoder");
            QString text = error.text;
            if (error.code == EmberError_Callback) {
                const qsizetype colon = text.indexOf(QLatin1String(": "));
                handler = text.left(colon);
                text = text.mid(colon + 2);
            }
            OnDataReceivedException(*this, handler, text);
        }
    }
    return errors;
}

void TEmberPlusConsumer::NoDataReceived()
{
    std::lock_guard lock(fLock);
    if (KeepaliveInterval <= 0) {
        return;
    }
    const int64_t elapsed = fTicks() - fLastPacketReceived;
    if (!fTimeoutSent && elapsed > (int64_t(KeepaliveInterval) + 5) * 1000) {
        fTimeoutSent = true;
        if (OnReadTimeout) {
            OnReadTimeout(*this);
        }
        return;
    }
    if (!fKeepaliveSent && elapsed >= int64_t(KeepaliveInterval) * 1000) {
        uint8_t buffer[KEEPALIVE_BUFFER_SIZE];
        const int length = emberFraming_writeKeepAliveRequest(buffer, sizeof buffer, 0);
        if (length > 0) {
            DoSendBytes(QByteArray(reinterpret_cast<const char*>(buffer), length));
        }
        fKeepaliveSent = true;
    }
}

void TEmberPlusConsumer::EnumerateRoot()
{
    std::lock_guard lock(fLock);
    DoEnumeratePath({}, GlowElementType_Node);
}

void TEmberPlusConsumer::EnumeratePath(const TGlowPath& iPath)
{
    std::lock_guard lock(fLock);
    TGlowTreeElement* element = nullptr;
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
    if (OnSendBytes) {
        OnSendBytes(*this, iData);
    }
}

void TEmberPlusConsumer::DoEnumeratePath(const TGlowPath& iPath, EGlowElementType iType)
{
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
    std::lock_guard lock(fLock);
    TGlowTreeElement* element = nullptr;
    if (!fTree.TryFindElementByIdentifierPath(iIdentifierPath, element)) {
        throw EGlowTreeError(QStringLiteral("Unknown identifier path: %1").arg(iIdentifierPath));
    }
    TGlowTreeParameter* parameter = element->AsParameter();
    if (!parameter) {
        throw EGlowTreeError(QStringLiteral("Not a parameter: %1").arg(iIdentifierPath));
    }
    SendParameterValue(parameter->Path(), iValue.ToType(parameter->EffectiveParameterType()));
}

void TEmberPlusConsumer::GlowNodeReceived(const SGlowNode& iNode, uint32_t iFields, const TGlowPath& iPath)
{
    TGlowTreeElement* parentElement = nullptr;
    if (iPath.empty() || !fTree.TryFindElementByPath(GlowPathParent(iPath), parentElement)
        || !parentElement->AsNode()) {
        return;  // announced under a parent we do not know
    }
    TGlowTreeNode* parent = parentElement->AsNode();
    TGlowTreeElement* known = nullptr;
    if (parent->TryFindElementByNumber(GlowPathLast(iPath), known)) {
        if (TGlowTreeNode* node = known->AsNode()) {
            node->ReadGlowNode(iNode, iFields);
            if (OnElementReceived) {
                OnElementReceived(*this, node, iFields, false);
            }
            if (OnNodeReceived) {
                OnNodeReceived(*this, node, iFields, false);
            }
        }
        return;
    }
    if (!(iFields & GlowFieldFlag_Identifier)) {
        return;
    }
    TGlowTreeNode* node = parent->AddNodeWithNumber(GlowPathLast(iPath), fTree.DecodeString(iNode.identifier));
    node->ReadGlowNode(iNode, iFields);
    if (OnElementReceived) {
        OnElementReceived(*this, node, iFields, true);
    }
    if (OnNodeReceived) {
        OnNodeReceived(*this, node, iFields, true);
    }
    bool enumerate = DefaultEnumerateNode;
    if (OnEnumerateNode) {
        OnEnumerateNode(*this, node, enumerate);
    }
    if (enumerate) {
        DoEnumeratePath(node->Path(), GlowElementType_Node);
    }
}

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
    if (OnParameterReceived) {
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
    if (parent->TryFindElementByNumber(GlowPathLast(iPath), known)) {
        if (TGlowTreeMatrix* matrix = known->AsMatrix()) {
            matrix->ReadGlowMatrix(iMatrix);
            if (OnElementReceived) {
                OnElementReceived(*this, matrix, 0, false);
            }
            if (OnMatrixReceived) {
                OnMatrixReceived(*this, matrix, false);
            }
        }
        return;
    }
    TGlowTreeMatrix* matrix = parent->AddMatrixWithNumber(GlowPathLast(iPath), fTree.DecodeString(iMatrix.identifier));
    matrix->ReadGlowMatrix(iMatrix);
    if (OnElementReceived) {
        OnElementReceived(*this, matrix, 0, true);
    }
    if (OnMatrixReceived) {
        OnMatrixReceived(*this, matrix, true);
    }
    bool enumerate = DefaultEnumerateMatrix;
    if (OnEnumerateMatrix) {
        OnEnumerateMatrix(*this, matrix, enumerate);
    }
    if (enumerate) {
        DoEnumeratePath(matrix->Path(), GlowElementType_Matrix);
    }
}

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
    if (iLength > 2 && iPackage[1] == S101::MESSAGE_EMBER && iPackage[2] == S101::COMMAND_KEEPALIVE_REQUEST) {
        uint8_t buffer[KEEPALIVE_BUFFER_SIZE];
        const int length = emberFraming_writeKeepAliveResponse(buffer, sizeof buffer, iPackage[0]);
        if (length > 0) {
            DoSendBytes(QByteArray(reinterpret_cast<const char*>(buffer), length));
        }
    }
}
