/*
 * Registers the report exporters with the factory and hands out new ones already set to the
 * module's code page. Initialize takes that code page from the configuration if it proves usable;
 * CreateReportExporter later copies it into each exporter it makes. The setting is shared state
 * behind fLock, so it can be read and changed from several threads.
 */
#include "scheduler/reports/report_module.h"

#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "classes/enums/enum_conv.h"
#include "classes/model/instance_data.h"
#include "scheduler/reports/report_exporters.h"
#include "scheduler/reports/report_values.h"

using namespace Qt::StringLiterals;

// Every exporter goes under the same interface ID, which CreateReportExporter pairs with a class
// ID to pick one.
void TDBReportsModule::DeclareClass(TClassDecl& c)
{
    c.ID("DBReports")
        .Description("SendalonDB Reports")
        .Add<ProvidesClassAttribute>(IID_IDBReportExporter, TCSVDBReportExporter::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_IDBReportExporter, TGEMAGVLv4DBReportExporter::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_IDBReportExporter, TSUISADBReportExporter::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_IDBReportExporter, TGramoDBReportExporter::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_IDBReportExporter, TGramexDBReportExporter::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_IDBReportExporter, TUPFRDBReportExporter::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_IDBReportExporter, TZAMPDBReportExporter::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_IDBReportExporter, TZAiKSDBReportExporter::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_IDBReportExporter, TCREDIDAMDBReportExporter::ClassInfo(), 0);
}

// Setting the default here means each early return in Initialize still leaves a code page to
// export with.
TDBReportsModule::TDBReportsModule(IInstanceData* iInstance) : TModule(iInstance), fEncoding(kDefaultReportEncoding) {}

void TDBReportsModule::Initialize()
{
    TModule::Initialize();
    IInstanceData* instance = ModuleInstance();
    IConfiguration* config = instance ? instance->GetConfig() : nullptr;
    if (!config)
        return;
    // Trimmed, so a value of blanks alone counts as unset and keeps the default.
    const QString value = config->ReadString(u"Sendalon"_s, u"DBReports"_s, u"Encoding"_s, {}).trimmed();
    if (value.isEmpty())
        return;
    try {
        // Built only to see whether the constructor throws: a bad name is logged once here and the
        // default stays.
        TReportEncoder probe(value.toLatin1());
    } catch (const std::exception&) {
        if (ISystemLog* log = instance->GetSystemLog())
            log->Log(SendalonTypes::lcError, FormatPercentS(TranslateText("Unknown code page \"%s\" for reports, using %s"),
                                             {value, QString::fromLatin1(kDefaultReportEncoding)}));
        return;
    }
    SetReportEncoding(value.toLatin1());
}

QByteArray TDBReportsModule::GetReportEncoding()
{
    std::lock_guard lock(fLock);
    return fEncoding;
}

void TDBReportsModule::SetReportEncoding(const QByteArray& iValue)
{
    std::lock_guard lock(fLock);
    // An empty value restores the default; any other name is stored without a check.
    fEncoding = iValue.isEmpty() ? QByteArray(kDefaultReportEncoding) : iValue;
}

Ref<IDBReportExporter> TDBReportsModule::CreateReportExporter(const QString& iClassID)
{
    IFactory* factory = FactoryOf(ModuleInstance());
    if (!factory)
        return {};
    Ref<IDBReportExporter> exporter;
    try {
        exporter = QueryRef<IDBReportExporter>(factory->CreateObjectByClassID(IID_IDBReportExporter, iClassID));
    } catch (const std::exception&) {
        // A failed creation becomes an empty reference, so callers must test the result.
        return {};
    }
    // The exporter gets the code page of this moment; a later SetReportEncoding does not reach it.
    if (exporter)
        exporter->SetEncoding(GetReportEncoding());
    return exporter;
}
