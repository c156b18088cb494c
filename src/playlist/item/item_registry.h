#pragma once
// The item classes the factory knows by class ID.
class IFactory;

// Registers the item classes that exist with iFactory, each with priority 0: as items
// (IPlaylistItem), and the kinds an operator may add by hand also as addable items (playout
// and database windows).
void RegisterItemClasses(IFactory* iFactory);
