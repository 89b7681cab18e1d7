// A hint to the system about large blocks that are about to be filled.
#pragma once

#include <cstddef>

namespace ipconv {

// Asks the system to back the block with large pages where it can, so that
// filling it costs one page fault per 2 MiB instead of one per 4 KiB. Only a
// hint: it changes no content and does nothing for small blocks or where
// the system has no such pages.
void advise_large_pages(void* block, std::size_t size);

}  // namespace ipconv
