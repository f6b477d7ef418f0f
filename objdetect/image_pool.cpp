// The image pool: items, name parsing, requests and the refresh of every
// requested image when a new picture arrives.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "image/filter/filter.h"
#include "objdetect/detail/image_pool_impl.h"

namespace objed {

using detail::HasPixels;
using detail::ParseStep;
using detail::SplitStepName;
using detail::StepKind;
using detail::StepName;
using detail::StepWord;

ImagePoolItem::~ImagePoolItem() { FreeRaxImage(&buffer); }

bool ImagePoolItem::Reserve(int width, int height, int channels, int type) {
  if (buffer.pScan0 == nullptr || buffer.width < width || buffer.height < height ||
      buffer.channels != channels || GetRaxImageType(&buffer) != type) {
    FreeRaxImage(&buffer);
    buffer = RaxImg();
    if (NewRaxImagePrototype(&buffer, width, height, channels, type, 0, AO_ALLOCATE) !=
            NO_ERRORS ||
        buffer.pScan0 == nullptr) {
      FreeRaxImage(&buffer);
      buffer = RaxImg();
      view = RaxImg();
      return false;
    }
    ZeroRaxImage(&buffer);
  }
  view = RaxImg();
  if (GetRaxImageRegion(&view, &buffer, 0, 0, width, height) != NO_ERRORS) {
    view = RaxImg();
    return false;
  }
  return true;
}

ImagePool* CreateImagePool() { return new ImagePoolImpl(); }

void DestroyImagePool(ImagePool*& pool) {
  delete pool;
  pool = nullptr;
}

namespace detail {

StepName SplitStepName(const std::string& name) {
  const size_t bar = name.rfind('|');
  if (bar == std::string::npos) return StepName{std::string(), name};
  return StepName{name.substr(0, bar), name.substr(bar + 1)};
}

StepWord ParseStep(const std::string& step) {
  // Tested in this order; no word begins another.
  static const struct {
    const char* word;
    StepKind kind;
  } kWords[] = {
      {"gray", StepKind::kGray},         {"saturation", StepKind::kSaturation},
      {"channel", StepKind::kChannel},   {"gradient", StepKind::kGradient},
      {"canny", StepKind::kCanny},       {"rawCanny", StepKind::kRawCanny},
      {"filter", StepKind::kFilter},     {"noSalt", StepKind::kNoSalt},
  };
  for (const auto& w : kWords) {
    const size_t n = std::strlen(w.word);
    if (step.compare(0, n, w.word) != 0) continue;
    // atoi's reading (leading blanks, a sign, digits), without its undefined
    // behaviour on overflow: out-of-range numbers clamp, which keeps them
    // outside every range a step accepts.
    const char* rest = step.c_str() + n;
    const long v = std::strtol(rest, nullptr, 10);
    int number;
    if (v > INT_MAX)
      number = INT_MAX;
    else if (v < INT_MIN)
      number = INT_MIN;
    else
      number = static_cast<int>(v);
    return StepWord{w.kind, number};
  }
  return StepWord{StepKind::kNone, 0};
}

bool HasPixels(const RaxImg& img) {
  return img.pScan0 != nullptr && img.width > 0 && img.height > 0 && img.channels > 0;
}

}  // namespace detail

ImagePoolItem* ImagePoolImpl::EnsureImage(const std::string& name) {
  auto found = images_.find(name);
  if (found != images_.end()) return found->second.get();
  // The names still missing, from `name` down to the first base that exists
  // or that applies to the picture; a loop rather than recursion, since
  // names come from configuration files.
  std::vector<std::string> missing;
  std::string current = name;
  for (;;) {
    if (images_.count(current) != 0) break;
    missing.push_back(current);
    const StepName split = SplitStepName(current);
    if (!split.Chained()) break;
    current = split.base;
  }
  ImagePoolItem* item = nullptr;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const StepName split = SplitStepName(*it);
    const RaxImg& input = split.Chained() ? images_.at(split.base)->view : source_.view;
    auto created = std::make_unique<ImagePoolItem>();
    detail::ComputeStep(ParseStep(split.step), input, created.get(), &scratch_);
    item = created.get();
    images_.emplace(*it, std::move(created));
  }
  return item;
}

const RaxImg* ImagePoolImpl::GetImage(const std::string& name) { return &EnsureImage(name)->view; }

const RaxImg* ImagePoolImpl::GetIntegralImage(const std::string& name) {
  auto found = integrals_.find(name);
  if (found != integrals_.end()) return &found->second->view;
  const RaxImg& image = EnsureImage(name)->view;
  auto created = std::make_unique<ImagePoolItem>();
  ComputeIntegral(created.get(), image);
  const RaxImg* view = &created->view;
  integrals_.emplace(name, std::move(created));
  return view;
}

void ImagePoolImpl::ComputeIntegral(ImagePoolItem* item, const RaxImg& image) {
  // A processed image that could not be computed has no integral either, so
  // a classifier never reads sums of another picture's size.
  if (!HasPixels(image)) {
    item->Clear();
    return;
  }
  const int w = image.width;
  const int h = image.height;
  const int c = image.channels;
  if (!item->Reserve(w + 1, h + 1, c, TYP_INT32)) return;
  // Only the first row and column need zeros: IntegrateImage writes the rest.
  RaxImg& v = item->view;
  std::memset(v.pScan0, 0, static_cast<size_t>(w + 1) * c * sizeof(int32_t));
  for (int y = 1; y <= h; ++y)
    std::memset(v.pScan0 + static_cast<int64_t>(y) * v.stride, 0, c * sizeof(int32_t));
  RaxImg inner = RaxImg();
  if (GetRaxImageRegion(&inner, &v, 1, 1, w, h) != NO_ERRORS ||
      IntegrateImage(&inner, &image, SO_BOTH) != NO_ERRORS)
    item->Clear();
}

bool ImagePoolImpl::SetImage(const RaxImg* image) {
  if (image == nullptr) return true;
  // A picture without pixels computes nothing; the entries keep what they
  // hold, and the pool's copy of the picture becomes empty.
  if (AssureRaxImageIsValid(image) != 0 || !HasPixels(*image)) {
    source_.Clear();
    return true;
  }
  if (!source_.Reserve(image->width, image->height, image->channels, GetRaxImageType(image)) ||
      CopyRaxImage(&source_.view, image) != NO_ERRORS) {
    source_.Clear();
    return true;
  }

  // Steps applied to the picture, in map order; the edge maps are set aside
  // so that one gradient pass serves all of them.
  std::vector<ImagePoolItem*> canny[3];
  for (auto& entry : images_) {
    const StepName split = SplitStepName(entry.first);
    if (split.Chained()) continue;
    const StepWord word = ParseStep(split.step);
    if (word.kind == StepKind::kCanny && word.number >= 0 && word.number <= 2) {
      canny[word.number].push_back(entry.second.get());
      continue;
    }
    detail::ComputeStep(word, source_.view, entry.second.get(), &scratch_);
  }

  if (!canny[0].empty() || !canny[1].empty() || !canny[2].empty()) {
    const RaxImg& src = source_.view;
    const bool gray8 = GetRaxImageType(&src) == TYP_UINT8 && src.channels == 1;
    RaxImg* out[3] = {nullptr, nullptr, nullptr};
    for (int n = 0; n < 3; ++n) {
      for (ImagePoolItem* item : canny[n]) {
        if (!gray8 || !item->Reserve(src.width, src.height, 1, TYP_UINT8)) {
          item->Clear();
          continue;
        }
        if (out[n] == nullptr) out[n] = &item->view;
      }
    }
    if (gray8) {
      detail::ComputeCannyMaps(src, out, &scratch_);
      // Entries with the same number ("canny" and "canny0") share the map.
      for (int n = 0; n < 3; ++n)
        for (ImagePoolItem* item : canny[n])
          if (out[n] != nullptr && &item->view != out[n] && HasPixels(item->view))
            CopyRaxImage(&item->view, out[n]);
    }
  }

  // Chained steps, in map order: a base is a proper beginning of its name,
  // so it comes first and is already refreshed when it is read.
  for (auto& entry : images_) {
    const StepName split = SplitStepName(entry.first);
    if (!split.Chained()) continue;
    auto base = images_.find(split.base);
    if (base == images_.end()) {
      entry.second->Clear();
      continue;
    }
    detail::ComputeStep(ParseStep(split.step), base->second->view, entry.second.get(),
                        &scratch_);
  }

  for (auto& entry : integrals_) {
    auto processed = images_.find(entry.first);
    if (processed == images_.end())
      entry.second->Clear();
    else
      ComputeIntegral(entry.second.get(), processed->second->view);
  }
  return true;
}

std::vector<std::string> ImagePoolImpl::GetImageNames() const {
  std::vector<std::string> names;
  names.reserve(images_.size());
  for (const auto& entry : images_) names.push_back(entry.first);
  return names;
}

std::vector<std::string> ImagePoolImpl::GetIntegralImageNames() const {
  std::vector<std::string> names;
  names.reserve(integrals_.size());
  for (const auto& entry : integrals_) names.push_back(entry.first);
  return names;
}

}  // namespace objed
