#pragma once
// Volume envelopes: points (position in seconds, gain in dB, owner tag) kept in insertion order,
// with the positions and values sorted once per change so that audio and GUI readers only walk
// them. The gain between two points is interpolated on the linear gain factor, not on dB, so a
// fade from silence to full level passes -6 dB half way.
//
// Points share the envelope's lock. A change of a point reaches the envelope through its queue;
// the envelope then sorts again and reports a change of its own.
#include "classes/lists/serializable_list.h"

#include <QtCore/QString>
#include <QtCore/QUuid>

#include <cstdint>
#include <vector>

using TTimeValueArray = std::vector<double>;
using TEnvelopeValueArray = std::vector<double>;

inline constexpr QUuid IID_IEnvelope{0x3D8E21A4, 0x7C55, 0x4F0B, 0x8A, 0x61, 0x52, 0xB7, 0x0E, 0x94, 0xC3, 0x1D};
inline constexpr QUuid IID_IEnvelopePoint{0x9A40F7C2, 0x1E3B, 0x46D8, 0xB5, 0x2C, 0x6F, 0x81, 0xD0, 0x37, 0xA9, 0x44};

class IEnvelopePoint : public virtual ISerializable {
public:
    using ISerializable::GetValue;
    using ISerializable::SetValue;
    virtual double GetPosition() = 0;
    virtual void SetPosition(double iValue) = 0;
    virtual double GetValue() = 0;
    virtual void SetValue(double iValue) = 0;
    virtual QString GetTag() = 0;
    virtual void SetTag(const QString& iValue) = 0;
};

class IEnvelope : public virtual ISerializableList {
public:
    using ISerializable::GetValue;
    // A new point on the envelope's lock, appended.
    virtual Ref<IEnvelopePoint> AddPoint(double iPosition, double iValue, const QString& iTag) = 0;
    // The iIndex-th sorted position / value; ERangeError outside them.
    virtual double GetPosition(int iIndex) = 0;
    virtual double GetValue(int iIndex) = 0;
    // Copies of both sorted arrays, taken together.
    virtual void GetSortedPoints(TTimeValueArray& oPositions, TEnvelopeValueArray& oValues) = 0;
    // The gain in dB at iPosition of an item iDuration seconds long.
    virtual double GetValueAtPosition(double iPosition, double iDuration) = 0;
    // The iIndex-th point in insertion order; EArgumentOutOfRangeException outside the list.
    virtual Ref<IEnvelopePoint> GetItem(int iIndex) = 0;
    // Deletes every point whose tag equals iTag exactly.
    virtual void RemoveByTag(const QString& iTag) = 0;
    // A new envelope with this envelope's begin and end holding the points of both, each raised
    // by the other envelope's gain at its position. Fails for a null iValue.
    virtual Ref<IEnvelope> Merge(IEnvelope* iValue, double iDuration) = 0;
};

class TEnvelopePoint : public TSerializableObject, public virtual IEnvelopePoint {
    SENDALON_CLASS(TEnvelopePoint, TSerializableObject)
public:
    static constexpr std::uint32_t ctPosition = 0x10;
    static constexpr std::uint32_t ctValue = 0x20;
    static constexpr std::uint32_t ctTag = 0x40;

    // XML node "EnvelopePoint", written without a class name.
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TEnvelopePoint>& f);

    explicit TEnvelopePoint(IInstanceData* iInstance);

    using TSerializableObject::GetValue;
    using TSerializableObject::SetValue;
    double GetPosition() override;
    void SetPosition(double iValue) override;
    double GetValue() override;
    void SetValue(double iValue) override;
    QString GetTag() override;
    void SetTag(const QString& iValue) override;

protected:
    ~TEnvelopePoint() override;

private:
    double fPosition = 0;
    double fValue = 0;
    QString fTag;
};

class TEnvelope : public TSerializableList, public virtual IEnvelope {
    SENDALON_CLASS(TEnvelope, TSerializableList)
public:
    // XML node "VolumeEnvelope", change message MSG_ENVELOPE_CHANGE.
    static void DeclareClass(TClassDecl& c);

    // iBegin: the gain before the first point; iEnd: the gain after the last one.
    explicit TEnvelope(IInstanceData* iInstance, double iBegin = 0, double iEnd = 0);

    using TSerializableObject::GetValue;
    Ref<IEnvelopePoint> AddPoint(double iPosition, double iValue, const QString& iTag) override;
    double GetPosition(int iIndex) override;
    double GetValue(int iIndex) override;
    void GetSortedPoints(TTimeValueArray& oPositions, TEnvelopeValueArray& oValues) override;
    double GetValueAtPosition(double iPosition, double iDuration) override;
    Ref<IEnvelopePoint> GetItem(int iIndex) override;
    void RemoveByTag(const QString& iTag) override;
    Ref<IEnvelope> Merge(IEnvelope* iValue, double iDuration) override;

    // An empty envelope with the same begin and end.
    Ref<IBaseList> CreateEmpty() override;

    double Begin() const noexcept { return fBegin; }
    double End() const noexcept { return fEnd; }

    // The interpolation itself, on sorted arrays; no lock, no allocation.
    static double ValueAtPosition(const TTimeValueArray& iPositions, const TEnvelopeValueArray& iValues,
                                  double iBegin, double iEnd, double iPosition, double iDuration);

protected:
    ~TEnvelope() override;

    // The point without locking; the caller holds the lock.
    TEnvelopePoint* InternalGetItem(int iIndex);

    void IncUpdateState() override;
    void QueueItemChange(TObjectID iObjectID, std::uint32_t iDetails) override;
    Ref<ISerializable> CreateItemByClassName(const QList<Ref<IFactoryClass>>& iClasses,
                                             const QString& iClassName) override;
    // Every point takes the envelope's lock, however it came in (added, loaded, copied), and
    // follows the envelope when the envelope changes its lock.
    void DoBeforeInsert(IInterface* iItem, IInterface* iMetadata, int iIndex) override;
    void SetMutex(Ref<IMutex> iValue) override;
    // Points are values: an assigned envelope gets copies, never points shared with another
    // envelope (a point can be on one lock only, and editing one envelope must not change another).
    void AssignItems(IBaseList* iSource, bool iCopy) override;

private:
    struct TSnapshot;
    TSnapshot TakeSnapshot();
    Ref<TEnvelopePoint> NewPoint();

    const double fBegin;  // set once, never persistent
    const double fEnd;
    TTimeValueArray fSortedPositions;
    TEnvelopeValueArray fSortedValues;
};
