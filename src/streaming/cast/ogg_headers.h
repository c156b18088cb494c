#pragma once
// Follows the Ogg pages a connection sends, to tell when a logical stream's header pages have all
// gone out. A server that takes a title update for an Ogg mount rebuilds the stream's comment
// header; between the first page of a stream and its last header page that rebuild leaves the
// mount broken, and no listener gets a byte until the source reconnects. Titles wait for this.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

class TOggHeaderWatch {
public:
    // Called with the bytes as they go out, cut anywhere.
    void Feed(const char* iData, std::size_t iSize)
    {
        while (iSize > 0 && !fLost) {
            if (fSkip > 0) {
                const std::size_t skip = std::min<std::size_t>(fSkip, iSize);
                fSkip -= skip;
                iData += skip;
                iSize -= skip;
                continue;
            }
            const std::size_t want = fFill < kFixed ? kFixed : kFixed + std::uint8_t(fHead[kFixed - 1]);
            const std::size_t take = std::min(want - fFill, iSize);
            std::memcpy(fHead + fFill, iData, take);
            fFill += take;
            iData += take;
            iSize -= take;
            if (fFill == kFixed && std::memcmp(fHead, "OggS", 4) != 0) {
                // Not Ogg after all: nothing to wait for.
                fLost = true;
                fHeadersSent = true;
                return;
            }
            if (fFill < kFixed || fFill < kFixed + std::uint8_t(fHead[kFixed - 1]))
                continue;
            PageHeader();
        }
    }
    // True once the header pages of the current stream are out (or the bytes are no Ogg).
    bool HeadersSent() const { return fHeadersSent.load(); }

private:
    static constexpr std::size_t kFixed = 27;

    void PageHeader()
    {
        const bool begins = (std::uint8_t(fHead[5]) & 0x02) != 0;
        std::int64_t granule = 0;
        for (int k = 7; k >= 0; --k)
            granule = (granule << 8) | std::uint8_t(fHead[6 + k]);
        // Header pages carry no audio and so a granule position of 0; a new stream (chained
        // after a title change) starts over with its own headers. A page on which no packet ends
        // (-1) tells nothing: a long setup header may span pages so.
        if (begins)
            fHeadersSent = false;
        else if (granule != 0 && granule != -1)
            fHeadersSent = true;
        std::size_t body = 0;
        for (std::size_t k = 0; k < std::uint8_t(fHead[kFixed - 1]); ++k)
            body += std::uint8_t(fHead[kFixed + k]);
        fSkip = body;
        fFill = 0;
    }

    char fHead[kFixed + 255] = {};
    std::size_t fFill = 0;
    std::size_t fSkip = 0;
    bool fLost = false;
    std::atomic<bool> fHeadersSent{false};
};
