// Loading classifier files through file paths: folders, bundles, child
// files and the failures that give null.
#include "objdetect/classifier.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "objdetect/detail/classifier_support.h"
#include "tests/objdetect/objdetect_test_support.h"

namespace {

using objdetect_test::Owned;
using objdetect_test::TempDir;
using vl::utils::FilePath;

// A valid mean classifier with exactly one meanList entry; the protobuf fixture below is made from
// it, and the truncated case checks that this one entry survives.
const char kMean[] =
    R"({"type": "meanClassifier", "width": 3, "height": 3, "meanList": [{"min": 0, "max": 9, "preproc": "gray"}]})";
// The smallest roi classifier the loader accepts. Later tests use it as a decoy and as the end of
// the file chain.
const char kRoi[] = R"({"type": "roiClassifier", "width": 3, "height": 3})";

// To give a classifier, the JSON root must be an object whose "type" matches a known name exactly.
// "RoiClassifier" with a capital R is refused.
TEST(ClassifierLoader, JsonRootsThatGiveNull) {
  struct Case {
    const char* name;
    const char* text;
    const char* type;  // null: nothing is built
  };
  // Order matters here: the unterminated case must stay last, because the check after the loop
  // rereads whatever c.json holds at the end.
  const Case cases[] = {
      {"array", R"([{"type": "roiClassifier"}])", nullptr},
      {"number", "12", nullptr},
      {"empty object", "{}", nullptr},
      {"no type", R"({"width": 3, "height": 3})", nullptr},
      {"unknown type", R"({"type": "RoiClassifier", "width": 3})", nullptr},
      {"a string root is not followed", R"("other.json")", nullptr},
      {"empty file", "", nullptr},
      {"mean", kMean, "meanClassifier"},
      {"comments are allowed", "// a region\n/* and more */ {\"type\": \"roiClassifier\"}",
       "roiClassifier"},
      // A document that stops part way still gives the tree read so far.
      {"unterminated", R"({"type": "meanClassifier", "width": 3, "height": 3, "meanList": [{"min": 0, "max": 9, "preproc": "gray"})",
       "meanClassifier"},
  };
  // other.json exists and is valid, so a null from the string-root case shows that this loader
  // does not follow a string root even when the named file could be read.
  TempDir dir;
  dir.Write("other.json", kRoi);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("c.json", c.text);
    Owned cl(objed::LoadClassifierFromJson(dir.File("c.json")));
    if (c.type == nullptr) {
      EXPECT_EQ(cl.get(), nullptr);
    } else {
      ASSERT_NE(cl.get(), nullptr);
      EXPECT_EQ(cl->GetType(), c.type);
    }
  }
  // c.json still holds the last case's text, the unterminated document. Its tree keeps the single
  // meanList entry even though the closing brackets are missing.
  Owned partial(objed::LoadClassifierFromJson(dir.File("c.json")));
  EXPECT_EQ(partial->ToJson()["meanList"].size(), 1u);
}

// Each of these failures gives null rather than an exception, unlike the wrongly typed keys in the
// next test.
TEST(ClassifierLoader, UnreadableFilesGiveNull) {
  TempDir dir;
  EXPECT_EQ(objed::LoadClassifierFromJson(dir.File("missing.json")), nullptr);
  EXPECT_EQ(objed::LoadClassifierFromProtobuf(dir.File("missing.pb")), nullptr);
  // A path with no file loader behind it reads as a missing file.
  EXPECT_EQ(objed::LoadClassifierFromJson(FilePath(static_cast<vl::utils::AbstractFileLoader*>(nullptr), "x.json")), nullptr);
  dir.Write("bad.pb", "\x0a\x05mean");  // truncated
  EXPECT_EQ(objed::LoadClassifierFromProtobuf(dir.File("bad.pb")), nullptr);
  // Nesting beyond the JSON reader's limit is a parse failure, not a crash.
  dir.Write("deep.json", std::string(5000, '[') + std::string(5000, ']'));
  EXPECT_EQ(objed::LoadClassifierFromJson(dir.File("deep.json")), nullptr);
}

// Unlike parse failures, a readable document with a key of the wrong type reaches the classifier's
// own reader and throws.
TEST(ClassifierLoader, WronglyTypedKeysThrow) {
  TempDir dir;
  dir.Write("w.json", R"({"type": "meanClassifier", "width": "abc", "height": 3})");
  dir.Write("m.json", R"({"type": "meanClassifier", "width": 3, "height": 3, "meanList": [{"min": [], "max": 1}]})");
  dir.Write("r.json", R"({"type": "roiClassifier", "width": 3, "height": 3, "objectRoi": {"x": "a"}})");
  for (const char* name : {"w.json", "m.json", "r.json"}) {
    EXPECT_THROW(objed::LoadClassifierFromJson(dir.File(name)), Json::Exception) << name;
  }
}

// A file whose whole content is a string names a further file, relative to
// its own folder and through its own loader.
TEST(ClassifierLoader, ChildFilesResolveAgainstTheNamingFile) {
  TempDir dir, elsewhere;
  dir.Write("models/link.json", R"("sub/target.json")");
  dir.Write("models/sub/target.json", kMean);
  // A decoy where a lookup in the working directory would find it.
  elsewhere.Write("sub/target.json", kRoi);
  elsewhere.Write("models/sub/target.json", kRoi);
  // The working directory is moved to the decoy folder. If lookup were relative to it, the result
  // would be a roi classifier, not the mean one.
  objdetect_test::ScopedWorkingDirectory cwd(elsewhere.path());

  const FilePath root = dir.File("models");
  std::unique_ptr<objed::Classifier> cl(
      objed::LoadClassifierFromJsonFile("link.json", objed::JsonOrigin(root)));
  ASSERT_NE(cl, nullptr);
  EXPECT_EQ(cl->GetType(), "meanClassifier");

  // ":" has no special meaning, and absolute names stay below the folder.
  dir.Write("models/c:/x.json", kRoi);
  // Here "c:/x.json" is read as a relative name inside models, where the folder "c:" was written.
  cl.reset(objed::LoadClassifierFromJsonFile("c:/x.json", objed::JsonOrigin(root)));
  ASSERT_NE(cl, nullptr);
  EXPECT_EQ(cl->GetType(), "roiClassifier");
  // An absolute name that points at a readable file outside the root still gives null.
  cl.reset(objed::LoadClassifierFromJsonFile(elsewhere.path() + "/sub/target.json",
                                             objed::JsonOrigin(root)));
  EXPECT_EQ(cl, nullptr);
}

// A file naming itself ends in null instead of looping.
TEST(ClassifierLoader, ChainsOfFilesEnd) {
  TempDir dir;
  dir.Write("self.json", R"("self.json")");
  EXPECT_EQ(objed::LoadClassifierFromJsonFile("self.json", objed::JsonOrigin(dir.File(""))),
            nullptr);
  // A chain of 64 child files loads, one more does not.
  for (int i = 0; i < 65; ++i)
    dir.Write("f" + std::to_string(i) + ".json", "\"f" + std::to_string(i + 1) + ".json\"");
  dir.Write("f65.json", kRoi);
  // This overwrites the link the loop wrote into f64.json, so the chain stops at f64 with a real
  // classifier.
  dir.Write("f64.json", kRoi);
  std::unique_ptr<objed::Classifier> a(objed::LoadClassifierFromJsonFile(
      "f1.json", objed::JsonOrigin(dir.File(""))));
  EXPECT_NE(a, nullptr);  // f1 .. f64: 64 files
  std::unique_ptr<objed::Classifier> b(objed::LoadClassifierFromJsonFile(
      "f0.json", objed::JsonOrigin(dir.File(""))));
  EXPECT_EQ(b, nullptr);  // f0 .. f64: 65 files
}

TEST(ClassifierLoader, FolderAndBundleGiveTheSameTrees) {
  // The protobuf bytes come from the same kMean tree, so the .pb file and the .json file describe
  // one classifier. This lets their ToJson results be compared.
  const std::string meanBytes = std::unique_ptr<objed::Classifier>([] {
                                  TempDir d;
                                  d.Write("m.json", kMean);
                                  return objed::LoadClassifierFromJson(d.File("m.json"));
                                }())
                                    ->ToProtobuf()
                                    .SerializeAsString();
  const std::vector<std::pair<std::string, std::string>> files = {
      {"det/mean.json", kMean}, {"det/roi.json", kRoi}, {"det/mean.pb", meanBytes}};
  TempDir dir;
  for (const auto& f : files) dir.Write(f.first, f.second);
  // The bundle holds the same three names and contents as the folder, so both passes of the loop
  // must give equal results.
  const std::string zip = objdetect_test::BuildZip(files);
  std::shared_ptr<const vl::utils::AbstractFileLoader> zipLoader =
      std::make_shared<vl::utils::ZipFileLoader>(zip.data(), zip.size(), "");
  for (bool bundle : {false, true}) {
    SCOPED_TRACE(bundle ? "bundle" : "folder");
    auto path = [&](const std::string& name) {
      return bundle ? FilePath(zipLoader, name) : dir.File(name);
    };
    Owned mean(objed::LoadClassifierFromJson(path("det/mean.json")));
    Owned roi(objed::LoadClassifierFromJson(path("det/roi.json")));
    Owned pbMean(objed::LoadClassifierFromProtobuf(path("det/mean.pb")));
    ASSERT_NE(mean.get(), nullptr);
    ASSERT_NE(roi.get(), nullptr);
    ASSERT_NE(pbMean.get(), nullptr);
    // A tree loaded from JSON and one loaded from protobuf must serialize back to the same JSON.
    EXPECT_EQ(mean->ToJson(), pbMean->ToJson());
    EXPECT_EQ(roi->GetType(), "roiClassifier");
    // The message loader refuses JSON and the JSON loader messages.
    EXPECT_EQ(objed::LoadClassifierFromProtobuf(path("det/roi.json")), nullptr);
    EXPECT_EQ(objed::LoadClassifierFromJson(path("det/mean.pb")), nullptr);
  }
}

// DestroyClassifier frees a classifier only when it belongs to the known family, and then sets the
// caller's pointer to null. A foreign pointer and a null pointer come back unchanged.
TEST(ClassifierLoader, DestroyClassifier) {
  // A classifier of a type outside the family is left to its owner.
  struct Foreign : objed::Classifier {
    int GetWidth() const override { return 0; }
    int GetHeight() const override { return 0; }
    bool Prepare(objed::ImagePool*) override { return true; }
    bool Evaluate(float*, int, int) override { return false; }
    Json::Value ToJson() const override { return Json::Value(); }
    pb::objed::Classifier ToProtobuf() const override { return pb::objed::Classifier(); }
    std::string GetType() const override { return "foreign"; }
    objed::Classifier* Clone() const override { return new Foreign(); }
  };
  Foreign foreign;
  objed::Classifier* p = &foreign;
  // foreign lives on the stack, so freeing it here would be an error; the unchanged pointer shows
  // it was left alone.
  objed::DestroyClassifier(p);
  EXPECT_EQ(p, &foreign);
  objed::Classifier* none = nullptr;
  objed::DestroyClassifier(none);
  EXPECT_EQ(none, nullptr);
  TempDir dir;
  dir.Write("r.json", kRoi);
  objed::Classifier* roi = objed::LoadClassifierFromJson(dir.File("r.json"));
  ASSERT_NE(roi, nullptr);
  objed::DestroyClassifier(roi);
  // The loaded roi classifier is freed, and the pointer is cleared through the reference.
  EXPECT_EQ(roi, nullptr);
  // The interface's defaults.
  objed::Candidate c{1, 1, 3.0f, 0};
  EXPECT_FALSE(foreign.EvaluateBatch(&c, &c + 1, objed::SCORE_SET));
  EXPECT_FALSE(foreign.EvaluateBatchFast(&c, &c + 1, objed::SCORE_SET));
  // Both default batch evaluators return false and leave the candidate's score as it was.
  EXPECT_EQ(c.score, 3.0f);
  // By default a classifier reports that it cannot scale, here with a factor of 2.
  EXPECT_FALSE(foreign.CanScale(2.0));
}

}  // namespace
