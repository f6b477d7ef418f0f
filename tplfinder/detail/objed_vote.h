// The vote of object-detection classifiers on a document's type, shared by
// the "objed_typer" finder and the template matcher's object-detector type
// detector: the document is cut out at each classifier's window size and
// every classifier evaluates 25 window positions around its centre.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "foundation/geo/geometry.h"
#include "image/core/rax_image.h"
#include "objdetect/classifier.h"
#include "objdetect/image_pool.h"

namespace vl {
namespace tplfinder {
namespace detail {

struct VotingClassifier {
  objed::Classifier* classifier;
  const std::string* type;
};

// For each classifier in order: binds it to `pool` first when `bind_each`
// (otherwise it must be bound already); when its window size w x h differs
// from the previous one, warps `quad` of `image` into a white crop of
// (w + 5) x (h + 5) at (2, 2) (bilinear, white outside the picture) and
// hands the whole crop to the pool; then counts the positions (x, y),
// x = w/2 .. w/2 + 4 and y = h/2 .. h/2 + 4, where the classifier evaluates
// and scores above 0. A type's count is the largest of its classifiers'.
// Every type that voted has an entry, 0 included.
//
// Throws std::runtime_error "Cannot free image", "Cannot clone image",
// "Cannot fill image with white", "Cannot get region" or "Cannot transform
// image" when that image step fails, and the transform's "3 points lie on
// one line" for a quadrangle it refuses. The crop is freed on every path.
std::map<std::string, int> CountTypeVotes(const std::vector<VotingClassifier>& classifiers,
                                          objed::ImagePool* pool, bool bind_each,
                                          const RaxImg* image, const vl::quad2<double>& quad);

// Whether the quadrangle's four corners coincide (a document that was not
// found): no transform exists for it.
inline bool CollapsedQuad(const vl::quad2<double>& q) {
  return q[0] == q[1] && q[0] == q[2] && q[0] == q[3];
}

}  // namespace detail
}  // namespace tplfinder
}  // namespace vl
