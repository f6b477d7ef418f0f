/*
 * Stamps a configured type and quadrangle onto finder results. Create reads the settings,
 * CreateSession copies them into a session, and the session's Process builds one stamp record. It
 * copies the stamp's flagged fields into every record, first seeding an empty result list with the
 * stamp itself.
 */
#include "tplfinder/dummy_tplfinder.h"

namespace vl {
namespace tplfinder {

void DummyTplFinderEngineSession::Process(TplFinderResults& results, const RaxImg* image,
                                          vl::ocr::ConfidenceInfo& /*confidence*/) {
  // The corners are fractions, so with a null picture every corner scales to (0, 0).
  const double width = image != nullptr ? static_cast<double>(image->width) : 0.0;
  const double height = image != nullptr ? static_cast<double>(image->height) : 0.0;

  TplFinderResult stamp;
  if (settings_.set_type) {
    stamp.doc_type = settings_.doc_type;
    stamp.type_score = 1.0;
  }
  if (settings_.set_quad) {
    for (int i = 0; i < 4; ++i) {
      // For example, the corner (0.5, 0.25) on an 800 x 600 picture becomes (400, 150).
      stamp.quad[i] = vl::pnt2<double>(settings_.doc_quad[i].x * width,
                                       settings_.doc_quad[i].y * height);
    }
    stamp.quad_score = 1.0;
  }

  // The seeded record is the stamp, so the loop below rewrites it with the same values.
  if (results.empty()) results.push_back({stamp});
  for (std::vector<TplFinderResult>& variant : results) {
    for (TplFinderResult& record : variant) {
      if (settings_.set_type) {
        record.doc_type = stamp.doc_type;
        record.type_score = stamp.type_score;
      }
      if (settings_.set_quad) {
        record.quad = stamp.quad;
        record.quad_score = stamp.quad_score;
      }
    }
  }
}

std::unique_ptr<TplFinderSession> DummyTplFinderEngine::CreateSession(
    const std::vector<std::string>& /*template_names*/) const {
  return std::make_unique<DummyTplFinderEngineSession>(settings_);
}

void DummyTplFinderEngine::Process(TplFinderResults& results, const RaxImg* image,
                                   vl::ocr::ConfidenceInfo& confidence) const {
  // A new session per call, so no state carries over between engine-level calls.
  CreateSession({})->Process(results, image, confidence);
}

std::unique_ptr<TplFinderEngineInteface> DummyTplFinderEngine::Create(
    const vl::yajl::Node& settings, const vl::utils::FilePath& /*folder*/) const {
  DummyTplFinderSettings read;
  read.set_type = settings["set_type"].GetBool();
  read.set_quad = settings["set_quad"].GetBool();
  if (read.set_type) read.doc_type = settings["doc_type"].GetString();
  if (read.set_quad) {
    const vl::yajl::Node corners = settings["doc_quad"];
    for (int i = 0; i < 4; ++i) {
      const vl::yajl::Node corner = corners[i];
      // Positions of x and y within each [x, y] pair.
      const int x = 0;
      const int y = 1;
      read.doc_quad[i] = vl::pnt2<double>(corner[x].GetDouble(), corner[y].GetDouble());
    }
  }
  return std::make_unique<DummyTplFinderEngine>(read);
}

}  // namespace tplfinder
}  // namespace vl
