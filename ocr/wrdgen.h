// The word-candidate generator: the readings of a row of recognised
// characters (one variant chosen per cell) in order of decreasing
// probability, each handed to a caller's filter until enough were accepted
// or too many in a row were rejected. The document post-processors use it to
// find the most probable reading that is a valid date, number or code.
//
// A row is an array of n RaxOcrCell whose variants are sorted by descending
// probability; a reading is an array of n variant indices (0 is a cell's
// first variant). The functions here are C-style: they return RaxErr
// statuses (NO_ERRORS, BAD_ARGS, NO_MEMORY) and never throw. Everything is
// per call: runs on different rows may proceed in parallel.
#pragma once

#include <cstdint>
#include <vector>

#include "charrec/rax_ocr_cell.h"

namespace vl {
namespace ocr {

// Judges a reading's codes (length of them). True accepts it.
typedef bool (*WrdgenFilter)(const uint16_t* codes, int length, void* user_data);
// Asked before the successors of a reading are made, with the reading's codes
// and a prefix length i: false stops making successors from position i on.
typedef bool (*WrdgenPrefixCheck)(const uint16_t* codes, int prefix, void* user_data);

// Best-first enumeration of the readings of one row. The row is read, never
// owned or changed, and must outlive the enumerator.
class WrdgenEnumerator {
 public:
  // The next most probable reading not handed out before, into indices (n
  // of them): 1 when one was written, 0 when none is left (indices
  // untouched), BAD_ARGS when n is not the row's length, NO_MEMORY when the
  // store of readings cannot grow.
  int Next(int* indices, int n);

  ~WrdgenEnumerator() = default;
  WrdgenEnumerator(const WrdgenEnumerator&) = delete;
  WrdgenEnumerator& operator=(const WrdgenEnumerator&) = delete;

 private:
  friend int CreateWrdgenEnumerator(WrdgenEnumerator** out, const RaxOcrCell* row, int n,
                                    int depth, WrdgenPrefixCheck prefix_check, void* user_data);
  friend int RunWrdgen(const RaxOcrCell* row, WrdgenFilter filter, int** results, int n,
                       int max_results, int depth, void* user_data,
                       WrdgenPrefixCheck prefix_check);
  WrdgenEnumerator() = default;

  // A candidate: reading number `parent` of the pool with its index at
  // `position` raised by one (position n: the all-zero reading).
  struct Candidate {
    double probability;
    int32_t parent;
    int32_t position;
    bool operator<(const Candidate& o) const {
      if (probability != o.probability) return probability < o.probability;
      if (parent != o.parent) return parent < o.parent;
      return position < o.position;
    }
  };

  std::vector<Candidate> open_;   // a max-heap
  std::vector<int32_t> pool_;     // the readings taken, n indices each
  std::vector<int32_t> current_;  // the reading being built
  int32_t taken_ = 0;
  int32_t depth_ = 0;
  std::vector<int32_t> buckets_;  // newest pool reading per hash value, -1 for none
  std::vector<int32_t> chain_;    // per pool reading, the previous one of its hash
  int32_t radix_ = 0;
  WrdgenPrefixCheck prefix_check_ = nullptr;
  void* user_data_ = nullptr;
  std::vector<uint16_t> codes_;
  const RaxOcrCell* row_ = nullptr;
  int32_t n_ = 0;
};

// A new enumerator of the row into *out, to be deleted by the caller.
// BAD_ARGS when out or row is null, n is not positive, or a cell has no
// variants (a count below 1 or a null array); NO_MEMORY when memory runs out.
int CreateWrdgenEnumerator(WrdgenEnumerator** out, const RaxOcrCell* row, int n, int depth,
                           WrdgenPrefixCheck prefix_check, void* user_data);

// Hands readings to filter, most probable first, and copies each accepted
// one's n indices into results[found]: the number accepted (0 to
// max_results) or a negative status. The run gives up after depth
// rejections in a row, and does nothing (0, no filter call) for depth below
// 1. BAD_ARGS when row, filter or results is null, or results[k] is null for
// some k below max_results; the statuses of CreateWrdgenEnumerator otherwise.
// The prefix check may be null.
int RunWrdgen(const RaxOcrCell* row, WrdgenFilter filter, int** results, int n, int max_results,
              int depth, void* user_data, WrdgenPrefixCheck prefix_check);

// codes[i] = the code of variant indices[i] of cell i. BAD_ARGS for a null
// pointer, n below 1 or an index outside its cell (nothing read past a
// cell's count).
int GetRaxOcrCellsCodes(uint16_t* codes, const RaxOcrCell* row, const int* indices, int n);

// The product of the chosen variants' probabilities; BAD_ARGS as above.
int GetRaxOcrCellsProbability(double* probability, const RaxOcrCell* row, const int* indices,
                              int n);

// Makes codes[i] the first variant of cell i, for every cell in order: the
// first variant with that code moves to the front (those before it shift
// back, keeping their order) and gets probability top when top > 0, else the
// larger of margin and the probability of the variant that was first. The
// other variants keep their order and are scaled so the second is exactly
// the new first minus margin; when the second's probability is 0 they stay
// as they are. BAD_ARGS for a null pointer, for 0 <= top < margin, or when a
// cell lacks its code (the cells before it stay changed). n below 1 changes
// nothing and succeeds.
int ForceRaxOcrCellsCodes(RaxOcrCell* row, const uint16_t* codes, int n, double top,
                          double margin);

}  // namespace ocr
}  // namespace vl
