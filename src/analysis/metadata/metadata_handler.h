#pragma once
// The metadata handler of a file item: reads what the places a file's description can be kept
// hold (the QMD side file, the custom tag, the native tags, the side files of other systems,
// embedded pictures) and writes the side file and the custom tag.
//
// The file is prepared at most once per handler: a decode-only channel gives the exact length
// and the stream's kind, and the native tags are read once, every size bounded by the file's
// real size. Preparing never raises; a file that cannot be opened leaves the handler in its
// error state, and every reader that needs the file then does nothing.
#include "analysis/metadata/audio_library.h"
#include "analysis/metadata/metadata_intf.h"
#include "analysis/tags/native_tags.h"
#include "classes/model/update_object.h"

#include <QtCore/QByteArray>
#include <QtCore/QStringList>

#include <memory>

class IFactory;
class ISXMLNode;

enum class TBassMetadataHandlerState { hsUninitialized, hsOK, hsError };

class TBassMetadataHandler : public TUpdateObject, public virtual IMetadataHandler {
    SENDALON_CLASS(TBassMetadataHandler, TUpdateObject)
public:
    static constexpr std::uint32_t kQMDFilter = 144;  // no file names, no database link
    static const QString kCustomTagDescription;  // "Sendalon"

    explicit TBassMetadataHandler(IInstanceData* iInstance);

    void SetItem(IPlaylistItem* iItem) override;
    void ReadQMDEx(TMetadataParts& ioWantedParts, SendalonTypes::TCuePositionTypes& ioWantedCueMarkers) override;
    void ReadDurationEx(TMetadataParts& ioWantedParts, SendalonTypes::TCuePositionTypes& ioWantedCueMarkers) override;
    void ReadCustomTagEx(TMetadataParts& ioWantedParts, SendalonTypes::TCuePositionTypes& ioWantedCueMarkers) override;
    void ReadNativeTagsEx(TMetadataParts& ioWantedParts, SendalonTypes::TCuePositionTypes& ioWantedCueMarkers) override;
    bool ReadAlbumArt(QString& oMimeType, QByteArray& oData) override;
    void ReadQMD() override;
    void ReadDuration() override;
    void ReadCustomTag() override;
    void ReadNativeTags() override;
    bool GetTagData(const QString& iTag, QString& oValue) override;
    void WriteQMD() override;
    void WriteCustomTag() override;
    QStringList GetWarnings() override;

    // Prepares the file when it has not been; false when it cannot be read.
    bool PrepareFile();
    TBassMetadataHandlerState GetState() const { return fState; }
    TAudioStreamKind GetStreamKind() const { return fKind; }
    double GetHandlerDuration() const { return fDuration; }
    // The native tags found while preparing.
    const TNativeTagData& GetNativeTagData() const { return fNativeTags; }
    // Something damaged or hostile that was skipped: kept for GetWarnings and logged.
    void Warning(const QString& iText);

    // The shared attribute operations of the tag readers.
    QString PrepareText(const QString& iText) const;
    void SetItemAttribute(const QString& iName, const QString& iValue);
    void SetItemAttributeList(const QString& iName, const QStringList& iList);
    void AddItemAttributeNumber(const QString& iName, int iNumber);
    // A field of an outside metadata source, mapped as part "metadata" of the configuration says.
    void ApplyMappedField(const QString& iSourceKey, const QString& iField, const QString& iValue,
                          const QString& iDefaultTarget);

protected:
    ~TBassMetadataHandler() override;

private:
    class TTarget;
    friend class TTarget;

    void DoPrepareFile();
    // Loads iElement into the item and gives the item its file name back whatever happens.
    void LoadItemXML(ISXMLNode* iElement, const QString& iFilename);
    QString GetFilename() const;
    void RestoreFilename(const QString& iFilename);
    IFactory* Factory() const;

    TBassMetadataHandlerState fState = TBassMetadataHandlerState::hsUninitialized;
    Ref<IPlaylistItem> fItem;
    IFilePlaylistItem* fFile = nullptr;
    Ref<IFileData> fFileData;
    std::unique_ptr<TDecodeChannel> fChannel;
    TFileImportOptions fFileImportOptions;
    TAudioStreamKind fKind = TAudioStreamKind::Unknown;
    double fDuration = 0;
    TNativeTagData fNativeTags;
    QStringList fWarnings;
};
