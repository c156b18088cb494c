#pragma once
// Sets of byte values (region numbers, channel numbers) and their text form "1, 3-5, 9", and
// the 256-entry byte map of region mappings.
#include <QtCore/QString>

#include <array>
#include <bitset>
#include <cstdint>
#include <vector>

// A set of the integers 0..255.
using TSetOfByte = std::bitset<256>;

// The values in ascending order, runs of two or more written "first-last",
// entries joined by ", ": {1, 3, 4, 5, 9} gives "1, 3-5, 9"; the empty set the empty text.
QString ByteSetToText(const TSetOfByte& iSet);
// Reads the text form, limited to iAllowed. Parts are separated by ","; blank parts are
// skipped. A part is a number 0..255 or a range "a-b" with a < b ≤ 255, blanks allowed around
// numbers. Any other part (also "5-3" or "3-3") is invalid: it empties what was read so far,
// and reading goes on with the next part, so "1,x,7" gives {7}.
TSetOfByte ByteSetFromText(const QString& iText, const TSetOfByte& iAllowed);

// The lowest and highest element. Exception "Set is empty" for the empty set.
std::uint8_t ByteSetFirst(const TSetOfByte& iSet);
std::uint8_t ByteSetLast(const TSetOfByte& iSet);
// The lowest element not below iFrom, 0 when there is none. Exception "Set is empty" for the
// empty set.
std::uint8_t ByteSetNext(const TSetOfByte& iSet, std::uint8_t iFrom);
// The number of elements, 0..256.
int ByteSetCount(const TSetOfByte& iSet);

// How an encoder mixes regions into its stereo signal.
struct TEncoderStereoMixConfig {
    TSetOfByte Regions{1};  // region 0
};
using TEncoderStereoMixConfigArray = std::vector<TEncoderStereoMixConfig>;

// Entry i is the value i maps to.
using TByteMap = std::array<std::uint8_t, 256>;

// The empty text gives the identity. Otherwise every entry starts at 0; a whole number sets
// entry 0; any other text is split at commas (blanks around them allowed) and part k sets
// entry k (1..255) to its number (0 when it is none). Numbers are limited to 0..255.
void StrToByteMap(const QString& iText, TByteMap& oMap);
