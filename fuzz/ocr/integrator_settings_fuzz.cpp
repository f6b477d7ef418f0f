// Takes the input as a component node and creates from it, through the
// registries, an integrator, a stopper, a rejector and a rejecting
// integrator (no file is read). Each one that configures is fed fixed
// readings (empty, a cell without variants, single variants, repeated codes,
// spaces, weights of 0), cloned, fed again and asked for its results.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "foundation/yajl_node.h"
#include "ocr/integrator.h"
#include "ocr/ocr_types.h"
#include "ocr/rejecting_integrator.h"
#include "ocr/rejector.h"
#include "ocr/stopper.h"

namespace {

using vl::ocr::ConfidenceInfo;
using vl::ocr::IntegrationResult;
using vl::ocr::OcrCell;
using vl::ocr::OcrCellVariant;
using vl::ocr::OcrField;
using vl::ocr::OcrString;

OcrCell CellOf(std::vector<OcrCellVariant> variants) {
  return OcrCell(vl::rect2<int>(1, 2, 3, 4), std::move(variants));
}

struct Reading {
  OcrString text;
  double weight;
};

std::vector<Reading> Readings() {
  std::vector<Reading> readings;
  readings.push_back({OcrString(), 1.0});

  OcrString sure;
  for (uint16_t code : {'A', 'B', 'C'}) sure.push_back(CellOf({{code, 1.0, 0.0}}));
  readings.push_back({sure, 1.0});

  OcrString variantless;
  variantless.push_back(CellOf({{'A', 0.9, 0.0}, {'B', 0.1, 0.0}}));
  variantless.push_back(OcrCell());
  variantless.push_back(CellOf({{'C', 0.5, 0.0}, {'D', 0.5, 0.0}}));
  readings.push_back({variantless, 1.0});

  OcrString mixed;
  mixed.push_back(CellOf({{' ', 0.7, 0.0}, {'A', 0.3, 0.0}}));
  mixed.push_back(CellOf({{'A', 0.4, 1.0}, {'A', 0.6, 2.0}, {'B', 0.0, 0.0}}));
  mixed.push_back(CellOf({{'@', 0.2, 0.0}, {'X', 0.8, 0.0}}));
  mixed.push_back(CellOf({{'C', 0.0, 0.0}, {'D', 0.0, 0.0}}));
  mixed.attributes = OcrString::accepted;
  mixed.flags = {1, 0, 1, 0};
  readings.push_back({mixed, 0.0});

  readings.push_back({sure, 0.0});
  readings.push_back({sure, 0.1});
  readings.push_back({OcrString(), 0.0});
  readings.push_back({variantless, 0.0});
  return readings;
}

void Touch(const IntegrationResult& result) {
  volatile double sink = result.mean_weight + result.stop_confidence + result.count +
                         result.info.GetConfidence();
  for (const OcrCell& cell : result.text.cells)
    for (const OcrCellVariant& v : cell.variants) sink = sink + v.confidence + v.code;
  (void)sink;
}

void Exercise(vl::ocr::Integrator& integrator, const std::vector<Reading>& readings) {
  for (const Reading& r : readings) {
    integrator.AddString(r.text, ConfidenceInfo(), r.weight);
    Touch(integrator.GetResult());
  }
  integrator.AddString(readings[1].text, 1.0);
  Touch(integrator.GetResult());
  (void)integrator.GetCount();
}

void Exercise(vl::ocr::Stopper& stopper, const std::vector<Reading>& readings) {
  IntegrationResult result;
  for (const Reading& r : readings) {
    stopper.Push(result, r.text, ConfidenceInfo());
    stopper.Push(result, OcrField(r.text, ConfidenceInfo()));
    stopper.Push(result, r.text);
  }
  Touch(result);
}

void Exercise(vl::ocr::Rejector& rejector, const std::vector<Reading>& readings) {
  for (const Reading& r : readings) {
    OcrString text = r.text;
    ConfidenceInfo info;
    rejector.Reject(text, info);
    rejector.Reject(text);
  }
}

void Exercise(vl::ocr::RejectingIntegrator& integrator, const std::vector<Reading>& readings) {
  for (const Reading& r : readings) {
    integrator.AddString(r.text, ConfidenceInfo());
    integrator.AddField(OcrField(r.text, ConfidenceInfo()));
    Touch(integrator.GetResult());
    Touch(integrator.GetResult());
  }
  (void)integrator.GetCount();
}

// Creates with `create`; a configuration the component refuses ends here.
// Then feeds it, its clone, and it again after a reset.
template <class Create>
void Run(Create create, const std::vector<Reading>& readings) {
  decltype(create()) component;
  try {
    component = create();
  } catch (const std::exception&) {
    return;
  }
  Exercise(*component, readings);
  auto clone = component->Clone();
  Exercise(*clone, readings);
  component->Reset();
  Exercise(*component, readings);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vl::yajl::Document doc;
  try {
    doc.Parse(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception&) {
    return 0;
  }
  const vl::yajl::Node root = doc.GetRoot();
  static const std::vector<Reading> readings = Readings();
  Run([&] { return vl::ocr::CreateIntegrator(root); }, readings);
  Run([&] { return vl::ocr::CreateStopper(root); }, readings);
  Run([&] { return vl::ocr::CreateRejectingIntegrator(root); }, readings);
  // A rejector has no Reset; it is judged through its clone as well.
  std::unique_ptr<vl::ocr::Rejector> rejector;
  try {
    rejector = vl::ocr::CreateRejector(root);
  } catch (const std::exception&) {
    return 0;
  }
  Exercise(*rejector, readings);
  Exercise(*rejector->Clone(), readings);
  return 0;
}
