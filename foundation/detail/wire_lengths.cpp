#include "foundation/detail/wire_lengths.h"

#include <map>
#include <vector>

namespace vl {
namespace utils {
namespace detail {

namespace {

// Distinct field paths one walk may look up. Real files need a few dozen (a
// deep classifier tree under a thousand); a file that needs more is refused
// rather than let each look-up cost a parse.
constexpr size_t kMaxLookups = 4096;

// A base-128 varint of at most `max_bytes` bytes that ends before `end`.
bool ReadVarint(const uint8_t** p, const uint8_t* end, int max_bytes, uint64_t* value) {
  uint64_t v = 0;
  for (int i = 0; i < max_bytes && *p < end; ++i) {
    const uint8_t b = *(*p)++;
    v |= uint64_t(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) {
      *value = v;
      return true;
    }
  }
  return false;
}

void AppendVarint(uint64_t v, std::string* out) {
  for (; v >= 0x80; v >>= 7) out->push_back(static_cast<char>((v & 0x7F) | 0x80));
  out->push_back(static_cast<char>(v));
}

class Walk {
 public:
  Walk(int recursion_limit, const std::function<bool(const std::string&)>& parses)
      : limit_(recursion_limit), parses_(parses) {}

  // The tokens of one message in [p, end), at `depth` below the top.
  bool Message(const uint8_t* p, const uint8_t* end, int depth) {
    int open_groups = 0;
    while (p < end) {
      uint64_t wide_tag = 0;
      if (!ReadVarint(&p, end, 5, &wide_tag)) return false;
      // Protobuf keeps the low 32 bits of a five-byte tag.
      const uint32_t tag = static_cast<uint32_t>(wide_tag);
      const uint32_t field = tag >> 3;
      if (field == 0) return false;
      switch (tag & 7) {
        case 0: {
          uint64_t value = 0;
          if (!ReadVarint(&p, end, 10, &value)) return false;
          break;
        }
        case 1:
          if (end - p < 8) return false;
          p += 8;
          break;
        case 5:
          if (end - p < 4) return false;
          p += 4;
          break;
        case 3:
          ++open_groups;
          break;
        case 4:
          if (open_groups == 0) return false;
          --open_groups;
          break;
        case 2: {
          uint64_t n = 0;
          if (!ReadVarint(&p, end, 5, &n) || n > uint64_t(end - p)) return false;
          // Fields inside a group are taken as the unknown fields they are in
          // these messages. A sub-message past the depth limit is refused by
          // the parse before anything in it is read.
          if (open_groups == 0 && depth < limit_) {
            bool is_message = false;
            if (!IsMessage(field, &is_message)) return false;
            if (is_message) {
              path_.push_back(field);
              const bool ok = Message(p, p + n, depth + 1);
              path_.pop_back();
              if (!ok) return false;
            }
          }
          p += n;
          break;
        }
        default:
          return false;
      }
    }
    return open_groups == 0;
  }

 private:
  // Whether `field` of the message at path_ holds a sub-message: eight zero
  // bytes there parse as a string, bytes, packed numbers or an unknown field,
  // but not as a message (a zero tag cannot end one).
  bool IsMessage(uint32_t field, bool* is_message) {
    std::vector<uint32_t> key = path_;
    key.push_back(field);
    const auto found = known_.find(key);
    if (found != known_.end()) {
      *is_message = found->second;
      return true;
    }
    if (known_.size() >= kMaxLookups) return false;
    std::string probe;
    AppendVarint(uint64_t(field) << 3 | 2, &probe);
    AppendVarint(8, &probe);
    probe.append(8, '\0');
    for (size_t i = path_.size(); i-- > 0;) {
      std::string outer;
      AppendVarint(uint64_t(path_[i]) << 3 | 2, &outer);
      AppendVarint(probe.size(), &outer);
      probe = outer + probe;
    }
    *is_message = !parses_(probe);
    known_.emplace(std::move(key), *is_message);
    return true;
  }

  const int limit_;
  const std::function<bool(const std::string&)>& parses_;
  std::vector<uint32_t> path_;
  std::map<std::vector<uint32_t>, bool> known_;
};

}  // namespace

bool WireLengthsHold(const uint8_t* data, size_t size, int recursion_limit,
                     const std::function<bool(const std::string&)>& parses) {
  return Walk(recursion_limit, parses).Message(data, data + size, 0);
}

}  // namespace detail
}  // namespace utils
}  // namespace vl
