#pragma once
// What an item fills in by itself is not what it was given. A file's duration, learned when its
// audio is opened, is stored with the item like any other; but a list whose durations were only
// filled in is still the list that was loaded or saved, whenever and in whatever order they
// arrive. The comparisons that decide whether anyone changed a list (its modified flag) therefore
// look at each item as it was given: they save with pidFilledIn, and so does the check that a
// prebuffered source is still its item's (building the source fills the duration in). Those that
// ask whether stored content is the same (the recovery copy, the merge) keep the stored form.
#include <cstdint>

class IPlaylistItem;

// Save filter bit: a field the item only filled in by itself is written as it stood before it
// was filled in. Honoured by the JSON form, which hashes and comparisons use, on every level:
// containers hand it on to the items inside them. Files are never written with it.
inline constexpr std::uint32_t pidFilledIn = 0x8000000;

// Sets a duration learned from the item's audio. It counts as filled in for as long as the item
// keeps it: another duration set by anyone (an operator's edit, a load, an assignment) is the
// item's own again. For an item of another make it is an ordinary SetDuration.
void FillInItemDuration(IPlaylistItem* iItem, double iSeconds);
