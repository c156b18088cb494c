#pragma once
// What a scan of a file found out about its timeline, so that its length is exact and a seek
// lands on the exact frame without trusting a container's estimate. Built once per file and
// kept in a small in-process cache keyed by path, size and modification time.
#include <QtCore/QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace sendalon::audio {

// How positions of a file are known.
enum class TimelineKind : std::uint8_t {
    // The container stamps packets with exact times (FLAC, WAV, AIFF, MP4: every packet;
    // Ogg: the first packet of each page): decoded frames are placed by their timestamps, in
    // Ogg back to back from a page's exact time.
    ContainerTimestamps,
    // A raw elementary stream (MP3, MP2, ADTS AAC) whose timestamps after a seek are guesses:
    // we number the frames ourselves from the scan and seek by byte position.
    PacketLabels,
    // Nothing trustworthy but the decoder's own output: the length is counted by decoding
    // once, and a seek decodes from the start.
    DecodeCount,
};

// A packet where decoding may start after a seek: its byte position and the raw frame (the
// decoder's output before start trimming) at which its audio begins.
struct FrameIndexPoint {
    std::int64_t bytePosition = 0;
    std::int64_t rawFrame = 0;
};

struct FrameIndex {
    TimelineKind kind = TimelineKind::DecodeCount;
    // ContainerTimestamps and PacketLabels: the raw frame just after the last one that plays
    // (encoder padding removed). DecodeCount: the number of frames the decoder delivers.
    std::int64_t rawEnd = -1;
    // Seek points in ascending order of rawFrame; the first is the first packet. Always there
    // for PacketLabels; for ContainerTimestamps only where FFmpeg's own seeking would read far.
    std::vector<FrameIndexPoint> points;

    // The last point at or before iRawFrame; nullptr when there is none.
    const FrameIndexPoint* pointAtOrBefore(std::int64_t iRawFrame) const;
};

// Collects seek points while packets are scanned in order, keeping one at least every
// iSpacingFrames so that the index stays small for long files.
class FrameIndexBuilder {
public:
    explicit FrameIndexBuilder(std::int64_t iSpacingFrames) : fSpacing(iSpacingFrames) {}
    void addPacket(std::int64_t iBytePosition, std::int64_t iRawFrame);
    std::vector<FrameIndexPoint> take() { return std::move(fPoints); }

private:
    std::int64_t fSpacing;
    std::vector<FrameIndexPoint> fPoints;
};

// Identifies one version of a file.
struct FrameIndexKey {
    QString path;  // absolute, canonical
    std::int64_t size = 0;
    std::int64_t modifiedMs = 0;
    bool operator==(const FrameIndexKey&) const = default;
};

// Reads path, size and modification time of a file; false when it cannot be read.
bool MakeFrameIndexKey(const QString& iFileName, FrameIndexKey& oKey);

// The process-wide cache. Any thread.
class FrameIndexCache {
public:
    static FrameIndexCache& Instance();

    std::shared_ptr<const FrameIndex> find(const FrameIndexKey& iKey);
    void store(const FrameIndexKey& iKey, std::shared_ptr<const FrameIndex> iIndex);
    void clear();
    std::size_t size() const;

    // Files kept at most; the least recently used one goes first.
    static constexpr std::size_t kCapacity = 512;

private:
    FrameIndexCache() = default;
};

}  // namespace sendalon::audio
