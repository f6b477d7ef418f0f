// Takes the input as a documents file, served from memory, and loads it.
// A collection that loads is walked through every read accessor; for each
// template with a positive size a region extractor is built on a fixed
// quadrangle and asked for the sizes and quadrangles of every zone. No zone
// picture is allocated: a band may be billions of pixels long. Errors that
// the loader and the extractor document (std::invalid_argument,
// std::out_of_range, std::runtime_error) are expected outcomes; anything
// else escaping, crashes and sanitizer reports are findings.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "docrec/document_model.h"
#include "docrec/roi_extractor.h"
#include "tests/support/memory_files.h"

namespace {

using namespace zorvek_internal;

size_t Walk(const DocumentCollection& collection) {
  size_t seen = 0;
  for (const std::string& type : collection.GetDocumentTypes()) {
    const Document& doc = *collection.GetDocument(type);
    seen += doc.GetExpectedFields().size();
    for (const auto& group : doc.GetPostprocessingGroups()) {
      seen += group.second->GetInputFields().size() + group.second->GetPostprocessor().size();
      for (const std::string& out : group.second->GetOutputFields())
        seen += group.second->HasOutputField(out);
    }
    for (const std::string& name : doc.GetTemplateNames()) {
      if (collection.GetDocumentType(name) != type) __builtin_trap();  // a refused duplicate
      const DocumentTemplate& tpl = *doc.GetTemplate(name);
      for (const std::string& zone_name : tpl.GetZoneNames()) {
        const DocumentZone& zone = *tpl.GetZone(zone_name);
        seen += zone.GetWorkflow().size() + zone.GetBands().size();
        for (const auto& arg : zone.GetArguments())
          seen += zone.HasArgument(arg.first) + zone.GetArgument(arg.first).size();
        for (const std::string& field_name : zone.GetFieldNames()) {
          const DocumentField& field = *zone.GetField(field_name);
          seen += field.GetType().size() + field.GetName().size();
          for (const auto& arg : field.GetArguments())
            seen += field.HasArgument(arg.first) + field.GetArgument(arg.first).size();
        }
      }
      const ImageSize size = tpl.GetSize();
      if (size.width <= 0 || size.height <= 0) continue;
      FindQuadResult match;
      match.quad = vl::quad2<double>({12.5, 20}, {610, 31}, {598, 402.25}, {4, 390});
      try {
        const RoiExtractor extractor(doc.GetTemplate(name), match, 640, 480);
        for (const std::string& zone_name : tpl.GetZoneNames()) {
          seen += extractor.ZoneSizes(zone_name).size();
          seen += extractor.ZoneQuadrangles(zone_name).size();
        }
      } catch (const std::runtime_error&) {
      } catch (const std::invalid_argument&) {
      }
    }
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DocumentCollection collection;
  try {
    LoadDocumentCollection(
        collection,
        zv_test::Files({{"documents.json", std::string(reinterpret_cast<const char*>(data), size)}},
                       "documents.json"));
  } catch (const std::invalid_argument&) {
    return 0;
  } catch (const std::out_of_range&) {
    return 0;
  } catch (const std::runtime_error&) {
    return 0;
  }
  volatile size_t sink = Walk(collection);
  (void)sink;
  return 0;
}
