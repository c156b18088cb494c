#pragma once
// The reports module: it gives the factory the report exporters, in the order the reports
// window offers them, and keeps the code page report files are written in: the value "Encoding"
// of section "DBReports" of the main configuration (an iconv name such as "ISO-8859-15" or
// "UTF-8"), read when the module is initialised; windows-1252 when absent. A code page iconv
// does not know is reported to the system log and windows-1252 is kept.
#include "app/factory/module_registry.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

class IDBReportExporter;

inline constexpr QUuid IID_IDBReportsModule{0x8E47B2D0, 0x1C6A, 0x4F93, 0xB5, 0x08, 0x3A, 0xE2, 0x6D, 0x91, 0x4C, 0x7F};

class IDBReportsModule : public virtual IModule {
public:
    // The code page of report files (an iconv name), windows-1252 unless set.
    virtual QByteArray GetReportEncoding() = 0;
    virtual void SetReportEncoding(const QByteArray& iValue) = 0;
    // A new exporter of the class iClassID set to the module's code page; null for an unknown ID.
    virtual Ref<IDBReportExporter> CreateReportExporter(const QString& iClassID) = 0;
};

class TDBReportsModule : public TModule, public virtual IDBReportsModule {
    SENDALON_CLASS(TDBReportsModule, TModule)
public:
    // "DBReports", "SendalonDB Reports", the nine exporters under IID_IDBReportExporter.
    static void DeclareClass(TClassDecl& c);
    explicit TDBReportsModule(IInstanceData* iInstance);

    void Initialize() override;

    QByteArray GetReportEncoding() override;
    void SetReportEncoding(const QByteArray& iValue) override;
    Ref<IDBReportExporter> CreateReportExporter(const QString& iClassID) override;

protected:
    ~TDBReportsModule() override = default;

private:
    std::mutex fLock;
    QByteArray fEncoding;
};
