/*
 * Checks the functions that turn a recognition result into tree rows and that list group masks.
 * Results are built from short field tables, and each row is compared as "label=value" text. The
 * data-driven cases expect the labels and the row order to come from a document family found in
 * the type string. Other cases cover acceptance colours, fields without a readable value, and
 * which "family.*" masks are offered for the engines' type lists.
 */
#include "app/result_table.h"

#include <QColor>
#include <QStringList>
#include <QTreeWidget>
#include <QtTest>

#include <map>
#include <string>
#include <vector>

// QTest can only carry a column type that is registered as a metatype, so the nested type lists of
// the group-mask table need this declaration.
Q_DECLARE_METATYPE(std::vector<std::vector<std::string>>)

using vl::zorvek::OcrChar;
using vl::zorvek::RecognitionResult;
using vl::zorvek::StringField;

namespace {

struct Field {
  const char* name;
  const char* value;
  bool accepted;
};

// Each field is stored under its own name, so a duplicate name keeps only its last entry. The
// fourth StringField argument is fixed at 0.5, the other constructor arguments stay empty, and the
// last flag is false.
RecognitionResult MakeResult(const std::string& type, const std::vector<Field>& fields) {
  std::map<std::string, StringField> map;
  for (const Field& f : fields) map[f.name] = StringField(f.name, f.value, f.accepted, 0.5);
  return RecognitionResult(map, {}, type, {}, {}, false);
}

// Each row as "label=value".
QStringList Rows(const QTreeWidget& tree) {
  QStringList rows;
  // Only top-level items are read, so any child items would go unchecked.
  for (int i = 0; i < tree.topLevelItemCount(); ++i)
    rows << tree.topLevelItem(i)->text(0) + "=" + tree.topLevelItem(i)->text(1);
  return rows;
}

// There are eleven fields, given out of display order. The expected passport rows leave out
// mrz_line1, so a field outside the family gets no row. Surname is not accepted and still gets a
// row.
const std::vector<Field> kPassportWithoutCode = {
    {"issue_date", "01.02.2003", true}, {"authority", "ОВД", true},
    {"birthplace", "Г. ТВЕРЬ", true},   {"birthdate", "04.05.1960", true},
    {"gender", "МУЖ.", true},           {"patronymic", "ИВАНОВИЧ", true},
    {"name", "ИВАН", true},             {"surname", "ИВАНОВ", false},
    {"number", "123456", true},         {"series", "2801", true},
    {"mrz_line1", "PNRUS", true}};

// These rows are shared by the "other family" and "empty type" cases. Every field appears, and
// surname sorts before surname_rus because a prefix comes first.
const QStringList kEveryField = {"Z=z",           "expiration_date=01.01.2030",
                                 "name=ПЁТР",     "number=77УА",
                                 "patronymic=П.", "plate=А123ВС",
                                 "surname=ПЕТРОВ", "surname_rus=СИДОРОВ",
                                 "vin=XTA"};

}  // namespace

class ResultTableTest : public QObject {
  Q_OBJECT

 private slots:
  // With no authority_code field present, the passport order must run from series to the date of
  // issue with nothing missing in between.
  void labelsAndOrderFollowTheDocumentFamily_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("passport without authority_code")
        << "rus.passport.national"
        << QStringList{"Серия=2801",       "Номер=123456",
                       "Фамилия=ИВАНОВ",   "Имя=ИВАН",
                       "Отчество=ИВАНОВИЧ", "Пол=МУЖ.",
                       "Дата рождения=04.05.1960", "Место рождения=Г. ТВЕРЬ",
                       "Кем выдано=ОВД",   "Дата выдачи=01.02.2003"};
  }
  void labelsAndOrderFollowTheDocumentFamily() {
    QFETCH(QString, type);
    QFETCH(QStringList, rows);
    QTreeWidget tree;
    FillResultTree(&tree, MakeResult(type.toStdString(), kPassportWithoutCode));
    QCOMPARE(Rows(tree), rows);
  }

  // One field set is fed to several types. A family marker anywhere inside the type picks that
  // family's labels and order and drops the fields outside it. A type with no known family lists
  // every field.
  void familyIsFoundAnywhereInTheTypeInFixedOrder_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("rows");
    // In the sts family, number and plate get separate labels, VIN keeps its Latin label, and the
    // personal fields are dropped.
    QTest::newRow("sts inside the type") << "xx.rus.sts.yy"
                                         << QStringList{"Номер СТС=77УА", "Номер ТС=А123ВС",
                                                        "VIN=XTA"};
    QTest::newRow("snils before passport") << "rus.passport.rus.snils"
                                           << QStringList{"Номер=77УА", "Фамилия=ПЕТРОВ",
                                                          "Имя=ПЁТР", "Отчество=П."};
    // The licence takes its surname row from surname_rus, not surname, and shows expiration_date.
    QTest::newRow("driving licence") << "rus.drvlic.front"
                                     << QStringList{"Номер=77УА", "Фамилия=СИДОРОВ",
                                                    "Действительно до=01.01.2030"};
    // Byte order: upper case first; the label is the field's own name.
    QTest::newRow("other family") << "card.embossed"
                                  << QStringList(kEveryField);
    // An empty type matches no family and falls back to the plain listing.
    QTest::newRow("empty type") << "" << QStringList(kEveryField);
  }
  void familyIsFoundAnywhereInTheTypeInFixedOrder() {
    QFETCH(QString, type);
    QFETCH(QStringList, rows);
    // This one set holds every field the three families use, plus the upper-case name Z that only
    // the fallback shows.
    const std::vector<Field> fields = {
        {"vin", "XTA", true},          {"plate", "А123ВС", true},
        {"number", "77УА", true},      {"surname", "ПЕТРОВ", true},
        {"name", "ПЁТР", true},        {"patronymic", "П.", true},
        {"surname_rus", "СИДОРОВ", true}, {"expiration_date", "01.01.2030", true},
        {"Z", "z", true}};
    QTreeWidget tree;
    FillResultTree(&tree, MakeResult(type.toStdString(), fields));
    QCOMPARE(Rows(tree), rows);
  }

  // The stale "old row" must be gone after filling, so filling replaces rows rather than appending
  // them. In sts order number comes first, so row 0 is the accepted field, drawn in (0,128,0), and
  // row 1 is the rejected VIN, drawn in pure red.
  void acceptanceColoursBothColumns() {
    QTreeWidget tree;
    tree.setColumnCount(2);
    tree.addTopLevelItem(new QTreeWidgetItem(QStringList{"old", "row"}));
    FillResultTree(&tree, MakeResult("rus.sts.x", {{"number", "1", true}, {"vin", "2", false}}));
    QCOMPARE(tree.topLevelItemCount(), 2);
    const QColor green(0, 128, 0), red(255, 0, 0);
    for (int column = 0; column < 2; ++column) {
      QCOMPARE(tree.topLevelItem(0)->foreground(column).color(), green);
      QCOMPARE(tree.topLevelItem(1)->foreground(column).color(), red);
    }
  }

  // The plate has one character and no variants, so it yields no text and no row, while the other
  // fields keep the sts order. Filling the same tree with a default result must then leave it
  // empty.
  void fieldWithoutReadableValueIsLeftOut() {
    std::map<std::string, StringField> map;
    map["number"] = StringField("number", "42", true, 1.0);
    // A character without any variant has no value to show.
    map["plate"] = StringField("plate", std::vector<OcrChar>{OcrChar()}, true, 1.0);
    map["vin"] = StringField("vin", "V", false, 1.0);
    QTreeWidget tree;
    FillResultTree(&tree, RecognitionResult(map, {}, "rus.sts.a", {}, {}, false));
    QCOMPARE(Rows(tree), (QStringList{"Номер СТС=42", "VIN=V"}));

    FillResultTree(&tree, RecognitionResult());
    QCOMPARE(tree.topLevelItemCount(), 0);
  }

  // Each row gives the types of each engine. A mask "family.*" is expected only where a type
  // starts with the family followed by a dot. So "rus.passportx", "x.card.a", "Card.a" and bare
  // "mrz" or "rus.sts" give nothing. A family found in several engines yields one mask, and an
  // engine with no types adds none.
  void groupMasksOfferedOnlyForFamiliesPresent_data() {
    QTest::addColumn<std::vector<std::vector<std::string>>>("types");
    QTest::addColumn<QStringList>("masks");
    using Types = std::vector<std::vector<std::string>>;
    QTest::newRow("card and mrz") << Types{{"card.indent", "card.embossed"}, {"mrz.td1"}}
                                  << QStringList{"card.*", "mrz.*"};
    QTest::newRow("prefix needs its dot") << Types{{"rus.passportx", "rus.passport.national"}}
                                          << QStringList{"rus.passport.*"};
    QTest::newRow("start only, case-sensitive") << Types{{"x.card.a", "Card.a", "mrz", "rus.sts"}}
                                                << QStringList{};
    QTest::newRow("russian families across engines")
        << Types{{"rus.sts.front"}, {"rus.snils.main", "rus.drvlic.back"}, {}}
        << QStringList{"rus.drvlic.*", "rus.snils.*", "rus.sts.*"};
    QTest::newRow("no engine types") << Types{} << QStringList{};
  }
  void groupMasksOfferedOnlyForFamiliesPresent() {
    QFETCH(std::vector<std::vector<std::string>>, types);
    QFETCH(QStringList, masks);
    QStringList got = CollectGroupMasks(types);
    got.sort();  // the set gives no order
    QCOMPARE(got, masks);
  }
};

QTEST_MAIN(ResultTableTest)
#include "result_table_test.moc"
