/*
 * Helpers for checking one loading result against another. Loaded records of one type are copied
 * into a vector, then compared pair by pair through the category's field table; the first mismatch
 * is reported with the record's index, the field's caption and both values. Load summaries are
 * compared separately, member by member.
 */
#pragma once

#include "Categories.h"
#include "CategoryLoad.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

// Field-by-field comparison of records, naming the first field that differs.
template <class Leaf> std::string differenceBetween(const Leaf& a, const Leaf& b) {
    for (const auto& field : CategoryTraits<Leaf>::fields) {
        // The kind decides which member pointer is read: integer for Integer fields, text for the
        // others.
        if (field.kind() == FieldKind::Integer) {
            if (a.*field.integer != b.*field.integer)
                return std::string(field.caption) + ": " + std::to_string(a.*field.integer) +
                       " vs " + std::to_string(b.*field.integer);
        } else if (a.*field.text != b.*field.text) {
            return std::string(field.caption) + ": \"" + a.*field.text + "\" vs \"" +
                   b.*field.text + "\"";
        }
    }
    return {};
}

template <class Leaf>
void expectSameRecords(const std::vector<Leaf>& expected, const std::vector<Leaf>& actual) {
    // Equal sizes keep actual[i] in range below. A failed ASSERT leaves only this helper, so the
    // calling test runs on.
    ASSERT_EQ(expected.size(), actual.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::string difference = differenceBetween(expected[i], actual[i]);
        ASSERT_TRUE(difference.empty()) << "record " << i << ": " << difference;
    }
}

// Leaf cannot be deduced from the argument, so callers must name it.
template <class Leaf> std::vector<Leaf> flatten(const LoadedRecords& records) {
    std::vector<Leaf> all;
    records.forEach<Leaf>([&](const Leaf& record) { all.push_back(record); });
    return all;
}

// EXPECT rather than ASSERT, so one run shows each member that differs.
inline void expectSameSummary(const FileLoadSummary& expected, const FileLoadSummary& actual) {
    EXPECT_EQ(expected.encoding, actual.encoding);
    EXPECT_EQ(expected.invalidBytes, actual.invalidBytes);
    EXPECT_EQ(expected.windows1251Lines, actual.windows1251Lines);
    EXPECT_EQ(expected.records, actual.records);
    EXPECT_EQ(expected.shortLines, actual.shortLines);
    EXPECT_EQ(expected.unparsedLines, actual.unparsedLines);
    EXPECT_EQ(expected.doubtfulLines, actual.doubtfulLines);
    EXPECT_EQ(expected.problemLines, actual.problemLines);
}
