/*
 * Tests how MrzFieldIntegrators picks an MRZ type and merges field readings across frames, using a
 * recording integrator registered as "last_reading". That integrator answers with its newest
 * reading and writes the weight it was fed into its history. Each test builds the integrators from
 * an "integrators" JSON object and an in-memory folder through Make. It feeds frames with a type
 * and a score through AddFields, then checks what Integrate writes into a field collection and a
 * type string. The cases cover type choice by summed score, tie-breaking, feed order and the throw
 * on an unconfigured field, Reset, KeepFirstFrames, a configuration without a type integrator, and
 * configuration errors.
 */
#include "mrz/mrz_field_integrators.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "mrz_test_support.h"
#include "ocr/integrator.h"
#include "tests/support/memory_files.h"

namespace {

using mrz_test::ErrorOf;
using mrz_test::Line;
using mrz_test::Text;
using vl::ocr::ConfidenceEntry;
using vl::ocr::ConfidenceInfo;
using vl::ocr::IntegrationResult;
using vl::ocr::Integrator;
using vl::ocr::OcrFieldCollection;
using vl::ocr::OcrString;
using zorvekmrz::MrzFieldIntegrators;

// Answers with its last reading, whose history gets one more entry holding
// the weight it was fed with.
class LastReading : public Integrator {
 public:
  using Integrator::AddString;
  // Make's default config selects this class by this string in its "type" key.
  std::string Type() const override { return "last_reading"; }
  // Each call overwrites text and info, so only the latest reading survives. The added entry
  // stores the feeding weight as its value, which a later test reads back through GetLastEntry. It
  // also stores the reading's own confidence, so GetConfidence still reports what the frame
  // carried.
  void AddString(const OcrString& text, const ConfidenceInfo& info, double weight) override {
    result_.text = text;
    result_.info = info;
    result_.info.AddEntry(
        ConfidenceEntry("Integrator", "last_reading", weight, info.GetConfidence()));
    // The count grows by one per call and is what GetCount reports.
    ++result_.count;
  }
  IntegrationResult GetResult() const override { return result_; }
  void Reset() override { result_ = IntegrationResult(); }
  int32_t GetCount() const override { return result_.count; }
  // A clone carries the accumulated result, so it continues from the same state rather than
  // starting empty.
  std::unique_ptr<Integrator> Clone() const override {
    auto clone = std::make_unique<LastReading>();
    clone->result_ = result_;
    return clone;
  }
  // The settings node is ignored, so every instance built from a config file starts with an empty
  // result.
  std::unique_ptr<Integrator> Create(const vl::yajl::Node&) const override {
    return std::make_unique<LastReading>();
  }

 private:
  IntegrationResult result_;
};
// Static registration, so "last_reading" is known before any test constructs integrators.
const vl::ocr::Registrar<vl::ocr::IntegratorRegistry, LastReading> kRegisterLastReading;

// The folder's other.json names an unregistered type and exists only for ConfigurationErrors. File
// names in `integration` are resolved against "cfg/int", as the "Failed to load cfg/int/gone.json"
// case shows.
MrzFieldIntegrators Make(const std::string& integration,
                         const std::string& last = R"({"type": "last_reading"})") {
  const zv_test::MemoryFolder folder(
      {{"cfg/int/last.json", last}, {"cfg/int/other.json", R"({"type": "nope"})"}}, "cfg/int");
  const zv_test::Json root(integration);
  return MrzFieldIntegrators(root.Root(), folder.path);
}

// "never" is configured but no frame ever carries it, which shows what an unfed integrator yields.
const char kFields[] =
    R"({"integrators": {"mrz_type": "last.json", "a": "last.json", "never": "last.json"}})";

// One frame: the type as "mrz_type" and a reading of field "a" whose
// history ends at the given confidence.
OcrFieldCollection Frame(const std::string& type, const std::string& a, double confidence = 0.5) {
  OcrFieldCollection fields;
  fields.GetField("mrz_type").text = Line(type);
  fields.GetField("a").text = Line(a);
  fields.GetField("a").info =
      ConfidenceInfo(ConfidenceEntry("decomposer", "default", confidence, confidence));
  return fields;
}

// The TD2 scores sum to 0.6 + 0.7 + 0.6 = 1.9 against 0.9 for the single MRVB frame, so TD2 wins.
// The MRVB frame's "visa" reading never appears in "a", so each type keeps its own readings.
TEST(MrzFieldIntegrators, TheTypeWithTheHighestSumWins) {
  MrzFieldIntegrators integrators = Make(kFields);
  integrators.AddFields(Frame("TD2", "first"), "TD2", 0.6);
  integrators.AddFields(Frame("TD2", "second"), "TD2", 0.7);
  integrators.AddFields(Frame("MRVB", "visa", 0.25), "MRVB", 0.9);
  integrators.AddFields(Frame("TD2", "third", 0.75), "TD2", 0.6);

  // The "stale" field and the "before" type are pre-set to show that Integrate replaces the
  // collection and the type instead of merging into them.
  OcrFieldCollection fields;
  fields.GetField("stale").text = Line("X");
  std::string type = "before";
  integrators.Integrate(fields, type);
  EXPECT_EQ(type, "TD2");  // 1.9 against 0.9
  EXPECT_FALSE(fields.HasField("stale"));
  ASSERT_EQ(fields.GetFields().size(), 3u);
  EXPECT_EQ(Text(fields.GetField("a").text), "third");
  EXPECT_EQ(fields.GetField("a").info.GetConfidence(), 0.75);
  EXPECT_EQ(Text(fields.GetField("mrz_type").text), "TD2");
  // Fed nothing, it still yields its (empty) result.
  EXPECT_EQ(Text(fields.GetField("never").text), "");

  // The integrated fields are copies: integrating again gives the same.
  OcrFieldCollection again;
  integrators.Integrate(again, type);
  EXPECT_EQ(Text(again.GetField("a").text), "third");
}

// MRVB gets 0.5, and MRVA gets 0.25 + 0.25 = 0.5. The tie goes to MRVA, which sorts first, and its
// last reading "a2" fills "a".
TEST(MrzFieldIntegrators, EqualSumsGoToTheFirstName) {
  MrzFieldIntegrators integrators = Make(kFields);
  integrators.AddFields(Frame("MRVB", "b"), "MRVB", 0.5);
  integrators.AddFields(Frame("MRVA", "a"), "MRVA", 0.25);
  integrators.AddFields(Frame("MRVA", "a2"), "MRVA", 0.25);
  OcrFieldCollection fields;
  std::string type;
  integrators.Integrate(fields, type);
  EXPECT_EQ(type, "MRVA");
  EXPECT_EQ(Text(fields.GetField("a").text), "a2");
}

// The frame's fields in name order are a, first_name, mrz_type. Only "a" is fed before first_name
// throws. The test expects the type to stay empty even though "a" holds a reading.
TEST(MrzFieldIntegrators, FieldsAreFedWithWeightOneInNameOrder) {
  MrzFieldIntegrators integrators = Make(kFields);
  OcrFieldCollection frame = Frame("MRP", "alpha");
  frame.GetField("first_name").text = Line("JOHN");
  // "a" comes before "first_name" and is fed; "mrz_type" is not reached.
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { integrators.AddFields(frame, "MRP", 0.4); }),
            "Have no such field integratorfirst_name");
  OcrFieldCollection fields;
  std::string type = "before";
  integrators.Integrate(fields, type);
  EXPECT_EQ(Text(fields.GetField("a").text), "alpha");
  // The weight is 1.0, not the frame score 0.4: the score only decides the type and never weights
  // the field readings.
  EXPECT_EQ(fields.GetField("a").info.GetLastEntry().value, 1.0);
  EXPECT_EQ(type, "");

  // Now a good frame of the same type: the set made before is reused.
  integrators.AddFields(Frame("MRP", "beta"), "MRP", 0.4);
  integrators.Integrate(fields, type);
  EXPECT_EQ(type, "MRP");
  EXPECT_EQ(Text(fields.GetField("a").text), "beta");
}

// Before any frame, Integrate throws and leaves both the fields and the type untouched.
TEST(MrzFieldIntegrators, ResetForgetsTheFrames) {
  MrzFieldIntegrators integrators = Make(kFields);
  OcrFieldCollection fields = Frame("TD1", "kept");
  std::string type = "kept";
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { integrators.Integrate(fields, type); }),
            "Have no  filed's integrators");
  EXPECT_EQ(Text(fields.GetField("a").text), "kept");
  EXPECT_EQ(type, "kept");

  integrators.AddFields(Frame("TD2", "old"), "TD2", 5.0);
  integrators.AddFields(Frame("TD2", "old"), "TD2", 5.0);
  integrators.Reset();
  EXPECT_THROW(integrators.Integrate(fields, type), std::runtime_error);

  // Fresh clones: only the new frame counts, and a lower score wins now.
  integrators.AddFields(Frame("TD1", "new"), "TD1", 0.1);
  integrators.Integrate(fields, type);
  EXPECT_EQ(type, "TD1");
  EXPECT_EQ(Text(fields.GetField("a").text), "new");
  EXPECT_EQ(fields.GetFields().size(), 3u);
}

// Taking the last frames back leaves the integrators as if only the first
// had come, sums and readings alike, and later frames add to that.
TEST(MrzFieldIntegrators, KeepFirstFramesTakesLaterFramesBack) {
  MrzFieldIntegrators integrators = Make(kFields);
  // Each call integrates into a fresh collection and reports "type:text of a", so the state can be
  // compared after every step.
  auto integrated = [&integrators] {
    OcrFieldCollection fields;
    std::string type;
    integrators.Integrate(fields, type);
    return type + ":" + Text(fields.GetField("a").text);
  };
  // TD2 0.6 against MRVB 0.9 gives MRVB.
  integrators.AddFields(Frame("TD2", "first"), "TD2", 0.6);
  integrators.AddFields(Frame("MRVB", "visa"), "MRVB", 0.9);
  EXPECT_EQ(integrated(), "MRVB:visa");
  integrators.AddFields(Frame("TD2", "rejected"), "TD2", 0.7);
  EXPECT_EQ(integrated(), "TD2:rejected");  // 1.3 against 0.9

  integrators.KeepFirstFrames(5);  // more than were fed: nothing changes
  EXPECT_EQ(integrators.FrameCount(), 3u);
  // Dropping the third frame takes TD2 back to 0.6, with "first" as its reading.
  integrators.KeepFirstFrames(2);
  EXPECT_EQ(integrators.FrameCount(), 2u);
  EXPECT_EQ(integrated(), "MRVB:visa");
  // TD2's sum is 0.6 again: 0.25 more stays below MRVB, 0.35 more passes it.
  integrators.AddFields(Frame("TD2", "low"), "TD2", 0.25);
  EXPECT_EQ(integrated(), "MRVB:visa");
  // TD2 now sums to 0.6 + 0.25 + 0.1 = 0.95, which passes 0.9, and its newest reading "high" wins.
  integrators.AddFields(Frame("TD2", "high"), "TD2", 0.1);
  EXPECT_EQ(integrated(), "TD2:high");

  integrators.KeepFirstFrames(0);  // as a reset
  OcrFieldCollection fields;
  std::string type;
  // With every frame dropped, Integrate throws just as on a fresh object.
  EXPECT_THROW(integrators.Integrate(fields, type), std::runtime_error);
}

// Without a "mrz_type" integrator no type is chosen, yet the output still holds a "mrz_type"
// field.
TEST(MrzFieldIntegrators, WithoutTypeIntegratorTheTypeIsEmpty) {
  MrzFieldIntegrators without = Make(R"({"integrators": {"a": "last.json"}})");
  OcrFieldCollection frame;
  frame.GetField("a").text = Line("x");
  without.AddFields(frame, "TD1", 1.0);
  OcrFieldCollection fields;
  std::string type = "before";
  without.Integrate(fields, type);
  EXPECT_EQ(type, "");
  EXPECT_TRUE(fields.HasField("mrz_type"));
}

// Malformed JSON makes the node access throw std::invalid_argument: a missing or non-object
// "integrators" entry, or a file name that is not a string.
TEST(MrzFieldIntegrators, ConfigurationErrors) {
  struct Case {
    const char* integration;
    const char* error;
  };
  const Case invalid[] = {
      {"{}", "non-object nodes has no key-childs"},
      {R"({"integrators": "last.json"})", "non-object nodes has no key-childs"},
      {R"({"integrators": {"a": 2}})", "node not a string"},
  };
  for (const Case& c : invalid) {
    SCOPED_TRACE(c.integration);
    EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { Make(c.integration); }), c.error);
  }
  // A well-formed config can still be refused with std::runtime_error, either because the file's
  // type is unregistered or because the file is missing; the message shows the folder path joined
  // to the file name.
  const Case refused[] = {
      {R"({"integrators": {"a": "other.json"}})", "Integrator nope is not registered"},
      {R"({"integrators": {"a": "gone.json"}})", "Failed to load cfg/int/gone.json"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.integration);
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { Make(c.integration); }), c.error);
  }
}

}  // namespace
