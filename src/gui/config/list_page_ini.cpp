/*
 * Turns a list of configuration objects into INI text and back, and words the message shown after
 * an import. Both directions take the section prefix from the list and move the data as a list of
 * sections. An import fills a separate list of the target's kind first, and the target is touched
 * once that list is complete.
 */
#include "gui/config/list_page_ini.h"

#include "app/ini/ini_file.h"
#include "classes/config/config_values.h"
#include "classes/configobj/config_object_list.h"
#include "classes/enums/enum_conv.h"

using namespace Qt::StringLiterals;

QString ConfigObjectsToIni(IConfigObjectList* iSelection)
{
    if (!iSelection)
        return {};
    const QString prefix = iSelection->GetSectionPrefix();
    const Ref<IConfigValuesList> config = iSelection->GetConfig();
    QString result;
    for (int i = 0; i < config->GetCount(); ++i) {
        result += u"[%1%2]\n"_s.arg(prefix).arg(i);
        const Ref<IConfigValues> section = config->Get(i);
        for (int line = 0; line < section->GetCount(); ++line)
            result += section->GetItem(line) + u'\n';
    }
    return result;
}

int AppendConfigObjectsFromIni(IConfigObjectList* iTarget, const QString& iText)
{
    if (!iTarget)
        return 0;
    const Ref<IConfigObjectList> imported = QueryRef<IConfigObjectList>(iTarget->CreateEmpty().get());
    if (!imported)
        return 0;
    const QString prefix = imported->GetSectionPrefix();
    TMemIniFile ini;
    ini.SetText(iText);
    const Ref<TConfigStringListList> sections = MakeRef<TConfigStringListList>();
    // Sections 0, 1 and 3 give two objects: the search stops at the missing 2.
    for (int i = 0;; ++i) {
        const QString name = u"%1%2"_s.arg(prefix).arg(i);
        if (!ini.SectionExists(name))
            break;
        const Ref<IConfigValues> section(new TConfigStringList());
        for (const TMemIniFile::TLine& line : ini.SectionEntries(name))
            if (line.HasValue)
                section->Add(line.Key + u'=' + line.Value);
        sections->Add(section.get());
    }
    imported->SetConfig(sections.get());
    const int count = imported->GetCount();
    if (count > 0)
        iTarget->Append(imported.get(), true);
    return count;
}

QString ImportedObjectsText(int iCount)
{
    // The number goes in after the translation, so the text looked up stays the same for every
    // count.
    return TranslateText("%d objects imported.").replace(u"%d"_s, QString::number(iCount));
}
