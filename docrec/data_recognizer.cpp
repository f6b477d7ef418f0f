/*
 * Builds the document data recognizer from a JSON configuration node. It loads default argument
 * maps, loads component tables from files named relative to a folder, and optionally sets up an
 * MRZ engine with its session settings. Workflow arguments are read from a zone or field first and
 * fall back to the defaults. Sessions keep a reference to their recognizer and share its single
 * MRZ engine under its mutex; mrz_client_ marks which session the engine currently serves.
 */
#include "docrec/data_recognizer.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <set>
#include <stdexcept>

#include "docrec/detail/map_lookup.h"

namespace zorvek_internal {

namespace {

std::vector<std::string> KeysOf(const vl::yajl::Node& node) {
  std::vector<std::string> keys;
  node.GetKeys(keys);
  return keys;
}

// An absent section leaves the map as it is. Each member is read as a string and overwrites any
// earlier entry with the same name.
void LoadDefaults(ArgumentMap& defaults, const vl::yajl::Node& node, const char* key) {
  if (!node.HasChild(key)) return;
  const vl::yajl::Node section = node[key];
  for (const std::string& name : KeysOf(section)) defaults[name] = section[name].GetString();
}

// One component per member of the section, each from the file the member
// names relative to the folder. The section must be an object.
template <class T, class Create>
void LoadTable(DataRecognizer::Table<T>& table, const vl::yajl::Node& section,
               const vl::utils::FilePath& folder, Create create) {
  for (const std::string& name : KeysOf(section))
    table[name] = create(JoinFilePath(folder, section[name].GetString()));
}

// An argument set on the zone or field itself takes precedence over the default with the same key.
template <class Owner>
const std::string& ArgumentOf(const Owner& owner, const ArgumentMap& defaults,
                              const std::string& key) {
  if (owner.HasArgument(key)) return owner.GetArgument(key);
  return detail::MapLookup(defaults, key);
}

// The "C" locale for number parsing, made once; strtod alone would follow
// whatever locale the host program set.
locale_t CLocale() {
  // The locale is created on the first call and kept for the life of the process.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c_locale;
}

}  // namespace

const std::string& GetWorkflowArgument(const DocumentZone& zone, const ArgumentMap& defaults,
                                       const std::string& key) {
  return ArgumentOf(zone, defaults, key);
}

const std::string& GetWorkflowArgument(const DocumentField& field, const ArgumentMap& defaults,
                                       const std::string& key) {
  return ArgumentOf(field, defaults, key);
}

// Every run of digits becomes one entry, and any other character only separates runs. For example,
// "3, 5-12x" gives [3, 5, 12], and "-4" gives [4]. Text without digits gives an empty list.
std::vector<int> ParseAllowedLengths(const std::string& text) {
  std::vector<int> lengths;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
      value = std::min<int64_t>(INT_MAX, value * 10 + (text[i] - '0'));
    lengths.push_back(static_cast<int>(value));
  }
  return lengths;
}

// Parsing stops at the first character that is not part of a number, so "1.5x" gives 1.5. Empty or
// non-numeric text throws invalid_argument, and "1e999" throws out_of_range; these are the
// exception types std::stod uses.
double ParseZoom(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // errno is cleared first so that a stale ERANGE from an earlier call cannot be mistaken for an
  // overflow here.
  errno = 0;
  const double value = strtod_l(begin, &end, CLocale());
  if (end == begin) throw std::invalid_argument("invalid stod argument");
  if (errno == ERANGE) throw std::out_of_range("stod argument out of range");
  return value;
}

DataRecognizer::DataRecognizer(const vl::yajl::Node& node, const vl::utils::FilePath& folder) {
  LoadDefaults(zone_defaults_, node, "zone_defaults");
  LoadDefaults(field_defaults_, node, "field_defaults");
  // These five sections are read without a presence check. Only the highlighters, deshearer and
  // MRZ sections are optional.
  LoadTable(vert_sgm_, node["vert_sgm"], folder, vsg::CreateVerticalSegmentatorFromFile);
  LoadTable(ocr_engines_, node["ocr_engines"], folder, vl::ocr::CreateOcrEngineFromFile);
  LoadTable(line_sgm_, node["line_sgm"], folder, vl::linesgm::CreateLineSegmentatorFromFile);
  LoadTable(field_integs_, node["field_integs"], folder,
            vl::ocr::CreateRejectingIntegratorFromFile);
  LoadTable(field_postprocessors_, node["field_postprocessors"], folder,
            vl::ocr::CreatePostprocessorFromFile);
  if (node.HasChild("field_highlighters"))
    LoadTable(field_highlighters_, node["field_highlighters"], folder,
              vl::ocr::CreateHighlighterFromFile);
  if (node.HasChild("deshearer"))
    LoadTable(deshearers_, node["deshearer"], folder, vl::ocr::tr::CreateDeshearerEngineFromFile);
  if (node.HasChild("mrz_recognizer")) LoadMrzRecognizer(node["mrz_recognizer"], folder);
}

void DataRecognizer::LoadMrzRecognizer(const vl::yajl::Node& node,
                                       const vl::utils::FilePath& folder) {
  // A configuration error from the MRZ library is rethrown as runtime_error with its message. The
  // unknown-format error is thrown directly.
  const vl::utils::FilePath path = JoinFilePath(folder, node["config_path"].GetString());
  try {
    std::unique_ptr<MrzEngineConfig> config;
    const std::string extension = path.GetExtension();
    // The path goes to the engine's loader as a path, so a configuration
    // inside a zip bundle is read from the bundle.
    if (extension == "json")
      config = LoadMrzEngineConfig(path);
    else if (extension == "zip")
      config = LoadMrzEngineConfigFromZipBuffer(path.GetBinaryFileContent());
    else
      throw std::runtime_error("Unknown MRZ configuration format (" + path.String() + ")");
    mrz_engine_ = std::make_unique<MrzEngine>(*config);
    config.reset();

    mrz_session_settings_ = std::make_unique<MrzSessionSettings>();
    const vl::yajl::Node doctypes = node["mrz_doctypes"];
    // The types are gathered into a set, so repeated names count once. Names other than the four
    // checked below are ignored.
    std::set<std::string> types;
    const int count = doctypes.GetLength();
    for (int i = 0; i < count; ++i) types.insert(doctypes[i].GetString());
    const bool mrp = types.count("mrp") != 0, td1 = types.count("td1") != 0,
               td2 = types.count("td2") != 0, mrvrus = types.count("mrvrus") != 0;
    // A list that enables none of the four types would fail every session
    // later, documents without MRZ zones too: refuse it here.
    if (!(mrp || td1 || td2 || mrvrus))
      throw std::runtime_error(
          "Mrz recognizer session configuration: at least one mrz_doctype should be enabled");
    mrz_session_settings_->SetMrpEnabled(mrp);
    mrz_session_settings_->SetTd1Enabled(td1);
    mrz_session_settings_->SetTd2Enabled(td2);
    mrz_session_settings_->SetMrvrusEnabled(mrvrus);
    // If roi_extracting is absent, the settings keep their own default.
    if (node.HasChild("roi_extracting"))
      mrz_session_settings_->SetRoiFinderEnabled(node["roi_extracting"].GetBool());
  } catch (const MrzException& e) {
    throw std::runtime_error("Failed to configure MRZ recognizer: " + e.GetMessage());
  }
}

DataRecognizer::~DataRecognizer() = default;

// The session holds a reference to this recognizer, so the recognizer must outlive every session
// it creates.
std::unique_ptr<DataRecognizerConcreteSession> DataRecognizer::CreateSession(
    const RecognizerSessionSettings& settings) {
  return std::make_unique<DataRecognizerConcreteSession>(settings, *this);
}

DataRecognizerConcreteSession::DataRecognizerConcreteSession(
    const RecognizerSessionSettings& settings, DataRecognizer& recognizer)
    : settings_(settings), recognizer_(recognizer) {
  // The lock is held around the restart because every session shares the one engine.
  if (recognizer_.mrz_engine_) {
    std::lock_guard<std::mutex> lock(recognizer_.mrz_mutex_);
    RestartMrzSession();
  }
}

DataRecognizerConcreteSession::~DataRecognizerConcreteSession() {
  if (!recognizer_.mrz_engine_) return;
  // The engine must not keep a reporter that dies with this session.
  std::lock_guard<std::mutex> lock(recognizer_.mrz_mutex_);
  // Only the session the engine currently serves shuts the engine down. Destroying any other
  // session leaves the engine running.
  if (recognizer_.mrz_client_ != this) return;
  recognizer_.mrz_client_ = nullptr;
  try {
    recognizer_.mrz_engine_->TerminateSession();
  } catch (const MrzException&) {
    // Nothing to tell a destructor's caller; the next session restarts it.
  }
}

}  // namespace zorvek_internal
