#pragma once
// The waveform peaks every analyser of the instance computed, kept in a local SQLite file so that
// a waveform drawn once is drawn again without decoding its audio. One service per instance;
// the analysers fetch it when they are made (InstancePeakDataService).
#include "analysis/peaks/peak_analyzer.h"
#include "classes/model/update_object.h"
#include "gui/caches/cache_database.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>

class TPeakDataService : public TUpdateObject, public virtual IPeakDataService {
    SENDALON_CLASS(TPeakDataService, TUpdateObject)
public:
    // iFilename: the cache file (DefaultFilename for the instance's own), created on first use.
    TPeakDataService(IInstanceData* iInstance, const QString& iFilename);

    // Configuration "Sendalon", section "Options", key "PeakdataFile"; by default "peakdata.db"
    // in iRootFolder.
    static QString DefaultFilename(IInstanceData* iInstance, const QString& iRootFolder);

    double GetCacheThreshold() override;
    void SetCacheThreshold(double iValue);
    bool GetPeakData(const QString& iURL, int iLevel, int iIndex, TDateTime iFileDate, TPeakData& oData) override;
    void SetPeakData(const QString& iURL, int iLevel, int iIndex, const TPeakData& iData) override;
    void DeletePeakData(const QString& iURL) override;
    void FillCache(const QString& iURL, TDateTime iFileDate, IPeakAnalyzer* iAnalyzer) override;

    QString GetFilename() const { return fDatabase.Filename(); }
    // Days after the last access at which a chunk is pruned (default 14).
    void SetCacheLifetime(int iDays);
    // The clock of the stored access times and of pruning; the local time unless a test sets one.
    void SetClock(std::function<QDateTime()> iClock);

protected:
    ~TPeakDataService() override = default;

private:
    QDateTime Now() const;
    void LogFailure(const QString& iFormat, const QString& iURL, const char* iWhat);

    // Every operation holds the object's (recursive) read lock from opening the file until its
    // connection is released, so the operations of one process never overlap.
    TCacheDatabase fDatabase;
    // Under the object's lock.
    double fCacheThreshold = 120.0;
    int fCacheLifetime = 14;
    QDateTime fLastPruneCheck;
    std::function<QDateTime()> fClock;
};

// Makes the instance's service on iFilename and hands it to every analyser the factory makes for
// the instance from now on (until RemoveInstancePeakDataService). GUI thread, at start-up.
Ref<TPeakDataService> InstallInstancePeakDataService(IInstanceData* iInstance, const QString& iFilename);
void RemoveInstancePeakDataService(IInstanceData* iInstance);
