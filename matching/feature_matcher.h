// The feature matcher: which stored document template a picture shows, and
// where its four corners lie.
//
// FeatureMatcherResources is the read-only state shared by every session of
// one engine: the key-point extractor, the descriptor computer, the stored
// frames of every template (binary descriptor rows with their key points),
// the descriptor index over them and the matching settings. A session keeps
// only its decaying frame votes: per picture it extracts key points and
// descriptors from a grey working image, lets the index vote for frames,
// pairs the descriptors of the best-voted frames by brute force, verifies
// each with two RANSAC runs and reports the frame with the most inliers.
//
// Templates are not images: each comes as a list of descriptor files, each
// with a key-point file beside it, and every descriptor file is one frame.
// A source picture of a template gives four consecutive frames, one per
// quarter turn of the document.
//
// Configuration file (JSON object; paths relative to its folder):
//   "keypoint_extractor_config", "descriptor_computer_config": strings;
//   "indexing": {"descriptor_size" (bits), "number_of_trees",
//     "number_of_branches", "max_leaf_size", "descriptor_type" ("uint1" or
//     "real32")};
//   "hamming_distance" (integer) or "euclidean_distance" (number): the
//     search and pairing radius, the Hamming key winning when both exist;
//   "templates": [{"type", "size": [width, height] (integers, at least 1;
//     others throw "invalid size: <value>"), "sources" (optional path of a
//     sources list), "list" (path of a descriptor list)}];
//   "ransac": {"iterations", "variants", "threshold", "min_dist",
//     "max_diff", "sim_threshold" (optional, 0)};
//   "anywhere_mode" (optional, false), "scale_width" (>= 1),
//   "verification_attempts", "max_edges" (>= 4).
// Descriptor list: one descriptor file per line (lines shorter than 5
// characters are skipped; trailing CR and LF removed), relative to the
// list's folder. Descriptor file: raw rows of (descriptor_size + 7) / 8
// bytes, row i for key point i. Key-point file: the descriptor file's path
// + ".txt", four integers per point (x, y, size, quarter turns). Sources
// list: names kept as resolved paths (lines of more than 5 characters); no
// picture is read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/file_path.h"
#include "foundation/geo/geometry.h"
#include "image/core/rax_image.h"
#include "matching/descriptors.h"
#include "matching/indexing/descriptor_index.h"
#include "matching/keypoints.h"
#include "matching/ransac.h"

namespace vl {
namespace matcher {

struct TemplateInfo {
  int width = 0;
  int height = 0;
  std::string type;                  // the document type a match reports
  std::vector<std::string> sources;  // resolved paths of its source pictures
};

// Loaded once, then only read: any number of sessions on any threads may
// share one object through a shared pointer to const.
class FeatureMatcherResources {
 public:
  // Loads the configuration and everything it names. Every failure writes
  // one line "Feature Matcher configuration error: <message>\n" to stderr
  // and leaves as std::runtime_error with the same message; nothing of the
  // partial load survives. Messages of the loader itself: "Unknown
  // descriptor type: " + text, "Metric distance should be declared: hamming
  // or euclidean.\n", "Cannot load descriptors from list.\n" (also for
  // "real32" descriptors, which cannot be read from lists, and for a
  // descriptor file shorter than its key points need), "Cannot build
  // index.\n", and "\"max_edges\" must be at least 4" / "\"scale_width\"
  // must be at least 1"; otherwise the configuration node's and the file
  // layer's own messages.
  explicit FeatureMatcherResources(const vl::utils::FilePath& config);
  ~FeatureMatcherResources();
  FeatureMatcherResources(const FeatureMatcherResources&) = delete;
  FeatureMatcherResources& operator=(const FeatureMatcherResources&) = delete;

  // The template whose frame range holds the frame; 0 when none does.
  unsigned GetTemplateIndex(int frame_id) const;
  // The frame's source picture within its template: (frame id - the
  // template's first frame) / frames_per_source_.
  int GetSourceIndex(int frame_id) const;
  // The frame's position within its template; its quarter turn is this
  // position mod frames_per_source_. For a frame outside every template,
  // the frame id itself.
  int GetFrameInTemplate(int frame_id) const;

  // The loaded state, read by the sessions. Declared in this order so the
  // index, which points into the provider's frames, goes first.
  std::unique_ptr<features::KeyPointExtractorInterface> keypoint_extractor_;
  std::unique_ptr<features::DescriptorComputerInterface> descriptor_computer_;
  indexing::VectorDescriptorProvider descriptor_provider_;  // frame id = load order
  std::shared_ptr<indexing::DescriptorIndex> index_;
  std::vector<std::vector<features::KeyPoint>> frame_key_points_;  // per frame, row order
  std::vector<TemplateInfo> templates_;
  std::vector<int> template_frame_counts_;
  bool anywhere_mode_ = false;
  int scale_width_ = 0;
  double distance_threshold_ = 0.0;
  int verification_attempts_ = 0;
  int max_edges_ = 0;
  int ransac_iterations_ = 0;
  int ransac_variants_ = 0;
  double ransac_threshold_ = 0.0;
  double ransac_min_dist_ = 0.0;
  double ransac_max_diff_ = 0.0;
  double ransac_sim_threshold_ = 0.0;
  int descriptor_type_ = TYP_UINT1;
  int descriptor_size_ = 0;
  int frames_per_source_ = 4;

 private:
  void Load(const vl::utils::FilePath& config);
  // 0, or a negative status that fails the template's list.
  int LoadDescriptorList(const vl::utils::FilePath& list, indexing::DescriptorIndex& provisional);

  std::vector<int> template_first_frames_;  // per template, its first frame id
};

struct MatcherResult {
  std::string type;        // "unknown" when nothing was found
  vl::quad2<double> quad;  // template corners in picture pixels, or the whole picture
  double score = 0.0;      // 0 when nothing was found
};

class FeatureMatcherSession {
 public:
  virtual ~FeatureMatcherSession() = default;
  // The template seen in `picture` (read only; any channel count the channel
  // mean accepts) and its corners. `reference_quads` are quadrangles in
  // picture pixels already known for the picture (possibly none); each
  // offers its corners as a fixed sample to the verification. Finding
  // nothing is a result ("unknown", the whole picture, score 0); failing
  // image steps throw the check-and-throw std::runtime_error, a region
  // outside the picture std::invalid_argument "Bad image region.", and
  // errors of the index search and of RANSAC pass through. The votes of
  // this call are remembered before anything can throw.
  virtual MatcherResult Match(const RaxImg* picture,
                              const std::vector<vl::quad2<double>>& reference_quads) = 0;
  // Forgets the votes of earlier pictures.
  virtual void Reset() = 0;
};

// One caller's session; serves one thread at a time.
class FeatureMatcherSessionConcrete : public FeatureMatcherSession {
 public:
  // `document_types`: the types the session may report; empty for all.
  FeatureMatcherSessionConcrete(std::shared_ptr<const FeatureMatcherResources> resources,
                                const std::vector<std::string>& document_types);

  MatcherResult Match(const RaxImg* picture,
                      const std::vector<vl::quad2<double>>& reference_quads) override;
  void Reset() override;

 private:
  // Verifies frame `frame_id` over `correspondence` (template points first,
  // working-image points second) and the reference quadrangles in working
  // coordinates. Returns the verification score and sets the transform
  // (template pixels to working pixels, nine coefficients) and the inlier
  // edges; returns 0 and leaves both alone when nothing can be estimated.
  double Verify(double transform[9], std::vector<Edge>& inliers, int frame_id,
                Correspondence correspondence,
                const std::vector<vl::quad2<double>>& reference_quads) const;

  std::vector<std::string> document_types_;
  std::shared_ptr<const FeatureMatcherResources> resources_;
  std::vector<double> frame_votes_;  // one per index frame
};

// Loads resources; the loader's errors pass through.
std::shared_ptr<const FeatureMatcherResources> CreateFeatureMatcherResources(
    const vl::utils::FilePath& config);

// A new session over shared resources, its votes all 0. std::invalid_argument
// for null resources.
std::unique_ptr<FeatureMatcherSession> CreateFeatureMatcherSession(
    std::shared_ptr<const FeatureMatcherResources> resources,
    const std::vector<std::string>& types);

// The working image of `src` for these resources: the channel mean, shrunk
// with QO_PIXEL to scale_width_ columns and round(scale_width_ * h / w) rows
// (halves away from zero) when the picture is wider, else a copy; never
// enlarged. `out` must hold no pixels; it receives an allocated one-channel
// image of src's element type that the caller frees. Returns 0, BAD_ARGS for
// null arguments or an invalid or empty picture, or the first failing status
// of the image library (`out` then holds no pixels).
RaxErr PreprocessImage(RaxImg* out, const RaxImg* src,
                       const std::shared_ptr<const FeatureMatcherResources>& resources);

// The working image and key points of the whole picture, and the dense
// key-point region in picture pixels (the whole picture when there are no
// key points), kept inside the picture. `processed_image` must hold no
// pixels; the caller frees it. Failing steps throw the check-and-throw
// std::runtime_error.
vl::rect2<int> GetRoiAnywhere(std::vector<features::KeyPoint>& base_kp, RaxImg* processed_image,
                              const RaxImg* src,
                              const std::shared_ptr<const FeatureMatcherResources>& resources);

// The part of a width x height image where the key points lie dense: each
// edge moves inwards while a window of a tenth of the image beyond it holds
// at most a fiftieth of the points. Points outside the image count at its
// nearest edge. A result without area (an image under 10 columns or rows,
// for one) becomes the whole image.
vl::rect2<int> GetDenseKeyPointRect(const std::vector<features::KeyPoint>& kp, int width,
                                    int height);

// x, y, width and height each multiplied by `factor` and truncated toward
// zero (std::invalid_argument when a result does not fit an int).
vl::rect2<int> ScaleRect(const vl::rect2<int>& rect, double factor);

// Bits that differ between two rows of `bytes` bytes (0 for a non-positive
// count). The same count as the descriptor index's.
int HammingDistance(const uint8_t* a, const uint8_t* b, int bytes);

}  // namespace matcher
}  // namespace vl
