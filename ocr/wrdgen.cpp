/*
 * Enumerates the readings of a row of OCR cells best first and feeds them to a filter.
 * CreateWrdgenEnumerator validates the row and seeds a max-heap with the reading of all first
 * variants. Each Next pops the best candidate and rebuilds it from its parent in the pool. It
 * drops the reading if the hash chains show it was handed out before; otherwise it stores it and
 * pushes one successor per position, each raising that position's index by one. RunWrdgen drives
 * Next until enough readings pass the filter, and the remaining functions read or rewrite a row's
 * variants by index or by code.
 */
#include "ocr/wrdgen.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/rax_err.h"

namespace vl {
namespace ocr {

namespace {

// Prime number of hash buckets; the bucket table stays this size, so long runs lengthen the chains
// rather than the table.
constexpr uint32_t kBucketCount = 3499;
// The pool is sized for depth + 10 readings up front, as a run rarely takes
// more; beyond this it grows as readings come, so a huge depth costs nothing
// until it is used.
constexpr int64_t kMaxInitialReadings = 1 << 16;

bool HasVariants(const RaxOcrCell& cell) { return cell.count > 0 && cell.variants != nullptr; }

}  // namespace

int CreateWrdgenEnumerator(WrdgenEnumerator** out, const RaxOcrCell* row, int n, int depth,
                           WrdgenPrefixCheck prefix_check, void* user_data) {
  if (out == nullptr || row == nullptr || n <= 0) return BAD_ARGS;
  // Every reading starts from the first variants, so each cell needs one.
  for (int i = 0; i < n; ++i)
    if (!HasVariants(row[i])) return BAD_ARGS;
  try {
    std::unique_ptr<WrdgenEnumerator> made(new WrdgenEnumerator);
    made->row_ = row;
    made->n_ = n;
    made->depth_ = depth;
    made->prefix_check_ = prefix_check;
    made->user_data_ = user_data;
    // radix_ is one more than the largest variant count, so every index fits below it in the
    // hash's positional sum; probability is the product of the first variants' probabilities, the
    // score of the all-zero reading.
    int32_t widest = 0;
    double probability = 1.0;
    for (int i = 0; i < n; ++i) {
      widest = std::max(widest, row[i].count);
      probability *= row[i].variants[0].probability;
    }
    made->radix_ = widest + 1;
    made->current_.assign(static_cast<size_t>(n), 0);
    made->codes_.assign(static_cast<size_t>(n), 0);
    made->buckets_.assign(kBucketCount, -1);
    // depth + 10 is clamped to [0, kMaxInitialReadings], so a negative depth reserves nothing.
    const int64_t room = std::min<int64_t>(std::max<int64_t>(int64_t{depth} + 10, 0),
                                           kMaxInitialReadings);
    made->pool_.reserve(static_cast<size_t>(room) * static_cast<size_t>(n));
    made->chain_.reserve(static_cast<size_t>(room));
    // Position n marks the seed: Next then skips the copy from the pool and never reads parent 0,
    // and current_ is already all zero.
    made->open_.push_back(WrdgenEnumerator::Candidate{probability, 0, n});
    *out = made.release();
    return NO_ERRORS;
  } catch (const std::bad_alloc&) {
    return NO_MEMORY;
  }
}

int WrdgenEnumerator::Next(int* indices, int n) {
  if (n != n_ || indices == nullptr) return BAD_ARGS;
  const size_t width = static_cast<size_t>(n_);
  try {
    for (;;) {
      if (open_.empty()) return 0;
      // pop_heap with Candidate::operator< brings the highest probability to the back; ties go to
      // the larger parent, then the larger position.
      std::pop_heap(open_.begin(), open_.end());
      const Candidate top = open_.back();
      open_.pop_back();
      if (top.position < n_) {
        // A successor is its parent's stored indices with one index raised; the seed keeps
        // current_ as Create left it.
        std::copy_n(&pool_[static_cast<size_t>(top.parent) * width], width, current_.begin());
        ++current_[static_cast<size_t>(top.position)];
      }
      // Hash of the reading as a base-radix_ number of index + 1 digits, reduced mod kBucketCount
      // at each step; e.g. radix 3 and reading (1, 0) give h = 2, then 1 + 3·2 = 7.
      uint32_t h = 0;
      for (int32_t v : current_)
        h = (static_cast<uint32_t>(v) + 1u + (static_cast<uint32_t>(radix_) * h) % kBucketCount) %
            kBucketCount;
      bool seen = false;
      // Walks the chain of pool readings sharing this hash, newest first, comparing all n indices.
      for (int32_t k = buckets_[h]; k >= 0 && !seen; k = chain_[static_cast<size_t>(k)])
        seen = std::equal(current_.begin(), current_.end(),
                          pool_.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(k) * width));
      if (seen) continue;  // reached before from another parent

      // The reading becomes pool entry taken_ at the head of its bucket's chain; the successors
      // pushed below refer to it as taken_ - 1.
      pool_.insert(pool_.end(), current_.begin(), current_.end());
      chain_.push_back(buckets_[h]);
      buckets_[h] = taken_;
      ++taken_;
      for (size_t i = 0; i < width; ++i) {
        indices[i] = current_[i];
        codes_[i] = row_[i].variants[current_[i]].code;
      }
      // Each successor swaps one cell's ratio: cells [0.6, 0.4] and [0.9, 0.1] give (0,0) at 0.54,
      // then (1,0) at 0.54·0.4/0.6 = 0.36 and (0,1) at 0.54·0.1/0.9 = 0.06; (1,1) is later pushed
      // from both, and the hash check drops the second one.
      for (int i = 0; i < n_; ++i) {
        // A failed check at prefix i ends the loop, so positions i and later get no successors
        // from this reading.
        if (prefix_check_ != nullptr && !prefix_check_(codes_.data(), i, user_data_)) break;
        const int32_t j = current_[static_cast<size_t>(i)];
        if (j + 1 >= row_[i].count) continue;
        const double q = row_[i].variants[j].probability;
        // A variant of probability 0 leaves no ratio to go on from.
        if (q == 0.0) continue;
        const double p = top.probability * row_[i].variants[j + 1].probability / q;
        if (p > 0.0) {
          open_.push_back(Candidate{p, taken_ - 1, i});
          std::push_heap(open_.begin(), open_.end());
        }
      }
      return 1;
    }
  } catch (const std::bad_alloc&) {
    return NO_MEMORY;
  }
}

int RunWrdgen(const RaxOcrCell* row, WrdgenFilter filter, int** results, int n, int max_results,
              int depth, void* user_data, WrdgenPrefixCheck prefix_check) {
  if (row == nullptr || filter == nullptr || results == nullptr) return BAD_ARGS;
  // Buffers are checked only below max_results, so a non-positive max_results needs none.
  for (int k = 0; k < max_results; ++k)
    if (results[k] == nullptr) return BAD_ARGS;
  WrdgenEnumerator* made = nullptr;
  const int created = CreateWrdgenEnumerator(&made, row, n, depth, prefix_check, user_data);
  if (created < 0) return created;
  std::unique_ptr<WrdgenEnumerator> enumerator(made);
  std::vector<int> indices;
  try {
    indices.resize(static_cast<size_t>(n));
  } catch (const std::bad_alloc&) {
    return NO_MEMORY;
  }
  int found = 0;
  // tries restarts at 1 after each acceptance, so depth bounds the rejections between acceptances,
  // not the total; Next returning 0 ends the run with the count so far.
  while (found < max_results && depth >= 1) {
    bool accepted = false;
    for (int tries = 1; tries <= depth; ++tries) {
      const int r = enumerator->Next(indices.data(), n);
      if (r < 0) return r;
      if (r == 0) return found;
      // The filter sees the enumerator's codes_, which Next filled for the reading it just wrote
      // into indices.
      if (filter(enumerator->codes_.data(), n, user_data)) {
        std::memcpy(results[found], indices.data(), sizeof(int) * static_cast<size_t>(n));
        ++found;
        accepted = true;
        break;
      }
    }
    if (!accepted) break;  // depth rejections in a row
  }
  return found;
}

namespace {

// BAD_ARGS unless every index lies inside its cell.
int CheckReading(const RaxOcrCell* row, const int* indices, int n) {
  if (row == nullptr || indices == nullptr || n <= 0) return BAD_ARGS;
  for (int i = 0; i < n; ++i)
    if (row[i].variants == nullptr || indices[i] < 0 || indices[i] >= row[i].count)
      return BAD_ARGS;
  return NO_ERRORS;
}

}  // namespace

int GetRaxOcrCellsCodes(uint16_t* codes, const RaxOcrCell* row, const int* indices, int n) {
  if (codes == nullptr || CheckReading(row, indices, n) < 0) return BAD_ARGS;
  for (int i = 0; i < n; ++i) codes[i] = row[i].variants[indices[i]].code;
  return NO_ERRORS;
}

int GetRaxOcrCellsProbability(double* probability, const RaxOcrCell* row, const int* indices,
                              int n) {
  if (probability == nullptr || CheckReading(row, indices, n) < 0) return BAD_ARGS;
  double product = 1.0;
  for (int i = 0; i < n; ++i) product *= row[i].variants[indices[i]].probability;
  *probability = product;
  return NO_ERRORS;
}

int ForceRaxOcrCellsCodes(RaxOcrCell* row, const uint16_t* codes, int n, double top,
                          double margin) {
  // Only a non-negative top is compared with margin; a negative top passes and falls back to
  // max(margin, old first) below.
  if (row == nullptr || codes == nullptr || (top >= 0 && top < margin)) return BAD_ARGS;
  for (int i = 0; i < n; ++i) {
    RaxOcrCell& cell = row[i];
    if (!HasVariants(cell)) return BAD_ARGS;
    RaxOcrCellVariant* const begin = cell.variants;
    RaxOcrCellVariant* const end = cell.variants + cell.count;
    RaxOcrCellVariant* const found = std::find_if(
        begin, end, [&](const RaxOcrCellVariant& v) { return v.code == codes[i]; });
    if (found == end) return BAD_ARGS;
    const double was_first = begin->probability;
    // rotate puts the match first and moves the variants before it back by one, so the old first
    // is now begin[1] unless it was the match.
    std::rotate(begin, found, found + 1);
    begin->probability = top > 0 ? top : std::max(margin, was_first);
    if (cell.count < 2) continue;
    const double second = begin[1].probability;
    if (second == 0.0) continue;  // nothing to scale from
    // Example: A 0.5, B 0.3, X 0.2 forced to X with top 0.9 and margin 0.1 become X 0.9, A 0.8, B
    // 0.3·1.6 = 0.48.
    const double target = begin->probability - margin;
    const double factor = target / second;
    begin[1].probability = target;
    for (RaxOcrCellVariant* v = begin + 2; v != end; ++v) v->probability *= factor;
  }
  return NO_ERRORS;
}

}  // namespace ocr
}  // namespace vl
