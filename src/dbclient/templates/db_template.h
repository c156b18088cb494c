#pragma once
// The hour template: an ordered list of template items (db_template_item.h) that tells the
// scheduler how to fill one hour, with its name, description, post-processing script and
// options. The database keeps its XML text; the template editor exports and imports the same
// XML as a file whose document element is "DBTemplate".
//
// Every item carries a metadata object that says where it falls in the hour as far as the
// template alone can tell: its offset from the top of the hour, its effective duration, the open
// time before a fixed-time block, and whether it is part of such a block or cannot be reached.
// The values are recomputed from the items' timing, duration, fill and fixed-time settings
// whenever an update of the template ends with a change (an item's change reaches the template
// through its queue); a metadata object announces a change only when its values really moved.
//
// Loading reads the template's attributes, then the items in order, each made through the
// factory among the classes registered for template items. Item elements without a class are
// the first random items; the sub-playlist kinds had other names once. A stored class that no
// kind answers to stops the load with "Unknown class: %s", keeping the items read before it.
#include "dbclient/templates/db_template_item.h"

#include "classes/lists/serializable_list.h"

#include <array>

class IFactory;

inline constexpr QUuid IID_IDBTemplate{0xDC96A7F0, 0x0561, 0x4CDE, 0xAB, 0xD9, 0x15, 0x8C, 0xF1, 0xAC, 0x93, 0x5A};

class IDBTemplateItemMetadata : public virtual ISerializable {
public:
    // Seconds; an offset of exactly -1 means unknown.
    virtual double GetCalculatedDuration(DBTypes::TDBTemplateItemDurationType iType) = 0;
    // Stored under the update lock without change bits of its own: the calculation decides at
    // the end of the update whether anything moved.
    virtual void SetCalculatedDuration(DBTypes::TDBTemplateItemDurationType iType, double iValue) = 0;
    virtual DBTypes::TDBTemplateItemStatusFlags GetStatusFlags() = 0;
    virtual void SetStatusFlags(const DBTypes::TDBTemplateItemStatusFlags& iValue) = 0;
};

class TDBTemplateItemMetadata : public TSerializableListMetadata, public virtual IDBTemplateItemMetadata {
    SENDALON_CLASS(TDBTemplateItemMetadata, TSerializableListMetadata)
public:
    // The change bit of a calculation that moved a value.
    static constexpr std::uint32_t cdCalculated = 0x40;

    static void DeclareClass(TClassDecl& c);

    explicit TDBTemplateItemMetadata(IInstanceData* iInstance, TSerializableList* iOwner = nullptr);

    double GetCalculatedDuration(DBTypes::TDBTemplateItemDurationType iType) override;
    void SetCalculatedDuration(DBTypes::TDBTemplateItemDurationType iType, double iValue) override;
    DBTypes::TDBTemplateItemStatusFlags GetStatusFlags() override;
    void SetStatusFlags(const DBTypes::TDBTemplateItemStatusFlags& iValue) override;

protected:
    ~TDBTemplateItemMetadata() override;

    // The values as the outermost update found them, and the change bit when they moved.
    void DoBeginUpdate() override;
    void DoEndUpdate() override;

private:
    std::array<double, 3> fDurations{};
    DBTypes::TDBTemplateItemStatusFlags fFlags;
    std::array<double, 3> fDurationsBefore{};
    DBTypes::TDBTemplateItemStatusFlags fFlagsBefore;
};

class IDBTemplate : public virtual ISerializableList {
public:
    virtual QString GetID() = 0;
    virtual void SetID(const QString& iValue) = 0;
    virtual QString GetName() = 0;
    virtual void SetName(const QString& iValue) = 0;
    virtual QString GetDescription() = 0;
    virtual void SetDescription(const QString& iValue) = 0;
    virtual QString GetPostprocessingScript() = 0;
    virtual void SetPostprocessingScript(const QString& iValue) = 0;
    virtual DBTypes::TDBTemplateOptions GetOptions() = 0;
    virtual void SetOptions(const DBTypes::TDBTemplateOptions& iValue) = 0;
    // EArgumentOutOfRangeException outside the list.
    virtual Ref<IDBTemplateItem> GetItem(int iIndex) = 0;
    virtual Ref<IDBTemplateItemMetadata> GetMetadata(int iIndex) = 0;
};

class TDBTemplate : public TSerializableList, public virtual IDBTemplate {
    SENDALON_CLASS(TDBTemplate, TSerializableList)
public:
    // Class ID and XML node "DBTemplate"; items are IDBTemplateItem.
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TDBTemplate>& f);

    explicit TDBTemplate(IInstanceData* iInstance, bool iOwnsObjects = true);

    QString GetID() override;
    void SetID(const QString& iValue) override;
    QString GetName() override;
    void SetName(const QString& iValue) override;
    QString GetDescription() override;
    void SetDescription(const QString& iValue) override;
    QString GetPostprocessingScript() override;
    void SetPostprocessingScript(const QString& iValue) override;
    DBTypes::TDBTemplateOptions GetOptions() override;
    void SetOptions(const DBTypes::TDBTemplateOptions& iValue) override;
    Ref<IDBTemplateItem> GetItem(int iIndex) override;
    Ref<IDBTemplateItemMetadata> GetMetadata(int iIndex) override;

protected:
    ~TDBTemplate() override;

    // The timing calculation, after the inherited step.
    void IncUpdateState() override;
    Ref<IInterface> CreateItemMetadata(IInterface* iItem) override;
    // Names of earlier versions: none for the first random items, the category kinds.
    void TranslateClassName(QString& ioClassName) override;
    // A class no kind answers to ends the reading there: the items before it are kept, those
    // after it are not read, and the error reaches the caller once the kept items are in.
    Ref<ISerializable> CreateItemByClassName(const QList<Ref<IFactoryClass>>& iClasses,
                                             const QString& iClassName) override;
    void DoLoadFromXML(ISXMLNode* iNode) override;
    void DoLoad(IPersistentObject* iObject) override;
    // "Options" is written even for no option ("-"): its declared default is the empty text.
    void DoSaveXMLData(ISXMLNode* iNode, std::uint32_t iFilter) override;
    Ref<IPersistentObject> DoSave(std::uint32_t iFilter) override;

private:
    void CalculateTiming();
    void RethrowStoppedLoad();

    QString fID;
    QString fName;
    QString fDescription;
    QString fPostprocessingScript;
    DBTypes::TDBTemplateOptions fOptions;
    // The load in progress met a class it cannot make: its error, and nothing more is read.
    std::exception_ptr fLoadStop;
};

// Registers the sixteen hour template item kinds for IDBTemplateItem, in the order the
// template editor offers them, the music block slot and the transition rule, and the three
// kinds of template. A class provider of the core.
void RegisterDBTemplateClasses(IFactory* iFactory);
