// Runs a compiled program: the VM. One engine runs one call at a time (callers serialise,
// see the host); a host routine may call script routines back on the same thread.
#pragma once

#include "script/engine/types.h"

#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>

namespace script {

// What a run may use. The clock is injectable so tests can stop a script without waiting.
struct TRunLimits {
    int maxCallDepth = 2000;
    std::int64_t maxMemory = 512LL * 1024 * 1024;        // bytes of strings, arrays and records
    int stackSlots = 1 << 18;
    std::chrono::milliseconds timeout{0};                // 0: no time limit
    std::function<std::chrono::steady_clock::time_point()> clock;
};

// A script exception that left the script (or a fault of the VM), with where it was raised.
class TScriptError : public std::runtime_error {
public:
    TScriptError(Value iException, const QString& iText, const QString& iClass, const SourcePos& iPos, const QString& iFile)
        : std::runtime_error(iText.toStdString()), Exception(std::move(iException)), Text(iText), ClassName(iClass),
          Pos(iPos), File(iFile) {}
    Value Exception;        // the script's exception object, so it can travel on through host calls
    QString Text;
    QString ClassName;
    SourcePos Pos;
    QString File;
};

// Raised by host routines to give scripts an exception of a named class ("EMessage").
class TScriptRaise : public std::runtime_error {
public:
    TScriptRaise(const QString& iClass, const QString& iMessage)
        : std::runtime_error(iMessage.toStdString()), ClassName(iClass), Message(iMessage) {}
    QString ClassName;
    QString Message;
    bool Fatal = false;     // the script cannot catch it (a bound of the run was passed)
};

// For host routines about to make a text or array of iBytes: raises the run's own out-of-memory
// fault when that would take the running script past its memory bound, so the bound holds
// before anything is allocated. Outside a run it does nothing.
void CheckScriptMemory(std::int64_t iBytes);

class TEngine {
public:
    explicit TEngine(std::shared_ptr<const TProgram> iProgram, TRunLimits iLimits = {});
    ~TEngine();
    TEngine(const TEngine&) = delete;
    TEngine& operator=(const TEngine&) = delete;

    // Runs the main block (globals are set up again first). Throws TScriptError.
    void RunMain();
    // Calls a script routine with values for its parameters (by-reference parameters take
    // references). Throws TScriptError.
    // Arguments are converted to the parameters' types; by-reference parameters write their
    // final values back into ioArgs.
    Value Call(int iFunction, std::vector<Value>& ioArgs);
    Value Call(int iFunction, std::vector<Value>&& iArgs) { return Call(iFunction, iArgs); }
    Value CallProc(const Value& iProc, std::vector<Value>& ioArgs);
    Value CallProc(const Value& iProc, std::vector<Value>&& iArgs) { return CallProc(iProc, iArgs); }
    // Index of a script routine by name (any case), or -1.
    int FindProc(const QString& iName) const;

    const TProgram& Program() const { return *fProgram; }
    bool Running() const { return fRunDepth > 0; }
    // Ends the running script at its next loop turn or call; safe from any thread.
    void Cancel() { fCancel.store(true, std::memory_order_relaxed); }
    std::int64_t MemoryUsed() const { return fAccount->used; }
    TRunLimits& Limits() { return fLimits; }

    // Exceptions of the system unit's classes, for host code.
    Value MakeException(const QString& iClass, const QString& iMessage) const;

private:
    struct Frame {
        const TFunction* fn;
        Value* base;
        const TIns* ret;
    };
    struct Handler {
        std::uint32_t frame;
        std::uint32_t target;
        std::int64_t spOffset;
        std::uint8_t kind;
        std::uint16_t slot;
        std::uint32_t excDepth;
    };

    void Execute(std::size_t iStopFrames);
    void Loop(std::size_t iStopFrames);
    bool Handle(Value& ioExc, std::size_t iStopFrames, std::size_t iHandlerBase);
    void UnwindFrames(std::size_t iToFrames);
    [[noreturn]] void Fault(const char* iClass, const QString& iMessage, bool iFatal = false);
    void CheckLimits();
    Value DefaultValue(const TType* t) const;
    Value ConvertArg(const Value& iValue, const TType* iType) const;
    Value EnterCall(int iFunction, std::vector<Value>& iArgs, const Value* iProc);
    SourcePos CurrentPos() const;
    TScriptError ToError(const Value& iExc) const;
    const TClassInfo* ClassNamed(const QString& iName) const;

    std::shared_ptr<const TProgram> fProgram;
    TRunLimits fLimits;
    TMemAccount* fAccount;
    // Zero bits are empty values, so the stack comes from calloc and its pages are only touched
    // as deep as a run goes; it never moves, since references point into it.
    Value* fStack = nullptr;
    std::size_t fStackSize = 0;
    std::vector<Value> fGlobals;
    std::vector<Frame> fFrames;
    std::vector<Handler> fHandlers;
    std::vector<Value> fExcStack;
    Value* fSp = nullptr;
    const TIns* fPc = nullptr;
    std::atomic<bool> fCancel{false};
    int fBudget = 0;
    int fRunDepth = 0;
    std::chrono::steady_clock::time_point fDeadline;
    bool fHasDeadline = false;
};

} // namespace script
