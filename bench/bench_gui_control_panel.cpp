// The control panel's time to first paint: from the panel's construction (every registered page
// made, placeholders for the ones the running program cannot edit, the tree built from their
// paths) through its first show until its first paint event, on the program's start-up instance
// with 47 small pages registered (as many as the station's own list names), against a plain
// QDialog with a tree and a stack of the same number of empty pages. Reported: p50/p99 in ms.
#include "../tests/app/startup_instance.h"

#include "app/factory/factory.h"
#include "gui/config/control_panel.h"
#include "gui/config/page_base.h"

#include "bench_gui_support.h"

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTreeWidget>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kPages = 47;

// A page with a few controls, loaded from the store as pages do.
class TBenchPage : public TBaseConfigPageForm {
    SENDALON_CLASS(TBenchPage, TBaseConfigPageForm)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("TBenchPage").Add<ConfigPathAttribute>(u"Bench\\Page"_s).Add<RuntimeConfigPageAttribute>(); }
    TBenchPage(QWidget* p, bool r, IInstanceData* i, TSkinManager* s) : TBaseConfigPageForm(p, r, i, s)
    {
        auto* layout = new QFormLayout(MainPanel());
        auto* name = new QLineEdit(MainPanel());
        name->setText(i->GetConfig()->ReadString(u"bench"_s, u"Page"_s, u"Name"_s, u"value"_s));
        layout->addRow(u"Name:"_s, name);
        layout->addRow(u"Count:"_s, new QSpinBox(MainPanel()));
        layout->addRow(QString(), new QCheckBox(u"Enabled"_s, MainPanel()));
    }
};
// The same page where the running program cannot edit it.
class TBenchOfflinePage : public TBenchPage {
    SENDALON_CLASS(TBenchOfflinePage, TBenchPage)
public:
    using TBenchPage::TBenchPage;
};

// Adapters under different paths: the class configuration carries one path per class, so the
// bench gives each registration a path of its own through a thin adapter.
class TPathAdapter : public TInterfacedObject, public virtual IConfigPageAdapter {
public:
    TPathAdapter(Ref<IConfigPageAdapter> iInner, QString iPath) : fInner(std::move(iInner)), fPath(std::move(iPath)) {}
    QString GetClassID() override { return fPath; }
    QString GetClassDescription() override { return fPath; }
    QString GetClassTypeDescription() override { return {}; }
    QString GetClassCategory() override { return {}; }
    std::int32_t GetClassPriority() override { return 0; }
    QString GetClassColor() override { return {}; }
    bool SupportsClassID(const QString& iID) override { return iID == fPath; }
    void InitializeClass(IInstanceData*) override {}
    Ref<IInterface> CreateInstance(IInstanceData* i) override { return fInner->CreateInstance(i); }
    TBaseConfigPageForm* CreatePage(QWidget* p, IInstanceData* i, bool r, TSkinManager* s) override
    {
        return fInner->CreatePage(p, i, r, s);
    }
    QString GetConfigPath() override { return fPath; }
    bool IsRuntimeConfigPage() override { return fInner->IsRuntimeConfigPage(); }
    bool SupportsPageInterface(const QUuid& iInterface) override { return false; }

private:
    Ref<IConfigPageAdapter> fInner;
    QString fPath;
};

// The station of the control panel's pages; made for the first run that needs it.
std::unique_ptr<startuptest::TStartupInstance> gStation;

startuptest::TStartupInstance& Station()
{
    if (!gStation) {
        gStation = std::make_unique<startuptest::TStartupInstance>(startuptest::OfflineStartup());
        IFactory* factory = FactoryOf(gStation->instance());
        for (int i = 0; i < kPages; ++i) {
            Ref<IConfigPageAdapter> inner = QueryRef<IConfigPageAdapter>(
                i % 5 == 4 ? ConfigPageClass<TBenchOfflinePage>() : ConfigPageClass<TBenchPage>());
            Ref<IFactoryClass> adapter(new TPathAdapter(inner, u"Group %1\\Page %2"_s.arg(i / 6).arg(i)));
            factory->RegisterClass(IID_IConfigPageAdapter, adapter.get(), 200 - i);
        }
    }
    return *gStation;
}

// The station ends after the runs that used it, while the application is still there. Ended
// by the exit handlers instead, after main had returned, its end aborted the process (the heap
// was found corrupted while the instance wrote its configuration).
void EndStation(const benchmark::State&) { gStation.reset(); }

// Counts the paint events a widget receives.
class TPaintWatch : public QObject {
public:
    bool Painted = false;
    bool eventFilter(QObject*, QEvent* iEvent) override
    {
        if (iEvent->type() == QEvent::Paint)
            Painted = true;
        return false;
    }
};

template <class TMake>
void MeasureFirstPaint(benchmark::State& ioState, TMake iMake)
{
    std::vector<double> times;
    for (auto _ : ioState) {
        QElapsedTimer timer;
        timer.start();
        std::unique_ptr<QWidget> window = iMake();
        TPaintWatch watch;
        window->installEventFilter(&watch);
        window->show();
        while (!watch.Painted)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        window->removeEventFilter(&watch);
        window.reset();
        QCoreApplication::processEvents();
    }
    ReportFrameTimes(ioState, times);
}

void BM_ControlPanelFirstPaint(benchmark::State& ioState)
{
    IInstanceData* instance = Station().instance();
    MeasureFirstPaint(ioState, [&] { return std::make_unique<TControlPanelForm>(nullptr, LastActivePageGUID, instance); });
}
BENCHMARK(BM_ControlPanelFirstPaint)->Iterations(30)->Unit(benchmark::kMillisecond)->Teardown(EndStation);

void BM_PlainDialogFirstPaint(benchmark::State& ioState)
{
    MeasureFirstPaint(ioState, [] {
        auto dialog = std::make_unique<QDialog>();
        dialog->resize(794, 540);
        auto* layout = new QHBoxLayout(dialog.get());
        auto* tree = new QTreeWidget(dialog.get());
        auto* stack = new QStackedWidget(dialog.get());
        layout->addWidget(tree);
        layout->addWidget(stack, 1);
        for (int i = 0; i < kPages; ++i) {
            stack->addWidget(new QWidget(stack));
            (new QTreeWidgetItem(tree))->setText(0, u"Page %1"_s.arg(i));
        }
        return std::unique_ptr<QWidget>(std::move(dialog));
    });
}
BENCHMARK(BM_PlainDialogFirstPaint)->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return RunGuiBenchmarks(argc, argv); }
