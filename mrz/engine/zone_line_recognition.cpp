#include "mrz/engine/zone_line_recognition.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "charrec/rax_char_recog_batch.h"
#include "image/resample/resample.h"
#include "image/pixel/pixel.h"
#include "image/stats/statistics.h"
#include "image/warp/image_utils.h"

namespace MRZCORE {

namespace {

thread_local bool inside_line_task = false;

// Marks the current thread as running a line task for the scope's length.
class LineTaskMarker {
 public:
  LineTaskMarker() : previous_(inside_line_task) { inside_line_task = true; }
  ~LineTaskMarker() { inside_line_task = previous_; }
  LineTaskMarker(const LineTaskMarker&) = delete;
  LineTaskMarker& operator=(const LineTaskMarker&) = delete;

 private:
  bool previous_;
};

// The work image the readers accept: pixels, one channel, unsigned elements.
bool IsWorkImage(const RaxImg* image) {
  return image != nullptr && image->pScan0 != nullptr && image->width > 0 && image->height > 0 &&
         image->channels == 1 && image->valueKind == 0 && AssureRaxImageIsValid(image) == 0;
}

// Frees the cell's variants and leaves it empty.
void ReleaseCell(RaxOcrCell& cell) {
  FreeRaxOcrCell(&cell);
  cell = RaxOcrCell{};
}

// Fills the cell as a filler reading without the recogniser.
void FillBlankCell(RaxOcrCell& cell, const std::string& pins, double blank_prob) {
  const size_t n = pins.size();
  // With a single pin nobody shares the rest.
  const float share = n > 1 ? (1.0f - static_cast<float>(blank_prob)) / static_cast<float>(n - 1)
                            : 0.0f;
  for (int32_t i = 0; i < cell.count; ++i) {
    RaxOcrCellVariant& v = cell.variants[i];
    // Slots without a pin stay empty rather than reading past the text.
    if (static_cast<size_t>(i) >= n) {
      v.code = 0;
      v.probability = 0.0;
      continue;
    }
    v.code = static_cast<unsigned char>(pins[static_cast<size_t>(i)]);
    v.probability = v.code == '<' ? blank_prob : static_cast<double>(share);
  }
}

// Prepares rect's image as RecognizeCharCell does and binds it to the
// session; *whole is the bound image's rectangle. *filler is set, and
// nothing bound, when the filler rule applies instead.
RaxErr BindCharCell(vl::rect2<int> rect, RaxCharRecogSession* session, const RaxImg* image,
                    const EngineSettings& settings, bool* filler, RaxRect* whole);

// The rectangles of an oscillated reading, as RecognizeOscillated reads them.
RaxErr OscillationRects(const vl::rect2<int>& rect, int image_width, int readings,
                        std::vector<vl::rect2<int>>* rects);

// Reads every rectangle through read into cell and leaves there the mean of
// the readings, as RecognizeOscillated describes.
RaxErr AverageReadings(const std::vector<vl::rect2<int>>& rects, RaxOcrCell& cell,
                       const CharCellReader& read);

// The readings of a run of characters. Every reading is gathered first: a
// filler reading, or the features of its rectangle. The network then runs
// once over all the features together, which costs far less than one pass
// per reading, and each character's cell is made from its readings in the
// order they were gathered. Each network output is bit for bit what
// RecognizeCharCell's single pass gives, so the cells are too.
class ReadingBatch {
 public:
  ReadingBatch(RaxCharRecogSession* session, const RaxImg* image, const EngineSettings& settings)
      : session_(session), image_(image), settings_(settings) {}

  // Gathers one reading of rect; its index (for WriteCell) goes to *index.
  RaxErr Add(const vl::rect2<int>& rect, double weight, size_t* index) {
    bool filler = false;
    RaxRect whole{};
    RaxErr rc = BindCharCell(rect, session_, image_, settings_, &filler, &whole);
    if (rc < 0) return rc;
    *index = readings_.size();
    if (filler) {
      readings_.push_back(kFiller);
      return NO_ERRORS;
    }
    RaxRecogFeaturesVector features{};
    RaxRecogFeaturesVectorGuard guard(&features);
    if ((rc = RaxCharRecogSessionExtractAndVectorizeFeatures(&features, &whole, session_)) < 0)
      return rc;
    if (features.size <= 0 || (length_ != 0 && size_t(features.size) != length_))
      return INTERNAL_ERROR;
    length_ = size_t(features.size);
    readings_.push_back(scales_.size());
    features_.insert(features_.end(), features.data, features.data + features.size);
    scales_.push_back(weight);
    return NO_ERRORS;
  }

  // The network over every gathered feature vector.
  RaxErr Run() {
    const RaxErr rc = RaxCharRecogSessionRunNetworkBatch(session_, features_, scales_, &outputs_);
    if (rc < 0) return rc;
    if (!scales_.empty() && outputs_.size() % scales_.size() != 0) return INTERNAL_ERROR;
    output_length_ = scales_.empty() ? 0 : outputs_.size() / scales_.size();
    return NO_ERRORS;
  }

  // Writes reading `index` into cell as RecognizeCharCell writes it.
  RaxErr WriteCell(size_t index, RaxOcrCell& cell) const {
    const size_t slot = readings_[index];
    if (slot == kFiller) {
      const RecognitionSettings& rs = settings_.recognition_settings;
      FillBlankCell(cell, rs.output_pins, rs.small_rect_blank_prob);
      return NO_ERRORS;
    }
    RaxRecogFeaturesVector output{const_cast<float*>(outputs_.data() + slot * output_length_),
                                  static_cast<int32_t>(output_length_)};
    return RaxCharRecogSessionFeaturesVectorToOcrCell(&cell, &output, session_);
  }

 private:
  static constexpr size_t kFiller = SIZE_MAX;

  RaxCharRecogSession* session_;
  const RaxImg* image_;
  const EngineSettings& settings_;
  std::vector<size_t> readings_;  // per reading its batch column, or kFiller
  std::vector<float> features_;   // the batch, one feature vector after another
  std::vector<double> scales_;    // per batch column the character's weight
  std::vector<float> outputs_;
  size_t length_ = 0;
  size_t output_length_ = 0;
};

// Characters read by one task: those of a line from `first` up to, not
// including, `end`, each with its own status slot.
constexpr size_t kCharactersPerTask = 4;

struct ZoneLineTask {
  const RaxImg* image;
  const std::vector<vl::rect2<int>>* rects;
  const std::vector<double>* weights;
  std::vector<RaxOcrCell>* cells;
  const ScopedRecognizerHandle* recognizer;
  const EngineSettings* settings;
  size_t first;
  size_t end;
  std::vector<RaxErr>* status;  // per character of the line
  bool stop_at_failure;         // leave the characters after a failing one unread
};

// The rectangles a character is read at: its own, or the oscillation's.
RaxErr CharacterRects(const vl::rect2<int>& rect, int image_width, const EngineSettings& settings,
                      std::vector<vl::rect2<int>>* rects) {
  const RecognitionSettings& rs = settings.recognition_settings;
  if (!rs.should_oscillate) {
    rects->assign(1, rect);
    return NO_ERRORS;
  }
  return OscillationRects(rect, image_width, rs.oscillation_readings, rects);
}

// Reads the task's characters: gathers every reading, runs the network,
// then fills each character's cell (one reading, or the oscillation's mean).
// A failing character's cell is left allocated and empty.
void RunLineTask(const ZoneLineTask& task) {
  std::vector<RaxErr>& status = *task.status;
  ScopedRecognizerSessionHandle session;
  RaxErr rc = RaxCharRecogCreateSession(*task.recognizer, session.get());
  if (rc < 0) {
    for (size_t i = task.first; i < task.end; ++i) status[i] = rc;
    return;
  }
  const int32_t classes = RaxCharRecogSessionGetClassCount(session);
  ReadingBatch batch(session, task.image, *task.settings);
  std::vector<std::vector<vl::rect2<int>>> rects(task.end - task.first);
  std::vector<size_t> first_reading(task.end - task.first);
  size_t end = task.end;
  for (size_t i = task.first; i < end; ++i) {
    std::vector<vl::rect2<int>>& mine = rects[i - task.first];
    rc = CharacterRects((*task.rects)[i], task.image->width, *task.settings, &mine);
    for (size_t k = 0; rc >= 0 && k < mine.size(); ++k) {
      size_t index = 0;
      rc = batch.Add(mine[k], (*task.weights)[i], &index);
      if (k == 0) first_reading[i - task.first] = index;
    }
    status[i] = rc < 0 ? rc : NO_ERRORS;
    if (rc < 0) {
      mine.clear();
      RaxOcrCell& cell = (*task.cells)[i];
      ReleaseCell(cell);
      if (classes > 0) AllocRaxOcrCell(&cell, classes);
      if (task.stop_at_failure) end = i + 1;
    }
  }
  if ((rc = batch.Run()) < 0) {
    for (size_t i = task.first; i < end; ++i)
      if (status[i] >= 0) status[i] = rc;
    return;
  }
  for (size_t i = task.first; i < end; ++i) {
    if (status[i] < 0) continue;
    RaxOcrCell& cell = (*task.cells)[i];
    ReleaseCell(cell);
    if (classes > 0 && (rc = AllocRaxOcrCell(&cell, classes)) < 0) {
      status[i] = rc;
      continue;
    }
    // Readings were gathered one after another, so the character's k-th is
    // its first plus k.
    size_t next = first_reading[i - task.first];
    rc = AverageReadings(rects[i - task.first], cell,
                         [&](const vl::rect2<int>&, RaxOcrCell& c) { return batch.WriteCell(next++, c); });
    status[i] = rc < 0 ? rc : NO_ERRORS;
  }
}

// Reads a line in tasks of kCharactersPerTask characters, in parallel or in
// order on the calling thread (stopping at the first failure). Returns the
// status of the first failing character.
RaxErr RecognizeLine(const RaxImg* image, const std::vector<vl::rect2<int>>& rects,
                     const std::vector<double>& weights, std::vector<RaxOcrCell>& cells,
                     const ScopedRecognizerHandle& recognizer, const EngineSettings& settings,
                     bool parallel) {
  std::vector<RaxErr> status(rects.size(), NO_ERRORS);
  std::vector<ZoneLineTask> tasks;
  for (size_t first = 0; first < rects.size(); first += kCharactersPerTask)
    tasks.push_back(ZoneLineTask{image, &rects, &weights, &cells, &recognizer, &settings, first,
                                 std::min(rects.size(), first + kCharactersPerTask), &status,
                                 !parallel});
  if (parallel) {
    // A fresh arena and partitioner per line: nothing is carried over
    // between lines, and the wait below only ever runs this line's tasks.
    // Each task writes only its own characters' cells and status slots.
    tbb::task_arena arena;
    arena.execute([&] {
      tbb::affinity_partitioner partitioner;
      tbb::parallel_for(
          tbb::blocked_range<size_t>(0, tasks.size(), 1),
          [&](const tbb::blocked_range<size_t>& range) {
            LineTaskMarker marker;
            for (size_t t = range.begin(); t != range.end(); ++t) RunLineTask(tasks[t]);
          },
          partitioner);
    });
  } else {
    for (const ZoneLineTask& task : tasks) {
      RunLineTask(task);
      for (size_t i = task.first; i < task.end; ++i)
        if (status[i] < 0) return status[i];
    }
  }
  for (RaxErr rc : status)
    if (rc < 0) return rc;
  return NO_ERRORS;
}

}  // namespace

bool InsideZoneLineTask() { return inside_line_task; }

void ZoneRecogConfigureRecognizer(ScopedRecognizerHandle& handle, const vl::utils::FilePath& path) {
  const std::string nn_data = path.GetBinaryFileContent();
  // The recogniser takes a 32-bit size; no model is that large.
  if (nn_data.size() > static_cast<size_t>(INT32_MAX))
    throw std::runtime_error("recognizer model too large: " + path.String());
  ScopedRecognizerHandle new_handle;
  RAX_CHECK(RaxCharRecogCreateFromProtobuf(new_handle.get(), nn_data.c_str(), nn_data.size()));
  handle = std::move(new_handle);
}

RaxErr RecognizeZoneLines(const RaxImg* image, const std::vector<std::vector<vl::rect2<int>>>& lines,
                          const std::vector<std::vector<double>>& weights,
                          std::vector<std::vector<RaxOcrCell>>& cells,
                          const ScopedRecognizerHandle* handles, const EngineSettings& settings,
                          const MrzSessionSettings& session_settings) {
  return RecognizeZoneLines(image, lines, weights, cells, handles, settings,
                            session_settings.GetParallelLineRecognitionEnabled());
}

RaxErr RecognizeZoneLines(const RaxImg* image, const std::vector<std::vector<vl::rect2<int>>>& lines,
                          const std::vector<std::vector<double>>& weights,
                          std::vector<std::vector<RaxOcrCell>>& cells,
                          const ScopedRecognizerHandle* handles, const EngineSettings& settings,
                          bool parallel) {
  if (!IsWorkImage(image) || handles == nullptr) return BAD_ARGS;
  if (weights.size() < lines.size()) return BAD_ARGS;
  for (size_t l = 0; l < lines.size(); ++l)
    if (weights[l].size() < lines[l].size()) return BAD_ARGS;

  // Cells that the resizing drops would leak: free them first.
  for (size_t l = lines.size(); l < cells.size(); ++l)
    for (RaxOcrCell& cell : cells[l]) ReleaseCell(cell);
  cells.resize(lines.size());
  for (size_t l = 0; l < lines.size(); ++l) {
    std::vector<RaxOcrCell>& line_cells = cells[l];
    for (size_t i = lines[l].size(); i < line_cells.size(); ++i) ReleaseCell(line_cells[i]);
    line_cells.resize(lines[l].size(), RaxOcrCell{});
    const RaxErr rc =
        RecognizeLine(image, lines[l], weights[l], line_cells, handles[0], settings, parallel);
    if (rc < 0) return rc;
  }
  return NO_ERRORS;
}

namespace {

RaxErr OscillationRects(const vl::rect2<int>& rect, int image_width, int readings,
                        std::vector<vl::rect2<int>>* rects) {
  if (readings != 3 && readings != 5) return BAD_ARGS;
  // In 64 bits, so no rectangle can overflow the shifts.
  const int64_t right_limit = int64_t(image_width) - rect.width;
  const auto left = [&](int k) { return std::max<int64_t>(int64_t(rect.x) - k, 0); };
  const auto right = [&](int k) { return std::min<int64_t>(int64_t(rect.x) + k, right_limit); };
  const int64_t five[5] = {rect.x, left(1), left(2), right(1), right(2)};
  const int64_t three[3] = {rect.x, left(1), right(1)};
  const int64_t* xs = readings == 3 ? three : five;
  rects->assign(static_cast<size_t>(readings), rect);
  for (int k = 1; k < readings; ++k) {
    if (xs[k] < INT_MIN || xs[k] > INT_MAX) return BAD_ARGS;
    (*rects)[static_cast<size_t>(k)].x = static_cast<int>(xs[k]);
  }
  return NO_ERRORS;
}

RaxErr AverageReadings(const std::vector<vl::rect2<int>>& rects, RaxOcrCell& cell,
                       const CharCellReader& read) {
  // One reading is the cell itself, as a plain read leaves it.
  if (rects.size() == 1) return read(rects[0], cell);
  std::vector<float> sums(static_cast<size_t>(cell.count > 0 ? cell.count : 0), 0.0f);
  for (const vl::rect2<int>& r : rects) {
    const RaxErr rc = read(r, cell);
    if (rc < 0) return rc;
    for (size_t i = 0; i < sums.size() && static_cast<int32_t>(i) < cell.count; ++i)
      sums[i] += static_cast<float>(cell.variants[i].probability);
  }
  const float count = static_cast<float>(rects.size());
  for (size_t i = 0; i < sums.size() && static_cast<int32_t>(i) < cell.count; ++i)
    cell.variants[i].probability = static_cast<double>(sums[i] / count);
  return NO_ERRORS;
}

}  // namespace

RaxErr RecognizeOscillated(const vl::rect2<int>& rect, int image_width, RaxOcrCell& cell,
                           const CharCellReader& read, int readings) {
  std::vector<vl::rect2<int>> shifted;
  const RaxErr rc = OscillationRects(rect, image_width, readings, &shifted);
  if (rc < 0) return rc;
  return AverageReadings(shifted, cell, read);
}

namespace {

RaxErr BindCharCell(vl::rect2<int> rect, RaxCharRecogSession* session, const RaxImg* image,
                    const EngineSettings& settings, bool* filler, RaxRect* whole) {
  *filler = false;
  if (image == nullptr) return BAD_ARGS;
  const RecognitionSettings& rs = settings.recognition_settings;
  if (rs.should_preshift) {
    // In 64 bits: the settings' offsets may be anything a JSON int holds.
    int64_t x = int64_t(rect.x) + rs.preshift_dx, y = int64_t(rect.y) + rs.preshift_dy;
    int64_t w = int64_t(rect.width) + rs.preshift_dwidth;
    int64_t h = int64_t(rect.height) + rs.preshift_dheight;
    if (x <= 0) x = 0;
    if (y <= 0) y = 0;
    if (w < 21) w = 20;  // the least character the recogniser reads
    if (h < 21) h = 20;
    if (x > image->width - w) x = image->width - w;
    if (y > image->height - h) y = image->height - h;
    if (x < INT_MIN || w > INT_MAX || y < INT_MIN || h > INT_MAX) return BAD_ARGS;
    rect = vl::rect2<int>(int(x), int(y), int(w), int(h));
  }

  if (rect.width <= rs.min_rect_width && rs.small_rect_blank_prob >= 0.0) {
    *filler = true;
    return NO_ERRORS;
  }

  RaxImg region{};  // a view: never freed
  RaxErr rc = GetRaxImageRegion(&region, image, rect.x, rect.y, rect.width, rect.height);
  if (rc < 0) return rc;
  const RaxImg* current = &region;

  RaxImg scaled{};
  RaxImgGuard scaled_guard(&scaled);
  if (rs.should_prescale) {
    if ((rc = CloneResizedRaxImagePrototype(&scaled, current, rs.prescale_width,
                                            rs.prescale_height)) < 0)
      return rc;
    if ((rc = ScaleImage(&scaled, current, QO_PIXEL)) < 0) return rc;
    current = &scaled;
  }

  RaxImg stretched{};
  RaxImgGuard stretched_guard(&stretched);
  if (rs.should_autocontrast) {
    if ((rc = CloneRaxImagePrototype(&stretched, current)) < 0) return rc;
    // An image that cannot be stretched is read as it is.
    if (StretchContrast(&stretched, current, rs.autocontrast_satur_black,
                        rs.autocontrast_satur_white) == NO_ERRORS)
      current = &stretched;
  }

  RaxImg real{};
  RaxImgGuard real_guard(&real);
  if ((rc = vl::utils::ConvertImageToFloat(&real, current)) < 0) return rc;
  if ((rc = RaxCharRecogSessionBindImage(session, &real)) < 0) return rc;
  *whole = RaxRect{0, 0, real.width, real.height};
  return NO_ERRORS;
}

}  // namespace

RaxErr RecognizeCharCell(vl::rect2<int> rect, double weight, RaxOcrCell& cell,
                         RaxCharRecogSession* session, const RaxImg* image,
                         const EngineSettings& settings) {
  bool filler = false;
  RaxRect whole{};
  RaxErr rc = BindCharCell(rect, session, image, settings, &filler, &whole);
  if (rc < 0) return rc;
  if (filler) {
    const RecognitionSettings& rs = settings.recognition_settings;
    FillBlankCell(cell, rs.output_pins, rs.small_rect_blank_prob);
    return NO_ERRORS;
  }
  rc = RaxCharRecogSessionRecognizeRect(&cell, whole, session, weight);
  return rc < 0 ? rc : NO_ERRORS;
}

RaxErr StretchContrast(RaxImg* dst, const RaxImg* src, double black, double white) {
  if (dst == nullptr || src == nullptr || dst->pScan0 == nullptr || src->pScan0 == nullptr ||
      src->width <= 0 || src->height <= 0 || dst->width != src->width ||
      dst->height != src->height)
    return BAD_ARGS;
  if (GetRaxImageType(src) != TYP_UINT8 || src->channels != 1 ||
      GetRaxImageType(dst) != TYP_UINT8 || dst->channels != 1)
    return NOT_IMPLEMENTED;
  int32_t histogram[256];
  RaxErr rc = ComputeHistogram(histogram, 256, src);
  if (rc != NO_ERRORS) return rc;

  const double pixels = double(src->width) * double(src->height);
  const double nb = std::trunc(pixels * black + 0.5);
  const double nw = std::trunc(pixels * white + 0.5);
  // Written so that NaN shares fail too.
  if (!(nb >= 0.0 && nb <= pixels && nw >= 0.0 && nw <= pixels)) return INTERNAL_ERROR;

  int low = 0;
  double sum = 0.0;
  for (int level = 0; level < 256; ++level) {
    sum += histogram[level];
    ++low;
    if (sum > nb) break;
  }
  int high = -1;
  sum = 0.0;
  for (int level = 255; level >= 0; --level) {
    sum += histogram[level];
    if (sum > nw) {
      // One below the level where the white share is reached, unlike low.
      high = level - 1;
      break;
    }
  }
  if (low >= high) return INTERNAL_ERROR;
  const double scale = 255.0 / double(high - low);
  return LinTransformImage(dst, src, scale, -double(low) * scale);
}

RaxErr RecenterOnInk(vl::rect2<int>& rect, const RaxImg* image, int threshold) {
  const int fits = AssureRaxImageFits(image, TYP_UINT8, 1);
  if (fits < 0) return fits;
  if (fits != 0) return BAD_ARGS;
  RaxImg region{};
  const RaxErr rc = GetRaxImageRegion(&region, image, rect.x, rect.y, rect.width, rect.height);
  if (rc < 0) return rc;
  int64_t count = 0, row_sum = 0, column_sum = 0;
  for (int y = 0; y < region.height; ++y) {
    const uint8_t* row = region.pScan0 + int64_t(y) * region.stride;
    for (int x = 0; x < region.width; ++x) {
      if (row[x] < threshold) {
        ++count;
        row_sum += y;
        column_sum += x;
      }
    }
  }
  if (count == 0) return NO_ERRORS;
  int x = int(std::trunc(double(column_sum) / double(count) + 0.5)) + rect.x - rect.width / 2;
  int y = int(std::trunc(double(row_sum) / double(count) + 0.5)) + rect.y - rect.height / 2;
  if (x < 1) x = 0;
  if (y < 1) y = 0;
  if (x > image->width - rect.width) x = image->width - rect.width;
  if (y > image->height - rect.height) y = image->height - rect.height;
  rect.x = x;
  rect.y = y;
  return NO_ERRORS;
}

RaxErr RecognizeFirstLetter(const RaxImg* image, vl::rect2<int> rect, double weight,
                            RaxOcrCell& cell, const ScopedRecognizerHandle& handle,
                            const EngineSettings& settings) {
  if (!IsWorkImage(image)) return BAD_ARGS;
  ScopedRecognizerSessionHandle session;
  RaxErr rc = RaxCharRecogCreateSession(handle, session.get());
  if (rc < 0) return rc;
  const int32_t classes = RaxCharRecogSessionGetClassCount(session);
  int readings = 0;
  for (int attempt = 0;;) {
    RaxOcrCell reading{};
    RaxOcrCellGuard reading_guard(&reading);
    if ((rc = AllocRaxOcrCell(&reading, classes)) < 0) return rc;
    if ((rc = RecognizeCharCell(rect, weight, reading, session, image, settings)) < 0) return rc;

    if (readings == 0) {
      ReleaseCell(cell);
      if ((rc = AllocRaxOcrCell(&cell, reading.count)) < 0) return rc;
      std::memcpy(cell.variants, reading.variants, sizeof(RaxOcrCellVariant) * size_t(reading.count));
    } else {
      for (int32_t i = 0; i < cell.count && i < reading.count; ++i)
        cell.variants[i].probability =
            (readings * cell.variants[i].probability + reading.variants[i].probability) /
            (readings + 1);
    }
    ++readings;

    uint16_t best = '?';
    int32_t best_index = -1;
    for (int32_t i = 0; i < cell.count; ++i)
      if (best_index < 0 || cell.variants[i].probability > cell.variants[best_index].probability)
        best_index = i;
    if (best_index >= 0) best = cell.variants[best_index].code;
    if (best != 0 && best < 128 && std::strchr("PVACIT", best) != nullptr) return NO_ERRORS;

    const vl::rect2<int> old = rect;
    if ((rc = RecenterOnInk(rect, image, 128)) < 0) return rc;
    const double dx = double(rect.x - old.x), dy = double(rect.y - old.y);
    const double moved = std::sqrt(dx * dx + dy * dy);
    weight -= 0.02 * moved;
    if (weight <= 0.0) weight = 0.0;

    if (rect.width > 26)
      rect.width = std::min(rect.width - 4, 26);
    else if (moved < 1e-7)
      return NO_ERRORS;
    if (++attempt == 7) return NO_ERRORS;
  }
}

}  // namespace MRZCORE
