// A projective transform from 300 correspondences of which half are wrong,
// with the settings of the matcher's random run (a bounded random sampler of
// 1000 samples of four, 3 seeds, 1 result, inlier threshold 3 px, sample
// spread at least 20 px and ratio deviation at most 0.8, the transform
// check, refinement up to depth 1000), beside cv::findHomography with
// RANSAC, threshold 3.0 and 1000 iterations. The OpenCV case needs
// opencv_calib3d, which this folder's build links only when
// ZV_HAVE_OPENCV_CALIB3D is defined. Items are correspondences.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "matching/ransac.h"

#if defined(ZV_HAVE_OPENCV) && defined(ZV_HAVE_OPENCV_CALIB3D)
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

namespace {

using vl::matcher::Correspondence;
using P = vl::pnt2<double>;

constexpr int kW = 640, kH = 400, kPairs = 300;
constexpr int kIterations = 1000;

P Map(const double* h, const P& p) {
  const double c = h[6] * p.x + h[7] * p.y + h[8];
  return P((h[0] * p.x + h[1] * p.y + h[2]) / c, (h[3] * p.x + h[4] * p.y + h[5]) / c);
}

// Every other pair follows a mild perspective (with half a pixel of noise);
// the rest match random picture points. Weights fall from 1 to 0.1 as the
// matcher's do.
const Correspondence& Scene() {
  static const Correspondence c = [] {
    const double h[9] = {0.9, 0.1, 40, -0.07, 1.02, 25, 1.2e-4, -8e-5, 1};
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> x(0, kW - 1), y(0, kH - 1), n(-0.5, 0.5);
    Correspondence s;
    for (int i = 0; i < kPairs; ++i) {
      const P f(x(gen), y(gen));
      P t = i % 2 == 0 ? Map(h, f) : P(x(gen) * 1.2, y(gen) * 1.2);
      if (i % 2 == 0) t = P(t.x + n(gen), t.y + n(gen));
      s.points1.push_back(f);
      s.points2.push_back(t);
      s.edges.push_back({i, i, 1.0 - 0.9 * i / (kPairs - 1)});
    }
    return s;
  }();
  return c;
}

void BM_RansacRunB(benchmark::State& state) {
  using namespace vl::matcher;
  const Correspondence& c = Scene();
  Projective2dTransformator transformator(kW, kH);
  Projective2dTransformRestrictor restrictor(kW, kH);
  restrictor.set_transformator(&transformator);
  size_t found = 0;
  for (auto _ : state) {
    Ransac ransac(BoundedRandomSampler<P, P>(kIterations, 4), transformator,
                  Projective2dRegressor(), 0.5, 9.0, 0.0);
    ransac.add_sample_restrictor(Projective2dSampleRestrictor(400, 0.8));
    ransac.add_transform_restrictor(restrictor);
    ransac.load_correspondence(c);
    const auto models = ransac.iterate(3, 1, kIterations, kIterations, kIterations, 1000);
    found = models.size();
    benchmark::DoNotOptimize(models.data());
  }
  state.counters["models"] = static_cast<double>(found);
  state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_RansacRunB)->Unit(benchmark::kMicrosecond);

#if defined(ZV_HAVE_OPENCV) && defined(ZV_HAVE_OPENCV_CALIB3D)
void BM_CvFindHomographyRansac(benchmark::State& state) {
  const Correspondence& c = Scene();
  std::vector<cv::Point2f> from, to;
  for (const auto& e : c.edges) {
    from.emplace_back(static_cast<float>(c.points1[e.first].x),
                      static_cast<float>(c.points1[e.first].y));
    to.emplace_back(static_cast<float>(c.points2[e.second].x),
                    static_cast<float>(c.points2[e.second].y));
  }
  cv::setNumThreads(1);
  for (auto _ : state) {
    cv::Mat h = cv::findHomography(from, to, cv::RANSAC, 3.0, cv::noArray(), kIterations);
    benchmark::DoNotOptimize(h.data);
  }
  cv::setNumThreads(-1);
  state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_CvFindHomographyRansac)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
