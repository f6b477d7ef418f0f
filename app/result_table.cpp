/*
 * Turns a recognition result into labelled, coloured rows of a two-column tree, and turns an
 * engine's supported document types into group masks. FillResultTree takes its rows from
 * ChooseLabelTable, which picks a family's fixed table by searching the document type for each
 * marker in turn, or falls back to the result's own string field names. CollectGroupMasks works
 * apart from both and shares only the file's constant tables.
 */
#include "app/result_table.h"

#include <QBrush>
#include <QColor>
#include <QString>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <exception>
#include <set>
#include <string>

namespace {

struct Family {
  const char* marker;  // searched anywhere in the document type
  LabelTable labels;
};

const std::vector<Family>& Families() {
  // Built once, on the first call, and shared by every later call.
  static const std::vector<Family> families = {
      {"rus.snils",
       {{"number", "Номер"}, {"surname", "Фамилия"}, {"name", "Имя"}, {"patronymic", "Отчество"}}},
      {"rus.passport",
       {{"series", "Серия"},
        {"number", "Номер"},
        {"surname", "Фамилия"},
        {"name", "Имя"},
        {"patronymic", "Отчество"},
        {"gender", "Пол"},
        {"birthdate", "Дата рождения"},
        {"birthplace", "Место рождения"},
        {"authority", "Кем выдано"},
        {"authority_code", "Код подразделения"},
        {"issue_date", "Дата выдачи"}}},
      {"rus.drvlic",
       {{"number", "Номер"},
        {"surname_rus", "Фамилия"},
        {"name_rus", "Имя"},
        {"patronymic_rus", "Отчество"},
        {"birth_date", "Дата рождения"},
        {"issue_date", "Дата выдачи"},
        {"expiration_date", "Действительно до"}}},
      {"rus.sts", {{"number", "Номер СТС"}, {"plate", "Номер ТС"}, {"vin", "VIN"}}},
  };
  return families;
}

// Prefix at the start of a supported type -> the mask offered for it.
const std::pair<const char*, const char*> kGroupMasks[] = {
    {"card.", "card.*"},
    {"mrz.", "mrz.*"},
    {"rus.passport.", "rus.passport.*"},
    {"rus.drvlic.", "rus.drvlic.*"},
    {"rus.sts.", "rus.sts.*"},
    {"rus.snils.", "rus.snils.*"},
};

}  // namespace

LabelTable ChooseLabelTable(const vl::zorvek::RecognitionResult& result) {
  const std::string& type = result.GetDocumentType();
  // The first match wins: a type such as "rus.passport.x" contains "rus.passport" but not
  // "rus.snils", so it gets the passport table.
  for (const Family& family : Families())
    if (type.find(family.marker) != std::string::npos) return family.labels;
  LabelTable labels;
  // Each fallback label is the field name itself.
  for (const std::string& name : result.StringFieldNames()) labels.emplace_back(name, name);
  return labels;
}

void FillResultTree(QTreeWidget* tree, const vl::zorvek::RecognitionResult& result) {
  tree->clear();
  for (const auto& pair : ChooseLabelTable(result)) {
    std::string value;
    bool accepted = false;
    // Value and acceptance are both read inside the try, so a throw from either skips the row
    // before any item exists.
    try {
      const vl::zorvek::StringField& field = result.GetStringField(pair.first);
      value = field.GetUtf8Value();
      accepted = field.IsAccepted();
    } catch (const std::exception&) {
      continue;  // a field the engine did not produce is simply not shown
    }
    // addTopLevelItem below hands the item to the tree, which deletes it on the next clear().
    auto* item = new QTreeWidgetItem;
    item->setText(0, QString::fromStdString(pair.second));
    item->setText(1, QString::fromStdString(value));
    const QBrush colour(accepted ? QColor(Qt::darkGreen) : QColor(255, 0, 0));
    item->setForeground(0, colour);
    item->setForeground(1, colour);
    tree->addTopLevelItem(item);
  }
  // Sized only after every row is in, so each column fits its widest text.
  tree->resizeColumnToContents(0);
  tree->resizeColumnToContents(1);
}

QStringList CollectGroupMasks(const std::vector<std::vector<std::string>>& supported_types) {
  // The set drops repeats and keeps masks in byte order: "rus.passport.a" and "rus.passport.b"
  // both yield "rus.passport.*" once.
  std::set<std::string> masks;
  // compare over the prefix's length is a starts-with test; a type shorter than the prefix never
  // matches.
  for (const std::vector<std::string>& types : supported_types)
    for (const std::string& type : types)
      for (const auto& group : kGroupMasks)
        if (type.compare(0, std::char_traits<char>::length(group.first), group.first) == 0)
          masks.insert(group.second);
  QStringList list;
  for (const std::string& mask : masks) list << QString::fromStdString(mask);
  return list;
}
