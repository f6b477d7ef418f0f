// Loading the feature matcher's shared resources: the configuration, the
// two feature components, the template frames with their key points, and
// the descriptor index over the frames.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/config_number.h"
#include "foundation/yajl_node.h"
#include "matching/feature_matcher.h"

namespace vl {
namespace matcher {
namespace {

using vl::utils::FilePath;

// Quarter turns to radians: the constant is pi / 2 as the key-point files
// were written against.
constexpr double kQuarterTurn = 1.5707963267948966;

// Lines split at line feeds, each without its trailing CR and LF characters.
std::vector<std::string> SplitTrimmedLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

bool IsStreamSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads one decimal int the way a C-locale stream extraction does: leading
// white space, an optional sign, digits; a value outside the int range or no
// digits fail. `at_end` tells whether the text ended while reading it.
bool ReadInt(const std::string& text, size_t& pos, int32_t& value, bool& at_end) {
  while (pos < text.size() && IsStreamSpace(text[pos])) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  const size_t first_digit = pos;
  int64_t magnitude = 0;
  bool overflow = false;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    if (!overflow) {
      magnitude = magnitude * 10 + (text[pos] - '0');
      if (magnitude > int64_t{INT32_MAX} + 1) overflow = true;
    }
    ++pos;
  }
  at_end = pos >= text.size();
  if (pos == first_digit || overflow) return false;
  const int64_t v = negative ? -magnitude : magnitude;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

// Four integers per key point: x, y, size and quarter turns. A group counts
// only when the text goes on after its fourth number, as the files were
// written with a line break after every point; a malformed number ends the
// reading.
std::vector<features::KeyPoint> ParseKeyPoints(const std::string& text) {
  std::vector<features::KeyPoint> points;
  size_t pos = 0;
  for (;;) {
    int32_t v[4];
    bool at_end = false;
    for (int i = 0; i < 4; ++i)
      if (!ReadInt(text, pos, v[i], at_end)) return points;
    if (at_end) return points;
    points.emplace_back(v[0], v[1], v[2], v[3] * kQuarterTurn, 0.0);
  }
}

}  // namespace

FeatureMatcherResources::FeatureMatcherResources(const FilePath& config) {
  try {
    Load(config);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Feature Matcher configuration error: %s\n", e.what());
    throw std::runtime_error(e.what());
  }
}

FeatureMatcherResources::~FeatureMatcherResources() {
  // The index points into the provider's frames: release it first whatever
  // the member order.
  index_.reset();
}

void FeatureMatcherResources::Load(const FilePath& config) {
  vl::yajl::Document document;
  document.Parse(config.GetTextFileContent());
  const vl::yajl::Node root = document.GetRoot();
  const FilePath folder = config.GetParent();

  const FilePath extractor_path =
      JoinFilePath(folder, root["keypoint_extractor_config"].GetString());
  const FilePath computer_path =
      JoinFilePath(folder, root["descriptor_computer_config"].GetString());
  keypoint_extractor_ = features::CreateKeyPointExtractor(extractor_path);
  descriptor_computer_ = features::CreateDescriptorComputer(computer_path);

  const vl::yajl::Node indexing_node = root["indexing"];
  descriptor_size_ = indexing_node["descriptor_size"].GetInt();
  const int trees = indexing_node["number_of_trees"].GetInt();
  const int branches = indexing_node["number_of_branches"].GetInt();
  const int max_leaf = indexing_node["max_leaf_size"].GetInt();
  const std::string type_name = indexing_node["descriptor_type"].GetString();

  auto provisional = std::make_shared<indexing::DescriptorIndex>(&descriptor_provider_);
  index_ = provisional;

  int distance_type = 0;
  if (type_name == "uint1") {
    descriptor_type_ = TYP_UINT1;
    distance_type = indexing::DIST_HAMMING;
  } else if (type_name == "real32") {
    descriptor_type_ = TYP_REAL32;
    distance_type = indexing::DIST_EUCLIDEAN;
  } else {
    throw std::invalid_argument("Unknown descriptor type: " + type_name);
  }
  if (provisional->Configure(branches, trees, max_leaf, descriptor_size_, descriptor_type_,
                             distance_type) < 0)
    throw std::runtime_error("Cannot build index.\n");

  if (root.HasChild("hamming_distance"))
    distance_threshold_ = root["hamming_distance"].GetInt();
  else if (root.HasChild("euclidean_distance"))
    distance_threshold_ = root["euclidean_distance"].GetDouble();
  else
    throw std::runtime_error("Metric distance should be declared: hamming or euclidean.\n");

  for (int i = 0; i < root["templates"].GetLength(); ++i) {
    const vl::yajl::Node entry = root["templates"][i];
    TemplateInfo info;
    info.type = entry["type"].GetString();
    // Corners at width - 1 and height - 1: a template has a pixel at least,
    // and the most negative int would overflow there.
    info.height = vl::yajl::ConfigNumberTo<int>(entry["size"][1].GetInt(), "size", 1, INT_MAX);
    info.width = vl::yajl::ConfigNumberTo<int>(entry["size"][0].GetInt(), "size", 1, INT_MAX);
    if (entry.HasChild("sources")) {
      const FilePath sources = JoinFilePath(folder, entry["sources"].GetString());
      const FilePath sources_folder = sources.GetParent();
      for (const std::string& line : SplitTrimmedLines(sources.GetTextFileContent()))
        if (line.size() > 5) info.sources.push_back(JoinFilePath(sources_folder, line).String());
    }
    templates_.push_back(std::move(info));
    if (LoadDescriptorList(JoinFilePath(folder, entry["list"].GetString()), *provisional) < 0)
      throw std::runtime_error("Cannot load descriptors from list.\n");
  }

  auto definitive = std::make_shared<indexing::DescriptorIndex>(&descriptor_provider_);
  if (definitive->Build(*provisional, provisional->GetFramesCount(),
                        provisional->GetDescriptorsCount()) < 0)
    throw std::runtime_error("Cannot build index.\n");
  index_ = definitive;

  const vl::yajl::Node ransac = root["ransac"];
  ransac_iterations_ = ransac["iterations"].GetInt();
  ransac_variants_ = ransac["variants"].GetInt();
  ransac_threshold_ = ransac["threshold"].GetDouble();
  ransac_min_dist_ = ransac["min_dist"].GetDouble();
  ransac_max_diff_ = ransac["max_diff"].GetDouble();
  ransac_sim_threshold_ = ransac["sim_threshold"].GetDoubleOrDefault(0.0);

  anywhere_mode_ = root["anywhere_mode"].GetBoolOrDefault(false);
  // The working image needs at least one column, and verification samples
  // four edges from the kept ones: smaller values could only fail later,
  // inside a match.
  scale_width_ = root["scale_width"].GetInt();
  if (scale_width_ < 1) throw std::invalid_argument("\"scale_width\" must be at least 1");
  verification_attempts_ = root["verification_attempts"].GetInt();
  max_edges_ = root["max_edges"].GetInt();
  if (max_edges_ < 4) throw std::invalid_argument("\"max_edges\" must be at least 4");

  frames_per_source_ = 4;
}

int FeatureMatcherResources::LoadDescriptorList(const FilePath& list,
                                                indexing::DescriptorIndex& provisional) {
  const std::vector<std::string> lines = SplitTrimmedLines(list.GetTextFileContent());
  const FilePath list_folder = list.GetParent();
  const int first_frame = template_first_frames_.empty()
                              ? 0
                              : template_first_frames_.back() + template_frame_counts_.back();
  int frames = 0;
  for (const std::string& line : lines) {
    if (line.size() < 5) continue;
    ++frames;
    const FilePath descriptor_path = JoinFilePath(list_folder, line);
    const std::string bytes = descriptor_path.GetBinaryFileContent();
    const std::vector<features::KeyPoint> points = ParseKeyPoints(
        descriptor_path.WithPath(descriptor_path.String() + ".txt").GetTextFileContent());
    if (descriptor_type_ != TYP_UINT1) return NOT_IMPLEMENTED;

    const int64_t row_bytes64 = (int64_t{descriptor_size_} + 7) / 8;
    if (row_bytes64 < 0 || points.size() > static_cast<size_t>(INT32_MAX)) return BAD_ARGS;
    const int row_bytes = static_cast<int>(row_bytes64);
    // A file shorter than its key points need is refused rather than read
    // past its end.
    if (static_cast<uint64_t>(points.size()) * static_cast<uint64_t>(row_bytes) > bytes.size())
      return BAD_ARGS;

    RaxImg frame{};
    RaxImgGuard guard(&frame);
    RaxErr rc = NewRaxImagePrototype(&frame, row_bytes, static_cast<int>(points.size()), 1,
                                     TYP_UINT8, 0, AO_EMPTY);
    if (rc < 0) return rc;
    rc = AllocRaxImage(&frame, 1);
    if (rc < 0) return rc;
    for (int i = 0; i < frame.height && row_bytes > 0; ++i) {
      uint8_t* row = _GetRaxImageLine(&frame, i);
      if (!row) return BAD_ARGS;
      std::memcpy(row, bytes.data() + static_cast<size_t>(i) * static_cast<size_t>(row_bytes),
                  static_cast<size_t>(row_bytes));
    }
    const int frame_id = descriptor_provider_.AddFrame(&frame);
    if (frame_id < 0) return BAD_ARGS;
    rc = provisional.IndexFrame(frame_id);
    if (rc < 0) return rc;
    frame_key_points_.push_back(points);
  }
  template_first_frames_.push_back(first_frame);
  template_frame_counts_.push_back(frames);
  return NO_ERRORS;
}

unsigned FeatureMatcherResources::GetTemplateIndex(int frame_id) const {
  for (size_t t = 0; t < template_first_frames_.size(); ++t) {
    const int64_t first = template_first_frames_[t];
    if (frame_id >= first && frame_id < first + template_frame_counts_[t])
      return static_cast<unsigned>(t);
  }
  return 0;
}

int FeatureMatcherResources::GetFrameInTemplate(int frame_id) const {
  const unsigned t = GetTemplateIndex(frame_id);
  const int first = t < template_first_frames_.size() ? template_first_frames_[t] : 0;
  return frame_id - first;
}

int FeatureMatcherResources::GetSourceIndex(int frame_id) const {
  return GetFrameInTemplate(frame_id) / frames_per_source_;
}

}  // namespace matcher
}  // namespace vl
