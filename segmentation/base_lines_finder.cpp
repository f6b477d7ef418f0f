// The base-line finder interface, the common and absgrad finders and the
// profile helpers they share.
#include "segmentation/base_lines_finder.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "image/filter/filter.h"
#include "segmentation/detail/profiles.h"

namespace vl {
namespace linesgm {
namespace {

const vl::ocr::Registrar<BaseLinesFinderRegistry, CommonBaseLinesFinder>
    kRegisterCommonBaseLinesFinder;
const vl::ocr::Registrar<BaseLinesFinderRegistry, AbsgradBaseLinesFinder>
    kRegisterAbsgradBaseLinesFinder;

}  // namespace

namespace detail {

std::vector<float> BuildRowProfile(const RaxImg* image, ImageProjectionProvider* provider) {
  if (AssureRaxImageIsValid(image) != 0) throw std::invalid_argument("Received invalid image!");
  if (provider == nullptr)
    throw std::invalid_argument("Received invalid image projection provider!");
  return provider->Build(image, false);
}

}  // namespace detail

std::unique_ptr<BaseLinesFinder> BaseLinesFinder::Create(
    const vl::utils::FilePath& settings_file) const {
  vl::yajl::Document document;
  vl::ocr::detail::ParseConfigurationFile(settings_file, document);
  return Create(document.GetRoot(), settings_file.GetParent());
}

// ---- helpers -------------------------------------------------------------------

void NormalizeProfile(std::vector<float>& v, double sigma, bool invert, double min_range) {
  if (v.empty()) return;
  const float high = *std::max_element(v.begin(), v.end());
  const float low = *std::min_element(v.begin(), v.end());
  float range = high - low;
  const float least = static_cast<float>(min_range);
  // min_range floors the divisor so that a near-flat profile is not stretched to full scale: with
  // high 0.3, low 0.2 and min_range 0.5, values map into [0, 0.2].
  if (range < least) range = least;
  // invert maps the maximum to 0 instead of the minimum, so low-valued rows become peaks.
  for (float& x : v) x = invert ? (high - x) / range : (x - low) / range;
  if (sigma > 0) {
    // Statuses unchecked: a profile the filter refuses stays unsmoothed.
    RaxImg column{};
    // The vector is wrapped as a one-pixel-wide float column and filtered onto itself, so
    // smoothing runs along the rows.
    WrapSolidBufferWithRaxImage(&column, v.data(), 1, static_cast<int>(v.size()), 1, TYP_REAL32);
    GaussFilterImage(&column, &column, 0, sigma, BO_VOID);
  }
}

void FindDensestBand(const std::vector<float>& v, int& top, int& bottom, int min_height,
                     int max_height) {
  const int64_t n = static_cast<int64_t>(v.size());
  // The band is a core window w plus `half` rows on each side, max_height in all: min 10 and max
  // 30 give half 10 and w 10; min 10 and max 31 give half 10 and w 11.
  const int64_t half = (int64_t{max_height} - min_height) / 2;
  const int64_t w = max_height - 2 * half;
  // Without usable bounds there is no band height to look for: the window
  // would be empty or negative and the sum would read outside v.
  if (n < 2 || min_height < 0 || max_height < 0 || w < 1) {
    top = 0;
    bottom = static_cast<int>(n);
    return;
  }
  const int64_t best_end = FindDensestWindowEnd(v, w, nullptr);
  int64_t t = best_end - w - half;
  int64_t b = best_end + half;
  // A band that sticks out at one end is shifted back inside at full height: n 50, best_end 5, w
  // 10 and half 10 give t -15 and b 15, then t 0 and b 30.
  if (t < 0) {
    b -= t;
    t = 0;
  } else if (b > n) {
    t += n - b;
    b = n;
  }
  top = static_cast<int>(std::max<int64_t>(t, 0));
  bottom = static_cast<int>(std::min<int64_t>(b, n));
}

int64_t FindDensestWindowEnd(const std::vector<float>& v, int64_t window, float* best_sum) {
  const int64_t n = static_cast<int64_t>(v.size());
  float best = -1.0f;
  float sum = 0.0f;
  int64_t best_end = 0;
  // The window holds window + 1 values; the last value never enters.
  for (int64_t i = 0; i + 1 < n; ++i) {
    // Once more than window values have entered, the oldest leaves, keeping window + 1 in the sum:
    // with window 2 at i 3, v[0] leaves.
    if (i > window) sum -= v[static_cast<size_t>(i - window - 1)];
    sum += v[static_cast<size_t>(i)];
    // Strictly greater keeps the earliest of equal sums. The early, partial sums compete too. With
    // fewer than two values the loop never runs, giving end 0 and sum -1.
    if (sum > best) {
      best = sum;
      best_end = i + 1;
    }
  }
  if (best_sum != nullptr) *best_sum = best;
  return best_end;
}

// ---- common --------------------------------------------------------------------

CommonBaseLinesFinder::CommonBaseLinesFinder(const vl::yajl::Node& settings)
    : k0_(settings["k0"].GetDouble()),
      k1_(settings["k1"].GetDouble()),
      use_ad_(settings["useAD"].GetBool()) {
  // Above 0.5 the starting window would be empty, above 1 outside the line.
  if (!(k0_ >= 0 && k0_ <= 0.5)) throw std::invalid_argument("k0 must lie in [0, 0.5]");
}

BaseLines CommonBaseLinesFinder::FindBaseLines(const RaxImg* image, int, int,
                                               ImageProjectionProvider* provider) const {
  const std::vector<float> p = detail::BuildRowProfile(image, provider);
  const int h = static_cast<int>(p.size());
  if (h < 2) return BaseLines{0, h};

  // The starting window drops a k0 fraction at each end: h 100 and k0 0.25 give i 25 and len 50,
  // rows 25 to 74.
  int i = static_cast<int>(h * k0_);
  int len = h - 2 * i;
  float sum = 0.0f;
  for (int r = i; r < i + len; ++r) sum += p[static_cast<size_t>(r)];

  // Grows one row per step toward the larger neighbour (ties grow downward), adding that value. It
  // stops once the sum exceeds k1 * len * that value, or when both neighbours are below 0.1; a
  // neighbour outside the image reads 0.
  while (len < h) {
    const float up = i > 0 ? p[static_cast<size_t>(i - 1)] : 0.0f;
    const float down = i + len < h ? p[static_cast<size_t>(i + len)] : 0.0f;
    const float f = up >= down ? up : down;
    const float limit = static_cast<float>(len) * f;
    if (static_cast<double>(sum) > static_cast<double>(limit) * k1_ || (up < 0.1 && down < 0.1))
      break;
    sum += f;
    if (up > down) --i;
    ++len;
  }
  BaseLines lines{i, i + len};

  if (use_ad_) {
    // Rows, from the inner quarters outwards, whose value is below a tenth
    // of the window's mean mark the ends of the main body.
    const int q = len / 4;
    const auto sparse = [&](int row) {
      const float scaled = p[static_cast<size_t>(row)] * static_cast<float>(len);
      return 0.1 * static_cast<double>(sum) > static_cast<double>(scaled);
    };
    for (int j = i + q; j >= i; --j)
      if (sparse(j)) {
        lines.top = j;
        break;
      }
    const int end = lines.bottom;
    for (int k = i + 3 * q; k <= end - 1; ++k)
      if (sparse(k)) {
        lines.bottom = k;
        break;
      }
  }
  return lines;
}

std::unique_ptr<BaseLinesFinder> CommonBaseLinesFinder::Create(
    const vl::yajl::Node& settings, const vl::utils::FilePath&) const {
  return std::make_unique<CommonBaseLinesFinder>(settings);
}

// ---- absgrad -------------------------------------------------------------------

BaseLines AbsgradBaseLinesFinder::FindBaseLines(const RaxImg* image, int min_height,
                                                int max_height,
                                                ImageProjectionProvider* provider) const {
  std::vector<float> p = detail::BuildRowProfile(image, provider);
  // Sigma 0 skips smoothing; the values are only scaled by their range, or by the floor when the
  // range is smaller.
  NormalizeProfile(p, 0, false);
  BaseLines lines;
  // min_height and max_height matter only to this finder; the common finder ignores them.
  FindDensestBand(p, lines.top, lines.bottom, min_height, max_height);
  return lines;
}

std::unique_ptr<BaseLinesFinder> AbsgradBaseLinesFinder::Create(const vl::yajl::Node&,
                                                                const vl::utils::FilePath&) const {
  return std::make_unique<AbsgradBaseLinesFinder>();
}

}  // namespace linesgm
}  // namespace vl
