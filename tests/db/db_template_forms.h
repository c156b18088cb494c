#pragma once
// The bed of the template tests: an instance made by the program's start-up, templates and items
// from its factory, and the comparison of stored forms with documents written by hand (XML
// compared element by element with the attributes in any order, JSON as values).
#include "../app/startup_instance.h"
#include "../classes/test_instance.h"

#include "app/factory/factory.h"
#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"
#include "classes/xml/strings.h"
#include "classes/xml/sxml.h"
#include "dbclient/templates/db_template.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>

#include <functional>

namespace templatetest {

using namespace Qt::StringLiterals;

class DBTemplates : public ::testing::Test {
protected:
    IFactory* Factory() { return FactoryOf(fRun.instance()); }

    Ref<IDBTemplate> NewTemplate() { return QueryRef<IDBTemplate>(Factory()->CreateObject(IID_IDBTemplate, 0)); }

    template <class I = IDBTemplateItem>
    Ref<I> NewItem(const QString& iClassID)
    {
        Ref<I> item = QueryRef<I>(Factory()->CreateObjectByClassID(IID_IDBTemplateItem, iClassID));
        if (!item)
            ADD_FAILURE() << "no item of class " << iClassID.toStdString();
        return item;
    }

    // An element with its attributes sorted by name (their order carries nothing), then its
    // text or its children in order.
    static QString Canonical(ISXMLNode& iNode)
    {
        if (iNode.GetNodeName().startsWith(u'#'))
            return iNode.GetNodeText();
        Ref<IStrings> attributes(new TStringsAdapter());
        iNode.GetAttributes(attributes.get());
        QStringList sorted;
        for (int i = 0; i < attributes->GetCount(); ++i)
            sorted << u"%1=\"%2\""_s.arg(attributes->GetName(i), attributes->GetValueFromIndex(i));
        sorted.sort();
        QString result = u"<"_s + iNode.GetNodeName();
        for (const QString& attribute : sorted)
            result += u' ' + attribute;
        result += u'>';
        Ref<ISXMLNodeList> children = iNode.GetChildNodes();
        for (int i = 0; i < children->GetCount(); ++i)
            result += Canonical(*children->GetItem(i));
        return result + u"</"_s + iNode.GetNodeName() + u'>';
    }
    QString CanonicalXML(const QString& iXML)
    {
        Ref<ISXMLDocument> document = Factory()->CreateXMLDocumentFromString(iXML);
        return Canonical(*document->GetDocumentElement());
    }
    static QJsonDocument JSON(const QString& iText) { return QJsonDocument::fromJson(iText.toUtf8()); }
    static QJsonDocument JSON(ISerializable& iObject) { return JSON(iObject.Save(0)->AsJSon(false, false)); }

    // Writes the object in both forms, compares each with the document written by hand, and
    // reads each back into a new object (iNew) that must equal the first.
    void ExpectFormsOf(ISerializable& iObject, const std::function<Ref<ISerializable>()>& iNew, const QString& iXML,
                       const QString& iJSON)
    {
        const QString xml = iObject.GetXML(false);
        EXPECT_EQ(CanonicalXML(xml).toStdString(), CanonicalXML(iXML).toStdString());
        EXPECT_EQ(JSON(iObject), JSON(iJSON)) << iObject.Save(0)->AsJSon(true, false).toStdString();

        Ref<ISerializable> fromXML = iNew();
        fromXML->LoadFromXML(Factory()->CreateXMLDocumentFromString(iXML)->GetDocumentElement().get());
        EXPECT_TRUE(fromXML->Equals(&iObject, 0)) << fromXML->GetXML(true).toStdString();
        Ref<ISerializable> fromJSON = iNew();
        fromJSON->Load(JSONToPersistentStorage(iJSON).get());
        EXPECT_TRUE(fromJSON->Equals(&iObject, 0)) << fromJSON->Save(0)->AsJSon(true, false).toStdString();
    }
    void ExpectForms(IDBTemplate& iTemplate, const QString& iXML, const QString& iJSON)
    {
        ExpectFormsOf(iTemplate, [this] { return Ref<ISerializable>(NewTemplate()); }, iXML, iJSON);
    }

    startuptest::TStartupInstance fRun;
};

}  // namespace templatetest
