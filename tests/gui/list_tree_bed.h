#pragma once
// Lists for the list tree and list page tests, made on the program's start-up instance: AutoMix
// rule lists and action lists (two list kinds of different list GUIDs) whose items stand for
// letters, so a list or the rows of a tree read as a word ("ABC"); an item that is no lettered
// object (a copy) reads as '?'.
#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "classes/configobj/config_object.h"
#include "classes/configobj/config_object_list.h"
#include "gui/config/list_tree.h"
#include "playlist/playlist/automix_intf.h"
#include "playlist/tools/automix_rules.h"
#include "tools/actions/action.h"

#include "../app/startup_instance.h"
#include "gui_pump.h"

#include <QtCore/QItemSelectionModel>

#include <map>
#include <memory>
#include <string>

namespace listtreetest {

class TListBed {
public:
    TListBed() : fStartup(std::make_unique<startuptest::TStartupInstance>(startuptest::OfflineStartup())) { }
    ~TListBed()
    {
        fObjects.clear();
        fStartup.reset();
    }

    TInstanceData* Instance() const { return fStartup->instance(); }
    IFactory* Factory() const { return Instance()->GetFactory(); }

    Ref<IBaseList> RuleList(const char* iLetters)
    {
        Ref<IBaseList> list(Create<TAutoMixRuleList>(Instance()).get());
        Fill(*list, iLetters, true);
        return list;
    }
    Ref<IBaseList> ActionList(const char* iLetters)
    {
        Ref<IBaseList> list = QueryRef<IBaseList>(Factory()->CreateObject(IID_IActionList, 0));
        Fill(*list, iLetters, false);
        return list;
    }
    // The object standing for a letter: a rule or an action; the same letter gives the same one.
    IInterface* Object(char iLetter, bool iRule = true)
    {
        auto found = fObjects.find(iLetter);
        if (found == fObjects.end()) {
            Ref<IInterface> object = iRule ? Factory()->CreateObject(IID_IAutoMixRule, 0)
                                           : Factory()->CreateObjectByClassID(IID_IAction, QStringLiteral("DummyAction"));
            found = fObjects.emplace(iLetter, object).first;
        }
        return found->second.get();
    }
    char Letter(IInterface* iItem) const
    {
        for (const auto& [letter, object] : fObjects)
            if (object.get() == iItem)
                return letter;
        return '?';
    }
    std::string Letters(IBaseList* iList) const
    {
        std::string result;
        for (int i = 0; i < iList->GetCount(); ++i)
            result += Letter(iList->GetListItem(i).get());
        return result;
    }
    std::string Rows(TBaseListTreeView& iTree) const
    {
        std::string result;
        for (const auto& child : iTree.Model()->Root()->Children)
            result += Letter(child->Item.get());
        return result;
    }
    TListTreeNode* NodeOf(TBaseListTreeView& iTree, char iLetter) const
    {
        for (const auto& child : iTree.Model()->Root()->Children)
            if (Letter(child->Item.get()) == iLetter)
                return child.get();
        return nullptr;
    }
    // Selects exactly the rows of the letters and focuses the first (none: no focus).
    void Select(TBaseListTreeView& iTree, const char* iLetters) const
    {
        iTree.selectionModel()->clear();
        for (const char* c = iLetters; *c; ++c) {
            const QModelIndex index = iTree.Model()->IndexOf(NodeOf(iTree, *c));
            iTree.selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
            if (c == iLetters)
                iTree.selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        }
    }
    // Runs the GUI thread's events until the tree shows its list.
    static bool WaitForRows(TBaseListTreeView& iTree)
    {
        return guitest::PumpUntil([&] { return iTree.Model()->rowCount() == iTree.GetList()->GetCount(); },
                                  std::chrono::seconds(30));
    }

private:
    void Fill(IBaseList& ioList, const char* iLetters, bool iRules)
    {
        for (const char* c = iLetters; *c; ++c)
            ioList.Add(Object(*c, iRules));
    }

    std::unique_ptr<startuptest::TStartupInstance> fStartup;
    std::map<char, Ref<IInterface>> fObjects;
};

}  // namespace listtreetest
