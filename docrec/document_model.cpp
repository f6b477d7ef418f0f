/*
 * Loads a JSON description of document types into a collection of documents, templates, zones and
 * fields, and looks those parts up by name. LoadDocumentCollection parses the file and builds each
 * type through LoadDocument, LoadDocumentTemplate, LoadDocumentZone and LoadDocumentField into a
 * scratch collection. It swaps that collection into the target only after everything has loaded,
 * so a throw leaves the target as it was. Every getter goes through MapLookup, so a missing name
 * throws std::out_of_range. A zone's bands come from one "band" or "rect", or from a list of them;
 * a rect becomes a band along its middle row.
 */
#include "docrec/document_model.h"

#include <algorithm>
#include <stdexcept>

#include "docrec/detail/map_lookup.h"

namespace zorvek_internal {

namespace {

// Keys in the map's own iteration order.
template <class Map>
std::vector<std::string> KeysOf(const Map& map) {
  std::vector<std::string> keys;
  keys.reserve(map.size());
  for (const auto& entry : map) keys.push_back(entry.first);
  return keys;
}

std::vector<std::string> KeysOfNode(const vl::yajl::Node& node) {
  std::vector<std::string> keys;
  node.GetKeys(keys);
  return keys;
}

// The "workflow_arguments" object is optional; each value is read as text and overwrites any entry
// of the same key.
void LoadArguments(ArgumentMap& arguments, const vl::yajl::Node& node) {
  if (!node.HasChild("workflow_arguments")) return;
  const vl::yajl::Node args = node["workflow_arguments"];
  for (const std::string& key : KeysOfNode(args)) arguments[key] = args[key].GetString();
}

// A sum of two file integers as the 32-bit arithmetic of the file format
// gives it: wrapped, never undefined.
int32_t Add32(int32_t a, int32_t b) {
  // Wraps through unsigned arithmetic: 2147483647 + 1 gives -2147483648 without undefined
  // behaviour.
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

// A linear search over the group's output list.
bool PostprocessingGroup::HasOutputField(const std::string& name) const {
  return std::find(output_fields.begin(), output_fields.end(), name) != output_fields.end();
}

const std::string& DocumentField::GetArgument(const std::string& key) const {
  return detail::MapLookup(arguments_, key);
}

const std::unique_ptr<DocumentField>& DocumentZone::GetField(const std::string& name) const {
  return detail::MapLookup(fields_, name);
}

std::vector<std::string> DocumentZone::GetFieldNames() const { return KeysOf(fields_); }

const std::string& DocumentZone::GetArgument(const std::string& key) const {
  return detail::MapLookup(arguments_, key);
}

const std::unique_ptr<DocumentZone>& DocumentTemplate::GetZone(const std::string& name) const {
  return detail::MapLookup(zones_, name);
}

std::vector<std::string> DocumentTemplate::GetZoneNames() const { return KeysOf(zones_); }

const std::unique_ptr<DocumentTemplate>& Document::GetTemplate(const std::string& name) const {
  return detail::MapLookup(templates_, name);
}

std::vector<std::string> Document::GetTemplateNames() const { return KeysOf(templates_); }

const std::unique_ptr<Document>& DocumentCollection::GetDocument(
    const std::string& document_type) const {
  return detail::MapLookup(documents_, document_type);
}

const std::string& DocumentCollection::GetDocumentType(const std::string& template_name) const {
  return detail::MapLookup(template_types_, template_name);
}

std::vector<std::string> DocumentCollection::GetDocumentTypes() const {
  return KeysOf(documents_);
}

void LoadDocumentCollection(DocumentCollection& collection, const vl::utils::FilePath& path) {
  vl::yajl::Document json;
  json.Parse(path.GetTextFileContent());
  const vl::yajl::Node root = json.GetRoot();

  DocumentCollection loaded;
  // Each top-level key of the file is a document type.
  for (const std::string& type : KeysOfNode(root)) {
    auto document = std::make_unique<Document>();
    LoadDocument(*document, type, root[type]);
    for (const auto& tpl : document->GetTemplates()) {
      // A template name is how a match names its document: held by two
      // document types, one of them could never be reported. The same type
      // met again (a repeated key) loads the same templates and may keep them.
      const auto held = loaded.template_types_.find(tpl.first);
      if (held != loaded.template_types_.end() && held->second != type)
        throw std::invalid_argument("Duplicate template name " + tpl.first);
      loaded.template_types_[tpl.first] = type;
    }
    loaded.documents_[type] = std::move(document);
  }
  // Swapped in only after every type has loaded, so a throw above leaves the collection untouched.
  collection.documents_.swap(loaded.documents_);
  collection.template_types_.swap(loaded.template_types_);
}

// Without "templates" the node itself is the only template, named after the document type: a type
// "passport" whose node holds "zones" gets a template "passport".
void LoadDocument(Document& document, const std::string& document_type,
                  const vl::yajl::Node& node) {
  if (node.HasChild("templates")) {
    const vl::yajl::Node templates = node["templates"];
    for (const std::string& name : KeysOfNode(templates)) {
      auto tpl = std::make_unique<DocumentTemplate>();
      LoadDocumentTemplate(*tpl, templates[name]);
      document.templates_[name] = std::move(tpl);
    }
  } else {
    auto tpl = std::make_unique<DocumentTemplate>();
    LoadDocumentTemplate(*tpl, node);
    document.templates_[document_type] = std::move(tpl);
  }
  if (node.HasChild("expected_fields")) node["expected_fields"].FillVector(document.expected_fields_);
  if (node.HasChild("postprocessing_groups")) {
    const vl::yajl::Node groups = node["postprocessing_groups"];
    for (const std::string& name : KeysOfNode(groups)) {
      auto group = std::make_unique<PostprocessingGroup>();
      LoadPostprocessingGroup(*group, groups[name]);
      document.groups_[name] = std::move(group);
    }
  }
}

void LoadDocumentTemplate(DocumentTemplate& tpl, const vl::yajl::Node& node) {
  const vl::yajl::Node zones = node["zones"];
  for (const std::string& name : KeysOfNode(zones)) {
    auto zone = std::make_unique<DocumentZone>();
    LoadDocumentZone(*zone, zones[name]);
    tpl.zones_[name] = std::move(zone);
  }
  if (node.HasChild("size")) {
    const vl::yajl::Node size = node["size"];
    // Height first: a one-element size fails on the missing height.
    tpl.size_.height = size[1].GetInt();
    // Stored as [width, height]; without "size" the default ImageSize is kept.
    tpl.size_.width = size[0].GetInt();
  } else {
    tpl.size_ = ImageSize();
  }
}

// The workflow is read first; "fields" is optional.
void LoadDocumentZone(DocumentZone& zone, const vl::yajl::Node& node) {
  zone.workflow_ = node["workflow"].GetString();
  LoadArguments(zone.arguments_, node);
  if (node.HasChild("fields")) {
    const vl::yajl::Node fields = node["fields"];
    for (const std::string& name : KeysOfNode(fields)) {
      auto field = std::make_unique<DocumentField>();
      LoadDocumentField(*field, fields[name], name);
      zone.fields_[name] = std::move(field);
    }
  }
  // Cleared first so the zone keeps only this node's bands. "band" wins over "rect", which wins
  // over a list; with both "bands" and "rects", "bands" is read. A zone with none of them has no
  // bands.
  zone.bands_.clear();
  if (node.HasChild("band")) {
    zone.bands_.push_back(ParseZoneBand(node["band"]));
  } else if (node.HasChild("rect")) {
    zone.bands_.push_back(ParseZoneRect(node["rect"]));
  } else if (node.HasChild("bands") || node.HasChild("rects")) {
    const bool rects = !node.HasChild("bands");
    const vl::yajl::Node list = node[rects ? "rects" : "bands"];
    const int count = list.GetLength();
    zone.bands_.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
      zone.bands_.push_back(rects ? ParseZoneRect(list[i]) : ParseZoneBand(list[i]));
  }
}

void LoadDocumentField(DocumentField& field, const vl::yajl::Node& node, const std::string& name) {
  field.name_ = name;
  // A field without "type" is a "string" field, the only type that common data-recogniser zones
  // read.
  field.type_ = node.HasChild("type") ? node["type"].GetString() : std::string("string");
  LoadArguments(field.arguments_, node);
}

void LoadPostprocessingGroup(PostprocessingGroup& group, const vl::yajl::Node& node) {
  node["input_fields"].FillVector(group.input_fields);
  node["output_fields"].FillVector(group.output_fields);
  group.postprocessor = node["postprocessor"].GetString();
}

ZoneBand ParseZoneBand(const vl::yajl::Node& node) {
  ZoneBand band;
  // Layout [x0, y0, x1, y1, height], read from the last element, as the size is, so a short array
  // fails before the band is filled.
  band.height = node[4].GetInt();
  band.y1 = node[3].GetInt();
  band.x1 = node[2].GetInt();
  band.y0 = node[1].GetInt();
  band.x0 = node[0].GetInt();
  return band;
}

// Layout [x, y, w, h]: the band runs from x to x + w along row y + h/2, with height h. Example:
// [10, 20, 30, 8] gives x0 10, y0 = y1 = 24, x1 40, height 8; h = 7 puts the row at y + 3.
ZoneBand ParseZoneRect(const vl::yajl::Node& node) {
  const int32_t h = node[3].GetInt();
  const int32_t w = node[2].GetInt();
  const int32_t y = node[1].GetInt();
  const int32_t x = node[0].GetInt();
  ZoneBand band;
  band.x0 = x;
  band.y0 = Add32(y, h / 2);
  band.x1 = Add32(x, w);
  band.y1 = band.y0;
  band.height = h;
  return band;
}

}  // namespace zorvek_internal
