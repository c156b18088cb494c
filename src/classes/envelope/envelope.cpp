/*
 * Keeps gain points in a list and computes the gain in dB at any time position. Changes lead to
 * IncUpdateState, which rebuilds two parallel sorted arrays from the points; the position and gain
 * readers use those arrays under a read scope and never sort. The interpolation is a static
 * function over plain arrays, so Merge can run it on snapshots with no lock held. Points work on
 * the envelope's lock, which NewPoint, DoBeforeInsert and SetMutex hand to them.
 */
#include "classes/envelope/envelope.h"

#include "classes/persist/field_table.h"
#include "classes/threads/message_types.h"
#include "classes/texts/value_text.h"

#include <algorithm>
#include <cmath>
#include <numeric>

// ---------------------------------------------------------------------------------------------
// TEnvelopePoint

void TEnvelopePoint::DeclareClass(TClassDecl& c)
{
    c.ID("EnvelopePoint")
        .Add<PersistentXMLNodeNameAttribute>(QStringLiteral("EnvelopePoint"))
        .Add<PersistencyUseClassNameAttribute>(false)
        .Add(PersistentFields<TEnvelopePoint>());
}

void TEnvelopePoint::DeclareFields(TFieldDecl<TEnvelopePoint>& f)
{
    // The bit given to Change is the one the matching setter passes to WriteField; keep the two
    // equal when adding a field.
    f.TimeValue(&TEnvelopePoint::fPosition, "Position", 0).XMLAttribute().Change(ctPosition);
    f.Float(&TEnvelopePoint::fValue, "Value", 0).XMLAttribute().Change(ctValue);
    f.String(&TEnvelopePoint::fTag, "Tag", "").XMLAttribute().Change(ctTag);
}

TEnvelopePoint::TEnvelopePoint(IInstanceData* iInstance) : TSerializableObject(iInstance) {}

TEnvelopePoint::~TEnvelopePoint() = default;

double TEnvelopePoint::GetPosition() { return ReadField(fPosition); }
void TEnvelopePoint::SetPosition(double iValue) { WriteField(fPosition, iValue, ctPosition); }
double TEnvelopePoint::GetValue() { return ReadField(fValue); }
void TEnvelopePoint::SetValue(double iValue) { WriteField(fValue, iValue, ctValue); }
QString TEnvelopePoint::GetTag() { return ReadField(fTag); }
void TEnvelopePoint::SetTag(const QString& iValue) { WriteField(fTag, iValue, ctTag); }

// ---------------------------------------------------------------------------------------------
// TEnvelope

struct TEnvelope::TSnapshot {
    struct TPoint {
        double Position;
        double Value;
        QString Tag;
    };
    std::vector<TPoint> Points;  // insertion order
    TTimeValueArray Positions;
    TEnvelopeValueArray Values;
    double Begin;
    double End;

    double ValueAt(double iPosition, double iDuration) const
    {
        return TEnvelope::ValueAtPosition(Positions, Values, Begin, End, iPosition, iDuration);
    }
};

void TEnvelope::DeclareClass(TClassDecl& c)
{
    c.ID("Envelope")
        .Add<PersistentXMLNodeNameAttribute>(QStringLiteral("VolumeEnvelope"))
        .Add<ListGUIDAttribute>(IID_IEnvelope)
        .Add<ItemGUIDAttribute>(IID_IEnvelopePoint)
        .ChangeMessage(MSG_ENVELOPE_CHANGE);
}

TEnvelope::TEnvelope(IInstanceData* iInstance, double iBegin, double iEnd)
    : TSerializableList(iInstance, false), fBegin(iBegin), fEnd(iEnd)
{
}

TEnvelope::~TEnvelope() = default;

Ref<TEnvelopePoint> TEnvelope::NewPoint()
{
    Ref<TEnvelopePoint> point = Create<TEnvelopePoint>(Instance());
    point->SetSharedLock(ObjectMutex());
    return point;
}

Ref<IEnvelopePoint> TEnvelope::AddPoint(double iPosition, double iValue, const QString& iTag)
{
    Ref<TEnvelopePoint> point = NewPoint();
    {
        // On the envelope's lock already: one level covers the point and the list.
        TUpdateScope update(*this);
        point->SetPosition(iPosition);
        point->SetValue(iValue);
        point->SetTag(iTag);
        Add(static_cast<IEnvelopePoint*>(point.get()));
    }
    return Ref<IEnvelopePoint>(point.get());
}

// iIndex counts in sorted order, unlike in GetItem: after adding points at 5 s and then 2 s,
// GetPosition(0) gives 2 while GetItem(0) is the point at 5 s.
double TEnvelope::GetPosition(int iIndex)
{
    TReadScope read(*this);
    if (iIndex < 0 || size_t(iIndex) >= fSortedPositions.size())
        throw ERangeError(QStringLiteral("Range check error"));
    return fSortedPositions[size_t(iIndex)];
}

double TEnvelope::GetValue(int iIndex)
{
    TReadScope read(*this);
    if (iIndex < 0 || size_t(iIndex) >= fSortedValues.size())
        throw ERangeError(QStringLiteral("Range check error"));
    return fSortedValues[size_t(iIndex)];
}

void TEnvelope::GetSortedPoints(TTimeValueArray& oPositions, TEnvelopeValueArray& oValues)
{
    TReadScope read(*this);
    oPositions = fSortedPositions;
    oValues = fSortedValues;
}

// Interpolates between the linear factors of the two neighbours: with 0 dB at 2 s and -20 dB at 4
// s, position 3 gives 1 + 1 * (0.1 - 1) / 2 = 0.55, about -5.2 dB and not -10. The positions must
// be ascending. iBegin stands at 0 and iEnd at iDuration, so an envelope without points is one
// ramp between them.
double TEnvelope::ValueAtPosition(const TTimeValueArray& iPositions, const TEnvelopeValueArray& iValues,
                                  double iBegin, double iEnd, double iPosition, double iDuration)
{
    double position = iPosition;
    if (position > iDuration)
        position = iDuration;
    // Before the start (or not a number) the item plays at its beginning: extrapolating there
    // would raise the gain above both neighbours.
    if (!(position >= 0))
        position = 0;

    double leftPosition = 0;
    double leftValue = iBegin;
    int leftIndex = -1;
    const int count = int(std::min(iPositions.size(), iValues.size()));
    for (int i = 0; i < count; ++i) {
        const double p = iPositions[size_t(i)];
        // Among points at one position the first wins on an exact hit, but the last becomes the
        // left neighbour just after it. 0 dB followed by -20 dB, both at 5 s, thus make a step: 0
        // at 5 s, and beyond it a ramp that starts from -20.
        if (p == position)
            return iValues[size_t(i)];
        if (p < position) {
            leftPosition = p;
            leftValue = iValues[size_t(i)];
            leftIndex = i;
        } else if (p > position) {
            break;
        }
    }
    double rightPosition = iDuration;
    double rightValue = iEnd;
    // leftIndex is still -1 when no point lies before the position, which makes point 0 the right
    // neighbour. A right point beyond iDuration counts too; its ramp is just cut off.
    if (leftIndex + 1 < count) {
        rightPosition = iPositions[size_t(leftIndex + 1)];
        rightValue = iValues[size_t(leftIndex + 1)];
    }

    const float l0 = DBToLinear(float(leftValue));
    const float l1 = DBToLinear(float(rightValue));
    // Zero for a zero duration without points, which then gives iEnd. If the right point's
    // position is not a number, neither is the span: the negated test below catches that, its
    // comparison is false and the left gain holds.
    const double span = rightPosition - leftPosition;
    // The whole span, however short: a fixed divisor would jump at the right-hand point.
    if (!(span > 0))
        return position >= rightPosition ? rightValue : leftValue;
    const double factor = double(l0) + (position - leftPosition) * (double(l1) - double(l0)) / span;
    return double(LinearToDB(float(factor)));
}

double TEnvelope::GetValueAtPosition(double iPosition, double iDuration)
{
    TReadScope read(*this);
    return ValueAtPosition(fSortedPositions, fSortedValues, fBegin, fEnd, iPosition, iDuration);
}

// The returned pointer holds no reference, so it is good only while the list keeps the item. Null
// for an item of another class; callers test for it.
TEnvelopePoint* TEnvelope::InternalGetItem(int iIndex)
{
    return dynamic_cast<TEnvelopePoint*>(GetListItem(iIndex).get());
}

Ref<IEnvelopePoint> TEnvelope::GetItem(int iIndex)
{
    TReadScope read(*this);
    return QueryRef<IEnvelopePoint>(GetListItem(iIndex));
}

void TEnvelope::RemoveByTag(const QString& iTag)
{
    TUpdateScope update(*this);
    // Backwards, because deleting index i shifts only the points behind it, which have been
    // checked already.
    for (int i = GetCount() - 1; i >= 0; --i) {
        TEnvelopePoint* point = InternalGetItem(i);
        if (point && point->GetTag() == iTag)
            Delete(i);
    }
}

TEnvelope::TSnapshot TEnvelope::TakeSnapshot()
{
    TReadScope read(*this);
    TSnapshot result;
    result.Begin = fBegin;
    result.End = fEnd;
    result.Positions = fSortedPositions;
    result.Values = fSortedValues;
    const int count = GetCount();
    result.Points.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        if (TEnvelopePoint* point = InternalGetItem(i))
            result.Points.push_back({point->GetPosition(), point->GetValue(), point->GetTag()});
    return result;
}

// Adding in dB multiplies the linear factors: a point at -6 dB where the other envelope stands at
// -3 dB becomes -9 dB. Nothing is combined by position, so a position present in both envelopes
// yields two points, and merging an envelope with itself puts every point in twice.
Ref<IEnvelope> TEnvelope::Merge(IEnvelope* iValue, double iDuration)
{
    auto* other = dynamic_cast<TEnvelope*>(iValue);
    if (!other)
        throw Exception(QStringLiteral("No envelope to merge with"));
    // Each envelope is read under its own lock alone, one after the other: holding both would
    // deadlock two threads merging the same pair in opposite order.
    const TSnapshot mine = TakeSnapshot();
    const TSnapshot theirs = other == this ? mine : other->TakeSnapshot();

    Ref<TEnvelope> result = Create<TEnvelope>(Instance(), fBegin, fEnd);
    {
        TUpdateScope update(*result);
        for (const auto& p : mine.Points)
            result->AddPoint(p.Position, p.Value + theirs.ValueAt(p.Position, iDuration), p.Tag);
        for (const auto& q : theirs.Points)
            result->AddPoint(q.Position, q.Value + mine.ValueAt(q.Position, iDuration), q.Tag);
    }
    return Ref<IEnvelope>(result.get());
}

Ref<IBaseList> TEnvelope::CreateEmpty()
{
    // Begin and end must go in through the constructor: they are const, so no later assignment
    // could supply them.
    return Ref<IBaseList>(Create<TEnvelope>(Instance(), fBegin, fEnd).get());
}

// Sorts indexes rather than values, which keeps each position paired with its gain: points added
// at 5, 1 and 3 s give the order 1, 2, 0 and the positions 1, 3, 5. It takes no read scope itself,
// and InternalGetItem needs the lock held.
void TEnvelope::IncUpdateState()
{
    TSerializableList::IncUpdateState();
    const int count = GetCount();
    std::vector<int> order(static_cast<size_t>(count));
    std::vector<double> positions(static_cast<size_t>(count));
    std::vector<double> values(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        order[size_t(i)] = i;
        if (TEnvelopePoint* point = InternalGetItem(i)) {
            positions[size_t(i)] = point->GetPosition();
            values[size_t(i)] = point->GetValue();
        }
    }
    // Stable: among equal positions the earlier point comes first. A position that is not a
    // number sorts last instead of breaking the ordering.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const double pa = positions[size_t(a)];
        const double pb = positions[size_t(b)];
        // True only for a number against a non-number; two non-numbers tie. With a bare < a
        // non-number would tie with every position, which violates the strict weak ordering
        // std::stable_sort requires.
        if (std::isnan(pa) || std::isnan(pb))
            return !std::isnan(pa) && std::isnan(pb);
        return pa < pb;
    });
    fSortedPositions.resize(size_t(count));
    fSortedValues.resize(size_t(count));
    for (int i = 0; i < count; ++i) {
        fSortedPositions[size_t(i)] = positions[size_t(order[size_t(i)])];
        fSortedValues[size_t(i)] = values[size_t(order[size_t(i)])];
    }
}

void TEnvelope::QueueItemChange(TObjectID iObjectID, std::uint32_t iDetails)
{
    TSerializableList::QueueItemChange(iObjectID, iDetails);
    // Sorted again and reported when this message's handling ends, not at the batch's end.
    fChanged |= fDefaultChangedDetails;
}

Ref<ISerializable> TEnvelope::CreateItemByClassName(const QList<Ref<IFactoryClass>>&, const QString&)
{
    return Ref<ISerializable>(NewPoint().get());
}

void TEnvelope::DoBeforeInsert(IInterface* iItem, IInterface* iMetadata, int iIndex)
{
    TSerializableList::DoBeforeInsert(iItem, iMetadata, iIndex);
    if (auto* point = dynamic_cast<TEnvelopePoint*>(iItem))
        point->SetSharedLock(ObjectMutex());
}

void TEnvelope::SetMutex(Ref<IMutex> iValue)
{
    // The base class goes first so that ObjectMutex then returns the new lock. The points are
    // collected inside the read section and switched over after it ends.
    TSerializableList::SetMutex(std::move(iValue));
    const Ref<IMutex> mutex = ObjectMutex();
    BeginRead();
    const auto points = OwnSnapshot();
    EndRead();
    for (const Ref<IInterface>& item : points.Items)
        if (auto* point = dynamic_cast<TEnvelopePoint*>(item.get()))
            point->SetSharedLock(mutex);
}

void TEnvelope::AssignItems(IBaseList* iSource, bool)
{
    // The caller's flag is ignored: passed on as false, it could put one point into two envelopes,
    // and DoBeforeInsert would give it the second one's lock.
    TSerializableList::AssignItems(iSource, true);
}
