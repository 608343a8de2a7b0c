// Unicorn 2.0's store path takes QEMU's page-collection lock on every guest write to RAM: it
// never marks a page dirty, so each write checks the page for translated code, and the lock
// allocates a tree of the pages, locks nothing (Unicorn's page locks do nothing) and frees it
// again. Under ASan those allocations were a third of a DOS run's time. Defined here, these two
// take the place of Unicorn's own (the shared library calls them through its PLT): the writes
// still invalidate whatever code they change, without the tree. Later Unicorn versions dropped
// the lock; CMakeLists.txt compiles this only for the versions that take it.
#include <stdint.h>

struct uc_struct;
struct page_collection;

// The collection is only ever handed back to the unlock below.
extern "C" page_collection* page_collection_lock_x86_64(uc_struct*, uint64_t, uint64_t) { return nullptr; }
extern "C" void page_collection_unlock_x86_64(page_collection*) {}
