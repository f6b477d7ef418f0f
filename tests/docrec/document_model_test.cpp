/*
 * Tests that a JSON documents file loads into a tree of documents, templates, zones, fields and
 * post-processing groups, or fails with a given message. Dump renders a loaded collection as text
 * through its read accessors, so each table case compares one string, and each error case compares
 * the text of a std::invalid_argument. Further tests check four things: a failed load leaves an
 * already filled collection as it was; loading works from a zip bundle; the argument and
 * output-field predicates behave as expected; and looking up a name that was never loaded throws
 * std::out_of_range.
 */
#include "docrec/document_model.h"

#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "foundation/file_path.h"
#include "tests/support/error_of.h"
#include "tests/support/memory_files.h"
#include "tests/support/zip_bundle.h"

namespace zorvek_internal {
namespace {

using zv_test::ErrorOf;

// Commas go only between items, so an empty list gives an empty string; a group with no inputs
// dumps as "in=" with nothing after it.
std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) out += (out.empty() ? "" : ",") + s;
  return out;
}

// One line per argument in the map's iteration order; the byte-order case shows k1 printed before
// k2 although the file lists k2 first.
void DumpArguments(std::ostringstream& out, const ArgumentMap& args, const char* indent) {
  for (const auto& a : args) out << indent << "arg " << a.first << "=" << a.second << "\n";
}

// The whole tree as text, walked through the read accessors in their own
// order, so a test states the tree it expects in a few lines.
std::string Dump(const DocumentCollection& c) {
  std::ostringstream out;
  // Types come back in byte order, so "a" dumps before "b" and template "T1" before "t2", since
  // capitals sort first.
  for (const std::string& type : c.GetDocumentTypes()) {
    const Document& doc = *c.GetDocument(type);
    out << "doc " << type << "\n";
    // The line is left out for an empty list, so trees without expected fields have no "expected"
    // line at all.
    if (!doc.GetExpectedFields().empty())
      out << " expected " << Join(doc.GetExpectedFields()) << "\n";
    for (const auto& g : doc.GetPostprocessingGroups())
      out << " group " << g.first << " in=" << Join(g.second->GetInputFields())
          << " out=" << Join(g.second->GetOutputFields()) << " pp=" << g.second->GetPostprocessor()
          << "\n";
    for (const std::string& t : doc.GetTemplateNames()) {
      const DocumentTemplate& tpl = *doc.GetTemplate(t);
      // The "of" part asks the collection which document type owns the template name, checking the
      // reverse map alongside the forward one.
      out << " tpl " << t << " " << tpl.GetSize().width << "x" << tpl.GetSize().height
          << " of " << c.GetDocumentType(t) << "\n";
      for (const std::string& z : tpl.GetZoneNames()) {
        const DocumentZone& zone = *tpl.GetZone(z);
        out << "  zone " << z << " " << zone.GetWorkflow() << "\n";
        // Each band prints as x0 y0 x1 y1 height; the rect cases below show how a rect is turned
        // into these five numbers.
        for (const ZoneBand& b : zone.GetBands())
          out << "   band " << b.x0 << " " << b.y0 << " " << b.x1 << " " << b.y1 << " "
              << b.height << "\n";
        DumpArguments(out, zone.GetArguments(), "   ");
        for (const std::string& f : zone.GetFieldNames()) {
          const DocumentField& field = *zone.GetField(f);
          out << "   field " << field.GetName() << " " << field.GetType() << "\n";
          DumpArguments(out, field.GetArguments(), "    ");
        }
      }
    }
  }
  return out.str();
}

// The text becomes an in-memory file docs.json. The same collection is returned so a call can nest
// inside Dump, and it can be loaded into again, which the unchanged-on-failure test relies on.
DocumentCollection& Load(DocumentCollection& c, const std::string& text) {
  LoadDocumentCollection(c, zv_test::Files({{"docs.json", text}}, "docs.json"));
  return c;
}

// One table row: a JSON input and either the dump it must produce or the message its load must
// throw.
struct FileCase {
  const char* name;
  const char* json;
  const char* tree;  // expected Dump, or nullptr when `error` is expected
  // Compared only when tree is null.
  const char* error;
};

// A document without "templates" gets one template named after the document, built from its own
// size and zones. A missing size dumps as 0x0, and a field without a type dumps as "string". Rect
// [x, y, w, h] becomes band x, y + h/2, x + w, y + h/2, h. For [10, 20, 100, 31] that is 10, 20 +
// 15 = 35, 110, 35, 31. For height -3, the half height -3/2 truncates to -1.
const FileCase kFileCases[] = {
    {"implicit template named like the document",
     R"({"A": {"size": [800, 600], "zones": {"z": {"workflow": "w", "band": [1, 2, 3, 4, 5]}}}})",
     "doc A\n tpl A 800x600 of A\n  zone z w\n   band 1 2 3 4 5\n", nullptr},
    {"empty root", "{}", "", nullptr},
    {"empty templates object",
     R"({"A": {"templates": {}, "expected_fields": ["x", "y"]}})", "doc A\n expected x,y\n",
     nullptr},
    {"geometry keys: band before rect before bands before rects",
     R"({"A": {"zones": {
        "a": {"workflow": "w", "bands": [[9, 9, 9, 9, 9]], "band": [1, 2, 3, 4, 5]},
        "b": {"workflow": "w", "bands": [[9, 9, 9, 9, 9]], "rect": [0, 0, 10, 4]},
        "c": {"workflow": "w", "rects": [[0, 0, 10, 4]], "bands": [[1, 1, 2, 2, 3], [4, 4, 5, 5, 6]]},
        "d": {"workflow": "w", "rects": [[0, 0, 10, 4], [1, 1, 1, 1]]},
        "e": {"workflow": "w"}}}})",
     "doc A\n tpl A 0x0 of A\n"
     "  zone a w\n   band 1 2 3 4 5\n"
     "  zone b w\n   band 0 2 10 2 4\n"
     "  zone c w\n   band 1 1 2 2 3\n   band 4 4 5 5 6\n"
     "  zone d w\n   band 0 2 10 2 4\n   band 1 1 2 1 1\n"
     "  zone e w\n",
     nullptr},
    {"rect arithmetic truncates the half height toward zero",
     R"({"A": {"zones": {"p": {"workflow": "w", "rect": [10, 20, 100, 31]},
                         "q": {"workflow": "w", "rect": [0, 0, 10, -3]}}}})",
     "doc A\n tpl A 0x0 of A\n  zone p w\n   band 10 35 110 35 31\n"
     "  zone q w\n   band 0 -1 10 -1 -3\n",
     nullptr},
    {"a sixth band element is ignored",
     R"({"A": {"zones": {"z": {"workflow": "w", "band": [5, 5, 50, 60, 12, 99]}}}})",
     "doc A\n tpl A 0x0 of A\n  zone z w\n   band 5 5 50 60 12\n", nullptr},
    {"names in byte order, lists in file order",
     R"({"b": {"templates": {"t2": {"zones": {}}, "T1": {"zones": {
          "zb": {"workflow": "w", "fields": {"fb": {}, "fa": {"type": "image",
                 "workflow_arguments": {"k2": "2", "k1": "1"}}}},
          "za": {"workflow": "x", "workflow_arguments": {"zoom": "2"}}}}},
          "expected_fields": ["z", "a"],
          "postprocessing_groups": {"g2": {"input_fields": ["b", "a"], "output_fields": ["c"],
                                           "postprocessor": "p"},
                                    "g1": {"input_fields": [], "output_fields": [],
                                           "postprocessor": "q"}}},
         "a": {"zones": {}}})",
     "doc a\n tpl a 0x0 of a\n"
     "doc b\n expected z,a\n group g1 in= out= pp=q\n group g2 in=b,a out=c pp=p\n"
     " tpl T1 0x0 of b\n  zone za x\n   arg zoom=2\n  zone zb w\n"
     "   field fa image\n    arg k1=1\n    arg k2=2\n   field fb string\n"
     " tpl t2 0x0 of b\n",
     nullptr},
    {"a repeated document key loads its first value twice",
     R"({"A": {"zones": {"first": {"workflow": "w"}}}, "A": {"zones": {}}})",
     "doc A\n tpl A 0x0 of A\n  zone first w\n", nullptr},
    {"a template name held by another document type",
     R"({"A": {"templates": {"front": {"zones": {}}}}, "B": {"templates": {"front": {"zones": {}}}}})",
     nullptr, "Duplicate template name front"},
    {"an implicit template name held by another document type",
     R"({"A": {"zones": {}}, "B": {"templates": {"A": {"zones": {}}}}})", nullptr,
     "Duplicate template name A"},
    // Errors of the JSON getters, passed unchanged.
    {"root not an object", "[1]", nullptr, "non-object nodes has no key-childs"},
    {"template without zones", R"({"A": {"size": [1, 2]}})", nullptr,
     "non-object nodes has no key-childs"},
    {"templates not an object", R"({"A": {"templates": []}})", nullptr,
     "non-object nodes has no key-childs"},
    {"fields not an object", R"({"A": {"zones": {"z": {"workflow": "w", "fields": 3}}}})",
     nullptr, "non-object nodes has no key-childs"},
    {"zone without workflow", R"({"A": {"zones": {"z": {}}}})", nullptr, "node not a string"},
    {"argument value not text",
     R"({"A": {"zones": {"z": {"workflow": "w", "workflow_arguments": {"zoom": 2}}}}})", nullptr,
     "node not a string"},
    {"field type not text",
     R"({"A": {"zones": {"z": {"workflow": "w", "fields": {"f": {"type": 7}}}}}})", nullptr,
     "node not a string"},
    {"expected fields not an array", R"({"A": {"zones": {}, "expected_fields": "x"}})", nullptr,
     "non-array nodes cannot fill vectors"},
    {"expected field not text", R"({"A": {"zones": {}, "expected_fields": ["x", 1]}})", nullptr,
     "trash in array"},
    {"group without inputs",
     R"({"A": {"zones": {}, "postprocessing_groups": {"g": {"output_fields": [], "postprocessor": "p"}}}})",
     nullptr, "non-array nodes cannot fill vectors"},
    {"group without post-processor",
     R"({"A": {"zones": {}, "postprocessing_groups": {"g": {"input_fields": [], "output_fields": []}}}})",
     nullptr, "node not a string"},
    {"size reads the height first", R"({"A": {"zones": {}, "size": [800]}})", nullptr,
     "incorrect index"},
    {"size element not an integer", R"({"A": {"zones": {}, "size": [8.5, 600]}})", nullptr,
     "node not an int"},
    {"band reads its last element first",
     R"({"A": {"zones": {"z": {"workflow": "w", "band": ["x", 1, 2, 3]}}}})", nullptr,
     "incorrect index"},
    {"band element not an integer",
     R"({"A": {"zones": {"z": {"workflow": "w", "band": [1.5, 1, 2, 3, 4]}}}})", nullptr,
     "node not an int"},
    {"rect too short", R"({"A": {"zones": {"z": {"workflow": "w", "rect": [1, 2, 3]}}}})",
     nullptr, "incorrect index"},
    {"bands a scalar", R"({"A": {"zones": {"z": {"workflow": "w", "bands": 5}}}})", nullptr,
     "scalar nodes has no length"},
    {"a rect of rects a string",
     R"({"A": {"zones": {"z": {"workflow": "w", "rects": ["abc"]}}}})", nullptr,
     "scalar nodes has no length"},
};

// Each case starts from a fresh collection, and SCOPED_TRACE puts the case name on any failure.
TEST(DocumentsFile, LoadsTreeOrFailsWithText) {
  for (const FileCase& c : kFileCases) {
    SCOPED_TRACE(c.name);
    DocumentCollection collection;
    if (c.tree) {
      EXPECT_EQ(Dump(Load(collection, c.json)), c.tree);
    } else {
      // ErrorOf runs the lambda and yields the message of the thrown exception of the named type,
      // which is compared with the expected text.
      EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { Load(collection, c.json); }), c.error);
    }
  }
}

// Three loads into an already filled collection fail in different ways: a bad zone after a good
// document, truncated JSON, and a file that does not exist. The final dump must equal the one
// taken before them.
TEST(DocumentsFile, FailedLoadLeavesCollectionUnchanged) {
  DocumentCollection c;
  Load(c, R"({"A": {"zones": {}}})");
  const std::string before = Dump(c);
  EXPECT_EQ(ErrorOf<std::invalid_argument>([&] {
              // B alone is valid, so the final comparison shows that B is not kept when the same
              // load fails on C.
              Load(c, R"({"B": {"zones": {}}, "C": {"zones": {"z": {}}}})");
            }),
            "node not a string");
  // Comparing against "(no error)" only requires that some invalid_argument is thrown; its text
  // for truncated JSON is not pinned down.
  EXPECT_NE(ErrorOf<std::invalid_argument>([&] { Load(c, "{\"A\": "); }), "(no error)");
  // A file missing from the file set raises std::runtime_error, not invalid_argument, with the
  // path in the message.
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] {
              LoadDocumentCollection(c, zv_test::Files({}, "missing.json"));
            }),
            "Failed to load missing.json");
  EXPECT_EQ(Dump(c), before);
}

TEST(DocumentsFile, LoadsFromZipBundle) {
  const std::string zip = zv_test::BuildZip(std::map<std::string, std::string>{
      {"engine/documents.json",
       R"({"licence": {"templates": {"front": {"size": [1000, 600], "zones": {
            "names": {"workflow": "data_recognizer", "rects": [[10, 20, 100, 30]],
                      "fields": {"surname": {"workflow_arguments": {"ocr": "latin"}}}},
            "photo": {"workflow": "image_retriever", "band": [0, 300, 200, 300, 400],
                      "fields": {"photo": {"type": "image"}}}}}},
          "expected_fields": ["surname"],
          "postprocessing_groups": {"full": {"input_fields": ["surname"],
            "output_fields": ["surname"], "postprocessor": "dummy"}}}})"}});
  // The path names an entry inside the zip built in memory, so the loader reads the JSON from the
  // archive bytes.
  const vl::utils::FilePath path(new vl::utils::ZipFileLoader(zip.data(), zip.size(), ""),
                                 "engine/documents.json");
  DocumentCollection c;
  LoadDocumentCollection(c, path);
  // The "names" rect [10, 20, 100, 30] dumps as band 10 35 110 35 30, because 20 + 30/2 = 35.
  EXPECT_EQ(Dump(c),
            "doc licence\n expected surname\n group full in=surname out=surname pp=dummy\n"
            " tpl front 1000x600 of licence\n"
            "  zone names data_recognizer\n   band 10 35 110 35 30\n"
            "   field surname string\n    arg ocr=latin\n"
            "  zone photo image_retriever\n   band 0 300 200 300 400\n   field photo image\n");
  const DocumentZone& names = *c.GetDocument("licence")->GetTemplate("front")->GetZone("names");
  // HasArgument sees only the field's own arguments. The zone, whose arguments are empty here,
  // reports false for "ocr" even though its field has it.
  EXPECT_TRUE(names.GetField("surname")->HasArgument("ocr"));
  EXPECT_FALSE(names.GetField("surname")->HasArgument("zoom"));
  EXPECT_FALSE(names.HasArgument("ocr"));
  // Groups are reached through the map from GetPostprocessingGroups, whose at() needs the name to
  // exist.
  const PostprocessingGroup& group = *c.GetDocument("licence")->GetPostprocessingGroups().at("full");
  EXPECT_TRUE(group.HasOutputField("surname"));
  // Matching is on the whole name; the prefix "surnam" does not count.
  EXPECT_FALSE(group.HasOutputField("surnam"));
}

TEST(DocumentsFile, LookupsOfMissingNamesThrowOutOfRange) {
  DocumentCollection c;
  Load(c, R"({"A": {"zones": {"z": {"workflow": "w", "fields": {"f": {}}}}}})");
  const Document& doc = *c.GetDocument("A");
  const DocumentZone& zone = *doc.GetTemplate("A")->GetZone("z");
  // The lambdas capture by reference and run later inside ErrorOf. The template lookup in the
  // fourth one succeeds, so only the zone lookup fails there.
  const std::function<void()> lookups[] = {
      [&] { c.GetDocument("B"); },
      [&] { c.GetDocumentType("B"); },
      [&] { doc.GetTemplate("B"); },
      [&] { doc.GetTemplate("A")->GetZone("y"); },
      [&] { zone.GetField("g"); },
      [&] { zone.GetArgument("k"); },
      [&] { zone.GetField("f")->GetArgument("k"); },
  };
  // SCOPED_TRACE(i) reports which lambda of the array broke, since they have no names.
  for (size_t i = 0; i < std::size(lookups); ++i) {
    SCOPED_TRACE(i);
    // Every lookup of a name that was not loaded throws std::out_of_range with the same text.
    EXPECT_EQ(ErrorOf<std::out_of_range>(lookups[i]), "invalid map<K, T> key");
  }
}

}  // namespace
}  // namespace zorvek_internal
