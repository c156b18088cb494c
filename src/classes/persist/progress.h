#pragma once
// Progress and failure reporting of long operations (imports, exports, scans, analyses, pastes).
//
// The caller hands an operation an IProgressIndicator; the operation starts one progress on it
// and reports through the access interface it gets back: the current item, positions, results,
// errors, and after a failure the question whether to abort, retry or ignore. Windows of the GUI
// implement these interfaces; TDummyProgressIndicator answers everything without showing
// anything, so an operation never tests for a missing indicator (EnsureProgressIndicator).
#include "classes/model/interface.h"

#include <QtCore/QString>

#include <cstdint>

class IStrings;

// How a counted progress is shown.
enum TProgressRateMode { rmNone, rmNormal, rmPercent, rmNumber, rmBytes };
// When a nested indicator's window closes by itself.
enum TAutoClose { acAlways, acNoErrors, acNever };
// The answer to a failure.
enum TAbortRetryIgnore { ariAbort, ariRetry, ariIgnore };

class IProgressIndicator;

class IBaseProgressIndicatorAccess : public virtual IInterface {
public:
    virtual TAbortRetryIgnore QueryAbortRetryIgnore(const QString& iMessage) = 0;
    virtual void SetResult(const QString& iValue) = 0;
    virtual void SetError(const QString& iValue) = 0;
    virtual void SetCurrentItem(const QString& iValue) = 0;
};

class IProgressIndicatorAccess : public virtual IBaseProgressIndicatorAccess {
public:
    // A nested indicator for a sub-task.
    virtual Ref<IProgressIndicator> CreateProgressIndicator(const QString& iTitle, bool iAllowSubIndicator,
                                                            TAutoClose iAutoClose) = 0;
};

// A progress with a position between 0 and a maximum. QueryAbortRetryIgnore is the one of
// IBaseProgressIndicatorAccess.
class ISimpleProgressIndicatorAccess : public virtual IBaseProgressIndicatorAccess {
public:
    virtual void SetPosition(std::int64_t iValue) = 0;
    virtual void StepIt() = 0;
};

class IProgressIndicator : public virtual IInterface {
public:
    // A progress without a count.
    virtual Ref<IProgressIndicatorAccess> StartProgress() = 0;
    virtual Ref<IProgressIndicatorAccess> StartProgressWithCount(std::int64_t iCount, TProgressRateMode iRateMode) = 0;
    // One entry per item to process.
    virtual Ref<IProgressIndicatorAccess> StartProgressWithItems(IStrings* iItems) = 0;
    virtual Ref<ISimpleProgressIndicatorAccess> StartSimpleProgress(std::int64_t iMax, TProgressRateMode iRateMode) = 0;
    virtual void SetError(const QString& iValue) = 0;
};

// Objects that can open a progress display (main windows).
class IProgressIndicatorProvider : public virtual IInterface {
public:
    virtual Ref<IProgressIndicator> CreateProgressIndicator(const QString& iTitle, bool iAllowSubIndicator,
                                                            TAutoClose iAutoClose) = 0;
};

// Shows nothing, answers every failure with ariIgnore (skip the item, go on), and is its own
// access and nested indicator, so one object serves any number of nested or successive
// progresses. Stateless: any thread.
class TDummyProgressIndicator final : public TInterfacedObject,
                                      public virtual ISimpleProgressIndicatorAccess,
                                      public virtual IProgressIndicatorAccess,
                                      public virtual IProgressIndicator,
                                      public virtual IProgressIndicatorProvider {
public:
    Ref<IProgressIndicatorAccess> StartProgress() override { return Ref<IProgressIndicatorAccess>(this); }
    Ref<IProgressIndicatorAccess> StartProgressWithCount(std::int64_t, TProgressRateMode) override
    {
        return Ref<IProgressIndicatorAccess>(this);
    }
    Ref<IProgressIndicatorAccess> StartProgressWithItems(IStrings*) override
    {
        return Ref<IProgressIndicatorAccess>(this);
    }
    Ref<ISimpleProgressIndicatorAccess> StartSimpleProgress(std::int64_t, TProgressRateMode) override
    {
        return Ref<ISimpleProgressIndicatorAccess>(this);
    }
    // Both CreateProgressIndicator declarations end here.
    Ref<IProgressIndicator> CreateProgressIndicator(const QString&, bool, TAutoClose) override
    {
        return Ref<IProgressIndicator>(this);
    }
    TAbortRetryIgnore QueryAbortRetryIgnore(const QString&) override { return ariIgnore; }
    void SetResult(const QString&) override {}
    void SetError(const QString&) override {}
    void SetCurrentItem(const QString&) override {}
    void SetPosition(std::int64_t) override {}
    void StepIt() override {}
};

// A new TDummyProgressIndicator in ioIndicator when it is empty; otherwise leaves it.
void EnsureProgressIndicator(Ref<IProgressIndicator>& ioIndicator);
