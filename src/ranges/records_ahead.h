// A database read a few records ahead of the code that uses its records,
// so that the memory that code will wait for (table entries for the
// records' texts, say) can be fetched while it works on earlier records.
// Only for databases that keep the texts they hand out at their addresses
// while they live, as the range list and the layer map's view do.
#pragma once

#include <array>
#include <cstdint>

#include "ranges/ip_database.h"

namespace ipconv {

class RecordsAhead {
 public:
  static constexpr std::uint32_t kAhead = 8;  // a power of two

  explicit RecordsAhead(IpDatabase* db) : db_(db) {}

  // The next record in order, valid until the next call; null past the
  // last. `on_read` sees each record when it is read, kAhead records before
  // it is handed out; `on_halfway` sees it again kAhead / 2 records before.
  template <typename OnRead, typename OnHalfway>
  const IpRecord* next(OnRead on_read, OnHalfway on_halfway) {
    while (!at_end_ && read_ < taken_ + kAhead) {
      IpRecord& record = ring_[read_ % kAhead];  // the place of a record handed out before
      if (!ip_database_get(db_, &record, read_)) {
        at_end_ = true;
        break;
      }
      on_read(record);
      ++read_;
    }
    if (taken_ == read_) return nullptr;
    if (read_ - taken_ > kAhead / 2) on_halfway(ring_[(taken_ + kAhead / 2) % kAhead]);
    return &ring_[taken_++ % kAhead];
  }

 private:
  IpDatabase* db_;
  std::array<IpRecord, kAhead> ring_{};
  std::uint32_t read_ = 0;   // records read
  std::uint32_t taken_ = 0;  // records handed out
  bool at_end_ = false;
};

}  // namespace ipconv
