// A line segmentator for the card reader tests, registered as
// "card_test_pitch": it cuts a line into cells of a fixed pitch from a
// fixed offset, as tall as the line, and remembers the height bounds of its
// last call. Settings: "pitch" int, "offset" int (default 0), "throws" bool
// (default false: Process throws std::runtime_error when true).
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ocr/registry.h"
#include "segmentation/line_segmentator.h"

namespace card_test {

class PitchSegmentator : public vl::linesgm::LineSegmentator {
 public:
  using vl::linesgm::LineSegmentator::Create;

  PitchSegmentator() = default;
  PitchSegmentator(int pitch, int offset, bool throws)
      : pitch_(pitch), offset_(offset), throws_(throws) {}

  std::string Type() const override { return "card_test_pitch"; }

  int Process(vl::ocr::OcrString& result, vl::ocr::ConfidenceInfo&, const RaxImg* line_image,
              int* height_bounds) const override {
    if (throws_) throw std::runtime_error("segmentation failed");
    if (height_bounds != nullptr) LastBounds() = {height_bounds[0], height_bounds[1]};
    result = vl::ocr::OcrString();
    for (int x = offset_; pitch_ > 0 && x + pitch_ <= line_image->width; x += pitch_)
      result.push_back(vl::ocr::OcrCell(vl::rect2<int>(x, 0, pitch_, line_image->height),
                                        vl::ocr::OcrCellVariant{'?', 1.0, 0.0}));
    return 0;
  }

  std::unique_ptr<vl::linesgm::LineSegmentator> Create(const vl::yajl::Node& settings,
                                                       const vl::utils::FilePath&) const override {
    return std::make_unique<PitchSegmentator>(settings["pitch"].GetInt(),
                                              settings["offset"].GetIntOrDefault(0),
                                              settings["throws"].GetBoolOrDefault(false));
  }

  static std::vector<int>& LastBounds() {
    static std::vector<int> bounds;
    return bounds;
  }

 private:
  int pitch_ = 1;
  int offset_ = 0;
  bool throws_ = false;
};

inline const vl::ocr::Registrar<vl::linesgm::LineSegmentatorRegistry, PitchSegmentator>
    kRegisterPitchSegmentator;

}  // namespace card_test
