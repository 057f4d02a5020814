#pragma once
// One "generation" of a report and its link sets, as the crash test's writer saves it in a loop:
// every field, every one of the 500 columns, the macro text and the data settings carry the
// generation's number, and the link sets are windows of consecutive documents that start at it.
// A catalogue read after a kill must hold one generation whole: any mixture is a torn save.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "library/application.h"

namespace qel::crash {

inline constexpr int kColumns = 500;
inline constexpr int kLinkWindow = 5;  // documents in each link set

// What the writer works on, made once before the first writer starts.
struct Subject {
    int32_t report = 0;
    int32_t dataSource = 0;
    std::vector<int32_t> others;  // documents the link sets choose from
};

// Makes the report, the data source and the other documents, and saves generation 1.
Subject prepare(Application& app);
// Reads the subject's ids back from a prepared catalogue.
Subject find(Application& app);

// Saves generation `g` of the report (one transaction) and then of both link sets (one each).
void saveReport(Application& app, const Subject& s, int64_t g);
void saveLinks(Application& app, const Subject& s, int64_t g);

// The generation the report holds whole, or -1 with `fault` saying what is mixed or missing.
int64_t reportGeneration(Application& app, const Subject& s, std::string& fault);
// The generation a link set holds whole (its window's start), or -1 with `fault`.
int64_t relatedGeneration(Application& app, const Subject& s, std::string& fault);
int64_t whereUsedGeneration(Application& app, const Subject& s, std::string& fault);

}  // namespace qel::crash
