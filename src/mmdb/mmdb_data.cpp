// The data section of the MaxMind DB format; the encoding is in the header.
#include "mmdb/mmdb_data.h"

#include "base/bytes.h"

namespace ipconv {
namespace {

bool fail(std::string* error, const std::string& why, std::uint32_t offset) {
  *error = why + " at data offset " + std::to_string(offset);
  return false;
}

// The field at `offset` as it stands, a pointer not followed: for a pointer
// `payload` is its target.
bool raw_field(const MmdbSection& s, std::uint32_t offset, MmdbField* field, std::string* error) {
  ByteReader in(s.data, s.size, offset);
  if (!in.has(1)) return fail(error, "a field outside its section", offset);
  const std::uint8_t control = in.u8();
  auto type = static_cast<std::uint8_t>(control >> 5);
  if (type == kMmdbPointer) {
    const std::uint32_t size = (control >> 3) & 3;
    const std::uint32_t bytes = size + 1;
    if (!in.has(bytes)) return fail(error, "a pointer cut off", offset);
    const auto value = static_cast<std::uint32_t>(in.be(bytes));
    const std::uint32_t high = control & 7;
    std::uint32_t target;
    switch (size) {
      case 0:
        target = (high << 8) | value;
        break;
      case 1:
        target = ((high << 16) | value) + 2048;
        break;
      case 2:
        target = ((high << 24) | value) + 526336;
        break;
      default:
        target = value;
        break;
    }
    *field = {kMmdbPointer, 0, target, static_cast<std::uint32_t>(in.at)};
    return true;
  }
  if (type == 0) {
    if (!in.has(1)) return fail(error, "an extended type cut off", offset);
    const std::uint32_t extended = 7u + in.u8();
    if (extended < kMmdbInt32 || extended > kMmdbFloat) {
      return fail(error, "an unknown type", offset);
    }
    type = static_cast<std::uint8_t>(extended);
  }
  std::uint32_t size = control & 31;
  if (size >= 29) {
    const std::uint32_t bytes = size - 28;
    if (!in.has(bytes)) return fail(error, "a size cut off", offset);
    const std::uint32_t base = size == 29 ? 29 : size == 30 ? 285 : 65821;
    size = base + static_cast<std::uint32_t>(in.be(bytes));
  }
  const auto at = static_cast<std::uint32_t>(in.at);
  *field = {static_cast<MmdbType>(type), size, at, at};
  switch (field->type) {
    case kMmdbMap:
    case kMmdbArray:
    case kMmdbBoolean:
      break;  // no payload of their own size
    case kMmdbContainer:
    case kMmdbEndMarker:
      return fail(error, "a type that data may not hold", offset);
    default:
      if (!in.has(size)) return fail(error, "a value cut off", offset);
      field->after = at + size;
  }
  const auto fixed = [&](std::uint32_t largest, bool exact) {
    return exact ? size == largest : size <= largest;
  };
  bool sound = true;
  switch (field->type) {
    case kMmdbDouble:
      sound = fixed(8, true);
      break;
    case kMmdbFloat:
      sound = fixed(4, true);
      break;
    case kMmdbUint16:
      sound = fixed(2, false);
      break;
    case kMmdbUint32:
    case kMmdbInt32:
      sound = fixed(4, false);
      break;
    case kMmdbUint64:
      sound = fixed(8, false);
      break;
    case kMmdbUint128:
      sound = fixed(16, false);
      break;
    case kMmdbBoolean:
      sound = size <= 1;
      break;
    default:
      break;
  }
  if (!sound) return fail(error, "a number of the wrong size", offset);
  return true;
}

}  // namespace

bool mmdb_field(const MmdbSection& s, std::uint32_t offset, MmdbField* field, std::string* error) {
  if (!raw_field(s, offset, field, error)) return false;
  if (field->type != kMmdbPointer) return true;
  const std::uint32_t after = field->after;
  const std::uint32_t target = field->payload;
  if (!raw_field(s, target, field, error)) return false;
  if (field->type == kMmdbPointer) return fail(error, "a pointer to a pointer", offset);
  // A map or an array behind a pointer ends where its elements end, which
  // only a skip finds; the caller goes on from behind the pointer.
  field->after = after;
  return true;
}

bool mmdb_resolve(const MmdbSection& s, std::uint32_t offset, std::uint32_t* value_offset,
                  std::string* error) {
  MmdbField field;
  if (!raw_field(s, offset, &field, error)) return false;
  *value_offset = field.type == kMmdbPointer ? field.payload : offset;
  return true;
}

bool mmdb_skip(const MmdbSection& s, std::uint32_t offset, std::uint32_t* after,
               std::string* error) {
  // Elements still to skip, per level of nesting.
  std::vector<std::uint64_t> pending;
  std::uint32_t at = offset;
  std::uint64_t left = 1;
  for (;;) {
    while (left == 0) {
      if (pending.empty()) {
        *after = at;
        return true;
      }
      left = pending.back();
      pending.pop_back();
    }
    MmdbField field;
    if (!raw_field(s, at, &field, error)) return false;
    --left;
    at = field.after;
    if (field.type == kMmdbMap || field.type == kMmdbArray) {
      if (pending.size() == kMmdbMaxDepth) return fail(error, "nesting too deep", at);
      pending.push_back(left);
      left = std::uint64_t{field.size} * (field.type == kMmdbMap ? 2 : 1);
    }
  }
}

bool mmdb_unsigned(const MmdbSection& s, const MmdbField& field, std::uint64_t* value,
                   std::string* error) {
  if (field.type != kMmdbUint16 && field.type != kMmdbUint32 && field.type != kMmdbUint64) {
    *error = "a value that should be an unsigned number";
    return false;
  }
  *value = 0;
  for (std::uint32_t i = 0; i < field.size; ++i) *value = (*value << 8) | s.data[field.payload + i];
  return true;
}

std::string_view mmdb_string(const MmdbSection& s, const MmdbField& field) {
  return {reinterpret_cast<const char*>(s.data + field.payload), field.size};
}

bool mmdb_map_find(const MmdbSection& s, const MmdbField& map, std::string_view key,
                   MmdbField* value, bool* found, std::string* error) {
  *found = false;
  std::uint32_t at = map.payload;
  for (std::uint32_t i = 0; i < map.size; ++i) {
    MmdbField name;
    if (!mmdb_field(s, at, &name, error)) return false;
    if (name.type != kMmdbString) return fail(error, "a map key that is not a string", at);
    at = name.after;
    if (mmdb_string(s, name) == key) {
      *found = true;
      return mmdb_field(s, at, value, error);
    }
    if (!mmdb_skip(s, at, &at, error)) return false;
  }
  return true;
}

bool mmdb_check_value(const MmdbSection& s, std::uint32_t offset, MmdbChecker* checker,
                      std::string* error) {
  // Depth-first over the value and the values its pointers lead to; a value
  // met again while it is still being checked contains itself. A frame is a
  // run of fields in place: a whole value (reached first or through a
  // pointer), or the fields of a map or an array inside one.
  struct Frame {
    std::uint32_t start;  // the value the fields belong to
    std::uint32_t at;     // where the next field is
    std::uint64_t left;   // fields still to check
    int depth;
    bool in_place;  // the fields of a container: the frame below goes on behind them
    bool keys;      // a map's fields: every other one, from the first, is a key
  };
  if (const auto known = checker->state.find(offset); known != checker->state.end()) {
    if (!known->second) return fail(error, "a value that contains itself through pointers", offset);
    return true;
  }
  std::vector<Frame> stack;
  checker->state[offset] = false;
  stack.push_back({offset, offset, 1, 0, false, false});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.left == 0) {
      const Frame done = frame;
      stack.pop_back();
      if (done.in_place) {
        stack.back().at = done.at;
      } else {
        checker->state[done.start] = true;
      }
      continue;
    }
    const bool is_key = frame.keys && frame.left % 2 == 0;
    MmdbField field;
    if (!raw_field(s, frame.at, &field, error)) return false;
    const std::uint32_t field_at = frame.at;
    --frame.left;
    frame.at = field.after;
    const int depth = frame.depth;
    const std::uint32_t start = frame.start;
    if (field.type == kMmdbPointer) {
      const std::uint32_t target = field.payload;
      MmdbField pointed;
      if (!raw_field(s, target, &pointed, error)) return false;
      if (pointed.type == kMmdbPointer) return fail(error, "a pointer to a pointer", field_at);
      if (is_key && pointed.type != kMmdbString) {
        return fail(error, "a map key that is not a string", field_at);
      }
      const auto known = checker->state.find(target);
      if (known != checker->state.end()) {
        if (!known->second) {
          return fail(error, "a value that contains itself through pointers", field_at);
        }
        continue;
      }
      if (depth + 1 > kMmdbMaxDepth) return fail(error, "nesting too deep", field_at);
      checker->state[target] = false;
      stack.push_back({target, target, 1, depth + 1, false, false});
      continue;
    }
    if (is_key && field.type != kMmdbString) {
      return fail(error, "a map key that is not a string", field_at);
    }
    if (field.type == kMmdbMap || field.type == kMmdbArray) {
      if (depth + 1 > kMmdbMaxDepth) return fail(error, "nesting too deep", field_at);
      const std::uint64_t fields = std::uint64_t{field.size} * (field.type == kMmdbMap ? 2 : 1);
      stack.push_back({start, field.after, fields, depth + 1, true, field.type == kMmdbMap});
    }
  }
  return true;
}

}  // namespace ipconv

namespace ipconv {
namespace {

constexpr std::uint32_t kPointer32Size = 1 + 4;

void put_be(std::string* out, std::uint32_t value, int bytes) {
  for (int i = bytes; i-- > 0;) out->push_back(static_cast<char>(value >> (8 * i)));
}

// The value at `offset` into `*out`, whose copy starts at `base`;
// `copied` maps the targets of pointers met to where they were copied.
bool copy_value(const MmdbSection& s, std::uint32_t offset, std::size_t base,
                std::unordered_map<std::uint32_t, std::uint32_t>* copied, int depth,
                std::string* out, std::string* error) {
  if (depth > kMmdbMaxDepth) return fail(error, "values nested too deep", offset);
  MmdbField pointer;
  if (!raw_field(s, offset, &pointer, error)) return false;
  const bool is_pointer = pointer.type == kMmdbPointer;
  if (is_pointer) {
    if (const auto found = copied->find(pointer.payload); found != copied->end()) {
      out->push_back(static_cast<char>(0x38));  // pointer, 32-bit form
      put_be(out, found->second, 4);
      return true;
    }
  }
  MmdbField field;
  if (!mmdb_field(s, offset, &field, error)) return false;
  const std::size_t start = out->size();
  mmdb_put_control(out, field.type, field.size);
  if (field.type == kMmdbMap || field.type == kMmdbArray) {
    std::uint32_t at = field.payload;
    const std::uint32_t items = field.type == kMmdbMap ? field.size * 2 : field.size;
    for (std::uint32_t i = 0; i < items; ++i) {
      if (!copy_value(s, at, base, copied, depth + 1, out, error) || !mmdb_skip(s, at, &at, error)) {
        return false;
      }
    }
  } else if (field.type != kMmdbBoolean) {
    out->append(reinterpret_cast<const char*>(s.data) + field.payload, field.size);
  }
  // Worth pointing to when met again: longer than a pointer.
  if (is_pointer && out->size() - start > kPointer32Size) {
    copied->emplace(pointer.payload, static_cast<std::uint32_t>(start - base));
  }
  return true;
}

}  // namespace

void mmdb_put_control(std::string* out, MmdbType type, std::uint32_t size) {
  const std::size_t at = out->size();
  if (type > 7) {
    out->push_back(0);
    out->push_back(static_cast<char>(type - 7));
  } else {
    out->push_back(static_cast<char>(type << 5));
  }
  if (size < 29) {
    (*out)[at] = static_cast<char>((*out)[at] | static_cast<char>(size));
  } else if (size < 285) {
    (*out)[at] = static_cast<char>((*out)[at] | 29);
    out->push_back(static_cast<char>(size - 29));
  } else if (size < 65821) {
    (*out)[at] = static_cast<char>((*out)[at] | 30);
    put_be(out, size - 285, 2);
  } else {
    (*out)[at] = static_cast<char>((*out)[at] | 31);
    put_be(out, size - 65821, 3);
  }
}

bool mmdb_copy_value(const MmdbSection& section, std::uint32_t offset, std::string* out,
                     std::string* error) {
  std::unordered_map<std::uint32_t, std::uint32_t> copied;
  return copy_value(section, offset, out->size(), &copied, 0, out, error);
}

}  // namespace ipconv
