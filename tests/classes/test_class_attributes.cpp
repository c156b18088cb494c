// Class attributes along the line of ancestors, the configuration read once per class, and the
// class-ID rules.
#include "classes/model/class_attributes.h"
#include "classes/system/exception.h"

#include "../test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

namespace {

// A small hierarchy outside the model objects: attributes are not tied to them.
class TRootItem {
    SENDALON_ROOT_CLASS(TRootItem)
public:
    // No ID or Description is declared here, so both fall back to the class name, TRootItem. The
    // type description, the other ID and priority 3 reach every class derived from this one that
    // does not replace them.
    static void DeclareClass(TClassDecl& c) { c.TypeDescription("Playlist item").OtherID("RootAlias").Priority(3); }
    virtual ~TRootItem() = default;
};

// Declares nothing. As no ancestor declares an ID or a description either, the fallback is this
// class's own name, TPlainItem, and not the root's.
class TPlainItem : public TRootItem {
    SENDALON_CLASS(TPlainItem, TRootItem)
};

class TMiddleItem : public TRootItem {
    SENDALON_CLASS(TMiddleItem, TRootItem)
public:
    static void DeclareClass(TClassDecl& c)
    {
        // Leaves out the type description and the priority, so "Playlist item" and 3 still come
        // from TRootItem. "MiddleAlias" joins "RootAlias" instead of replacing it.
        c.ID("Middle").Description("Middle item").Category("Music").OtherID("MiddleAlias").Color("TemplateItemRandom");
    }
};

class TLeafItem : public TMiddleItem {
    SENDALON_CLASS(TLeafItem, TMiddleItem)
public:
    // Both IDs are kept as attributes, but the later one decides: the configuration's ID is
    // "Second". With the description, the priority and the other ID that makes the five own
    // attributes counted further down.
    static void DeclareClass(TClassDecl& c) { c.ID("First").ID("Second").Description("Leaf item").Priority(-7).OtherID("LeafAlias"); }
};

// Declares nothing of its own: inherits everything, and the other IDs do not double up.
class TLeafChild : public TLeafItem {
    SENDALON_CLASS(TLeafChild, TLeafItem)
};

class TBareRoot {
    SENDALON_ROOT_CLASS(TBareRoot)
public:
    // With nothing declared, the configuration shows its defaults: the class name as ID and
    // description, empty texts, priority 0 and no other IDs.
    static void DeclareClass(TClassDecl&) {}
    virtual ~TBareRoot() = default;
};

// Only ever asked for its own configuration class.
class TUnconfigured {
    SENDALON_ROOT_CLASS(TUnconfigured)
public:
    // An ID alone does not name a configuration class, so GetClassConfig has nothing to build and
    // throws. The error text uses the class name, not this ID.
    static void DeclareClass(TClassDecl& c) { c.ID("Unconfigured"); }
    virtual ~TUnconfigured() = default;
};

// Passes the factory explicitly because the item classes declare no configuration class. The
// factory counts only on the first request for a class; later requests return the object already
// stored.
const TDefaultClassConfig& DefaultConfig(const TClassInfo& iClass)
{
    // The cast is unchecked. It holds as long as the first configuration made for the class was a
    // TDefaultClassConfig or derived from it.
    return static_cast<const TDefaultClassConfig&>(GetClassConfigFor(iClass, &NewClassConfig<TDefaultClassConfig>));
}

struct TExpected {
    // A pointer to the static ClassInfo function, so building the table does not yet ask any class
    // for its information; the loop does that.
    const TClassInfo& (*Info)();
    const char* ID;
    const char* Description;
    const char* TypeDescription;
    const char* Category;
    int Priority;
    const char* Color;
    QStringList OtherIDs;
};

QString Text(const char* iText)
{
    return QString::fromUtf8(iText);
}

TEST(ClassAttributesTest, AttributesCombineAlongTheAncestorsAndTheNearestDeclarationWins)
{
    // Single values are replaced on the way down and other IDs accumulate, root first. For
    // TLeafItem the priority goes from 3 to -7, "Music" stays from TMiddleItem, "Playlist item"
    // from TRootItem, and its own alias comes last of three.
    const TExpected cases[] = {
        {&TBareRoot::ClassInfo, "TBareRoot", "TBareRoot", "", "", 0, "", {}},
        {&TRootItem::ClassInfo, "TRootItem", "TRootItem", "Playlist item", "", 3, "", {Text("RootAlias")}},
        {&TPlainItem::ClassInfo, "TPlainItem", "TPlainItem", "Playlist item", "", 3, "", {Text("RootAlias")}},
        {&TMiddleItem::ClassInfo, "Middle", "Middle item", "Playlist item", "Music", 3, "TemplateItemRandom",
         {Text("RootAlias"), Text("MiddleAlias")}},
        {&TLeafItem::ClassInfo, "Second", "Leaf item", "Playlist item", "Music", -7, "TemplateItemRandom",
         {Text("RootAlias"), Text("MiddleAlias"), Text("LeafAlias")}},
        {&TLeafChild::ClassInfo, "Second", "Leaf item", "Playlist item", "Music", -7, "TemplateItemRandom",
         {Text("RootAlias"), Text("MiddleAlias"), Text("LeafAlias")}},
    };
    for (const TExpected& expected : cases) {
        const TClassInfo& info = expected.Info();
        SCOPED_TRACE(info.Name().toStdString());
        const TDefaultClassConfig& config = DefaultConfig(info);
        EXPECT_EQ(config.ID, Text(expected.ID));
        EXPECT_EQ(config.Description, Text(expected.Description));
        EXPECT_EQ(config.TypeDescription, Text(expected.TypeDescription));
        EXPECT_EQ(config.Category, Text(expected.Category));
        EXPECT_EQ(config.Priority, expected.Priority);
        EXPECT_EQ(config.Color, Text(expected.Color));
        EXPECT_EQ(config.OtherIDs, expected.OtherIDs);
    }
}

TEST(ClassAttributesTest, AttributesAreWalkedRootFirstInDeclarationOrder)
{
    QStringList ids;
    // TRootItem declares no ID and adds nothing to the walk. TMiddleItem gives "Middle", then
    // TLeafItem gives its two in the order written. The last value visited is the one that ends up
    // as the configuration's ID.
    TLeafChild::ClassInfo().WalkAttributes<ClassIDAttribute>([&](const ClassIDAttribute& A) { ids.append(A.fValue); });
    EXPECT_EQ(ids, (QStringList{Text("Middle"), Text("First"), Text("Second")}));
    // Own attributes leave out inherited ones: TLeafChild has none although the walk above found
    // three IDs through it.
    EXPECT_TRUE(TLeafChild::ClassInfo().OwnAttributes().empty());
    EXPECT_EQ(TLeafItem::ClassInfo().OwnAttributes().size(), 5u);

    EXPECT_TRUE(TLeafChild::ClassInfo().InheritsFrom(TRootItem::ClassInfo()));
    // A class counts as inheriting from itself. The relation does not hold from parent to child,
    // nor between separate roots.
    EXPECT_TRUE(TLeafChild::ClassInfo().InheritsFrom(TLeafChild::ClassInfo()));
    EXPECT_FALSE(TMiddleItem::ClassInfo().InheritsFrom(TLeafItem::ClassInfo()));
    EXPECT_FALSE(TPlainItem::ClassInfo().InheritsFrom(TBareRoot::ClassInfo()));
    EXPECT_EQ(TLeafChild::ClassInfo().Parent(), &TLeafItem::ClassInfo());

    TLeafChild object;
    const TRootItem& asRoot = object;
    // Asked through a base reference, the object still reports its real class. Comparing addresses
    // works because each class has a single TClassInfo object.
    EXPECT_EQ(&asRoot.GetClassInfo(), &TLeafChild::ClassInfo());
}

TEST(ClassAttributesTest, AClassAnswersToItsIDExactlyAndToItsOtherIDsInAnyCase)
{
    // The ID in force is "Second", matched with its case. "First" was replaced by it, and the
    // class name stops being an answer once an ID is declared. Inherited aliases count as well, so
    // "middlealias" is accepted here.
    const TDefaultClassConfig& config = DefaultConfig(TLeafItem::ClassInfo());
    const struct {
        const char* ID;
        bool Supported;
    } cases[] = {{"Second", true},     {"second", false},    {"First", false},     {"TLeafItem", false},
                 {"MiddleAlias", true}, {"middlealias", true}, {"LEAFALIAS", true}, {"", false}};
    for (const auto& idCase : cases)
        EXPECT_EQ(config.SupportsClassID(Text(idCase.ID)), idCase.Supported) << idCase.ID;
}

// ---------------------------------------------------------------------------------------------
// Configuration classes

SENDALON_SINGLE_ATTRIBUTE(SectionPrefixAttribute, QString);

// A configuration class of a later kind of class: reads an attribute of its own after the
// inherited ones.
class TSectionConfig : public TDefaultClassConfig {
public:
    explicit TSectionConfig(const TClassInfo& iClass) : TDefaultClassConfig(iClass) { ++sMade; }
    QString SectionPrefix;
    QStringList Seen;  // every attribute kind this class read, in order
    // Lives as long as the process and is atomic because the first request may come from any of
    // the test's threads. The thread test expects exactly 1, so a further class configured with
    // TSectionConfig before it would break that count.
    static inline std::atomic<int> sMade{0};

protected:
    // Runs once for each attribute, root first. It has to be called after construction is
    // complete, since a virtual call from the base constructor would not reach this override.
    void ApplyAttribute(const TCustomAttribute& A) override
    {
        // The base must see each attribute too, otherwise ID and the other inherited fields would
        // stay unset.
        TDefaultClassConfig::ApplyAttribute(A);
        if (auto* prefix = dynamic_cast<const SectionPrefixAttribute*>(&A)) {
            // Plain assignment lets the nearest declaration win: "Remote" from TSectionList is
            // overwritten by "LogInterface" from TSectionChild.
            SectionPrefix = prefix->fValue;
            Seen.append(QStringLiteral("prefix"));
        } else if (dynamic_cast<const ClassIDAttribute*>(&A)) {
            Seen.append(QStringLiteral("id"));
        }
    }
};

std::atomic<int> gSectionDeclarations{0};

class TSectionList {
    SENDALON_ROOT_CLASS(TSectionList)
public:
    static void DeclareClass(TClassDecl& c)
    {
        ++gSectionDeclarations;
        // The configuration class is inherited like other attributes, so TSectionChild, which
        // names none, also gets a TSectionConfig.
        c.ConfigClass<TSectionConfig>().Add<SectionPrefixAttribute>(Text("Remote")).ID("Remotes");
    }
    virtual ~TSectionList() = default;
};

class TSectionChild : public TSectionList {
    SENDALON_CLASS(TSectionChild, TSectionList)
public:
    static void DeclareClass(TClassDecl& c) { c.Add<SectionPrefixAttribute>(Text("LogInterface")); }
};

TEST(ClassConfigTest, EachClassIsDeclaredAndConfiguredOnceEvenWhenManyThreadsAskFirst)
{
    constexpr int threads = 8;
    // Holds the workers back until all eight have arrived, so that their first requests for the
    // class fall together as closely as possible.
    std::barrier start(threads);
    std::vector<const TClassConfig*> seen(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            start.arrive_and_wait();
            // Each thread writes its own element of a vector that is already full size, so no lock
            // is needed. The joins below make the results visible to the main thread.
            seen[std::size_t(t)] = &GetClassConfig(TSectionChild::ClassInfo());
        });
    for (std::thread& worker : workers)
        worker.join();

    for (const TClassConfig* config : seen)
        EXPECT_EQ(config, seen[0]);
    EXPECT_EQ(gSectionDeclarations.load(), 1);
    // One object, although the class has a parent: configuring TSectionChild does not make a
    // configuration for TSectionList as well.
    EXPECT_EQ(TSectionConfig::sMade.load(), 1);

    const auto& config = GetClassConfigAs<TSectionConfig>(TSectionChild::ClassInfo());
    EXPECT_EQ(config.SectionPrefix, Text("LogInterface"));
    EXPECT_EQ(config.ID, Text("Remotes"));
    // "prefix" and "id" come from TSectionList, the last "prefix" from TSectionChild. Each
    // attribute was therefore applied once.
    EXPECT_EQ(config.Seen, (QStringList{Text("prefix"), Text("id"), Text("prefix")}));
}

TEST(ClassConfigTest, AClassWithoutConfigurationClassOrOfAnotherOneIsAnError)
{
    try {
        GetClassConfig(TUnconfigured::ClassInfo());
        FAIL() << "no configuration class is declared";
    } catch (const Exception& iError) {
        EXPECT_EQ(iError.Message(), Text("Config class not set for TUnconfigured"));
    }
    // The first configuration made for a class is the one it keeps.
    (void)GetClassConfigFor(TPlainItem::ClassInfo(), &NewClassConfig<TDefaultClassConfig>);
    // The stored object is a TDefaultClassConfig, so asking for it as the derived type throws
    // instead of replacing it.
    EXPECT_THROW(GetClassConfigAs<TSectionConfig>(TPlainItem::ClassInfo()), Exception);
    // Both calls return the same address; the TSectionConfig factory passed first here has no
    // effect.
    EXPECT_EQ(&GetClassConfigFor(TPlainItem::ClassInfo(), &NewClassConfig<TSectionConfig>),
              &GetClassConfigFor(TPlainItem::ClassInfo(), &NewClassConfig<TDefaultClassConfig>));
}

}  // namespace
