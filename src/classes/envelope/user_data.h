#pragma once
// The name=value list in which an item keeps its free attributes: a string list that tells its
// owner when a bulk change begins and ends (so the owner reports one change), and that reads the
// attribute list of item XML.
#include "classes/xml/strings_list.h"

#include <functional>

class ISXMLNode;

class TStringListEx : public TStringList {
public:
    using TNotifyEvent = std::function<void(TStringListEx* iSender)>;

    // Either may be empty.
    void SetOnBeginUpdate(TNotifyEvent iValue) { fOnBeginUpdate = std::move(iValue); }
    void SetOnEndUpdate(TNotifyEvent iValue) { fOnEndUpdate = std::move(iValue); }

protected:
    // After the list's own handling: the begin event when the outermost bracket opens, the end
    // event when it closes.
    void SetUpdateState(bool iUpdating) override;

private:
    TNotifyEvent fOnBeginUpdate;
    TNotifyEvent fOnEndUpdate;
};

class TUserDataStringList : public TStringListEx {
public:
    // Replaces the lines by the "Item" children of iXML: each one's last "Name" and last
    // "Value" child give the line name=value; items without either, or with an empty name, are
    // skipped. The whole replacement is one update. Content that cannot be read fails with the
    // list unchanged.
    void LoadFromXML(ISXMLNode* iXML);
};
