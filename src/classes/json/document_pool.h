#pragma once
// Memory for document-tree nodes built by code (a parsed document's come from its arena,
// TDocumentArena in document_nodes.h).
//
// A built document can be hundreds of thousands of small nodes that are made together and freed
// together. The general heap handles that pattern badly (freeing them and then asking for one
// large block makes it sort every freed piece), so nodes come from blocks of fixed sizes, kept
// per thread without a lock and traded with a shared reserve in batches. The memory stays with
// the pool for reuse and is not given back to the system: the pool is as large as the most
// nodes ever alive at once.
#include <cstddef>

// Any thread. Blocks up to MAX_POOLED_SIZE come from the pool, larger ones from the heap.
void* AllocateNodeMemory(std::size_t iSize);
// iSize must be the size given when the block was allocated. Any thread, also one other than
// the one that allocated it.
void FreeNodeMemory(void* iBlock, std::size_t iSize) noexcept;

inline constexpr std::size_t MAX_POOLED_SIZE = 1024;
