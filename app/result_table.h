// How a recognition result is shown: which fields, in which order and under
// which labels for each document family, and the group masks offered for an
// engine's document types.
#pragma once

#include <QStringList>

#include <string>
#include <utility>
#include <vector>

#include "engine/api/recognition_result.h"

class QTreeWidget;

// (field name, label) pairs, in display order.
using LabelTable = std::vector<std::pair<std::string, std::string>>;

// The table of the first family whose name the document type contains
// anywhere, tested in the order "rus.snils", "rus.passport", "rus.drvlic",
// "rus.sts"; otherwise every string field of the result under its own name,
// in the result's (byte) order.
LabelTable ChooseLabelTable(const vl::zorvek::RecognitionResult& result);

// Replaces the rows of `tree` by one row per pair of the chosen table whose
// field the result has: the label in column 0 and the value in column 1,
// dark green when the engine accepted the field and red otherwise. A field
// that is missing or whose value cannot be produced is left out silently.
void FillResultTree(QTreeWidget* tree, const vl::zorvek::RecognitionResult& result);

// The group masks ("card.*", "mrz.*", "rus.passport.*", "rus.drvlic.*",
// "rus.sts.*", "rus.snils.*") whose prefix starts at least one of the types,
// each once. Single types are never offered.
QStringList CollectGroupMasks(const std::vector<std::vector<std::string>>& supported_types);
