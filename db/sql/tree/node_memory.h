// Where the nodes of statement trees live. A parse makes about one node per three characters
// of SQL, and a tree is freed all at once; general-purpose malloc serves that pattern slowly
// (about a third of parse time went to it). So each thread keeps the blocks of the nodes it
// frees in free lists by size (16-byte classes up to 256 bytes) and gives them to the next
// nodes it allocates, holding at most kMaxCachedBytes; beyond that, and for larger nodes,
// blocks come from and go back to the global operator new and delete.
//
// Under AddressSanitizer no block is cached, so a node used after it was freed is still
// reported.
//
// Invariants:
//  1. A cached block of class c has c x 16 bytes and came from the global operator new.
//  2. A thread's cached blocks never exceed kMaxCachedBytes in all.
//  3. A thread's cache is emptied when the thread ends; what is freed on the thread after
//     that goes straight back to the global operator delete.
//
// Thread safety: each thread has its own cache; a node may be freed on another thread than
// the one that allocated it, and its block then joins that thread's cache.
#pragma once

#include <cstddef>

namespace db::sql::node_memory {

inline constexpr std::size_t kMaxCachedBytes = std::size_t{2} << 20;

void* Allocate(std::size_t size);
void Free(void* block, std::size_t size) noexcept;

}  // namespace db::sql::node_memory
