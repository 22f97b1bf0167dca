/*
 * Checks the totals, the summary groups and the clipboard texts against figures worked out the
 * slow, obvious way. Random records go into a store, and the tested functions read them through a
 * model and an OutputTable, while plain loops read the same store directly; the two results must
 * agree. Filters, sorting and selections are set on the model's side and imitated on the plain
 * side, so both must mean the same rows. A large store at the end brings in parallel runs and
 * cancelling.
 */
#include "Clipboard.h"
#include "OutputFixture.h"
#include "OutputTable.h"
#include "Summary.h"
#include "Totals.h"

#include <QItemSelection>
#include <algorithm>
#include <map>
#include <random>

namespace {

// The empty brand is there on purpose: records without a brand must form a group of their own.
const char* const brands[] = {"Атлант", "Бирюса", "Indesit", "Gorenje", "Бош", "Haier", ""};
const char* const names[] = {"Холодильник", "Плита", "Стиральная машина", "Микроволновка"};

// Random Repair records: integers across the whole range of signs, texts
// from small sets so that groups and filters have something to find.
Objects randomStore(unsigned seed, int records) {
    Objects store;
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(-100000, 100000);
    std::uniform_int_distribution<std::size_t> brand(0, std::size(brands) - 1);
    std::uniform_int_distribution<std::size_t> name(0, std::size(names) - 1);
    for (int i = 0; i < records; ++i)
        store.rep.push(Repair(value(random), value(random), "серый", names[name(random)],
                              brands[brand(random)], value(random), "износ", value(random),
                              "средне"));
    return store;
}

// The records a plain reading of the store finds: those with a text field
// that holds `filter` (the filters used hold no digits).
std::vector<const Repair*> plainListed(const Objects& store, const QString& filter) {
    // The pointers lead into the store, so it must outlive them and not grow meanwhile.
    std::vector<const Repair*> listed;
    for (const Repair& record : store.rep) {
        bool holds = filter.isEmpty();
        for (const auto& field : CategoryTraits<Repair>::fields) {
            // The kind is tested first because a field's `text` member pointer may be used for
            // text fields only.
            if (field.kind() == FieldKind::Text &&
                QString::fromStdString(record.*field.text).contains(filter, Qt::CaseInsensitive))
                holds = true;
        }
        if (holds)
            listed.push_back(&record);
    }
    return listed;
}

// The column must be an integer one; its `integer` member pointer has no meaning for a text
// column.
int32_t integerOf(const Repair& record, int column) {
    return record.*CategoryTraits<Repair>::fields[std::size_t(column)].integer;
}

ColumnTotals plainTotals(const std::vector<const Repair*>& records, int column) {
    ColumnTotals totals;
    for (const Repair* record : records) {
        const int32_t value = integerOf(*record, column);
        // The first record sets both bounds, otherwise a starting 0 would beat a minimum of 5 or a
        // maximum of -5. This needs the count as it was before the record, so it is raised last.
        totals.min = totals.count ? std::min(totals.min, value) : value;
        totals.max = totals.count ? std::max(totals.max, value) : value;
        totals.sum += value;
        ++totals.count;
    }
    return totals;
}

void expectTotals(const ColumnTotals& got, const ColumnTotals& want) {
    EXPECT_EQ(got.count, want.count);
    EXPECT_EQ(got.sum, want.sum);
    EXPECT_EQ(got.min, want.min);
    EXPECT_EQ(got.max, want.max);
}

TEST(Totals, MatchAPlainSumOverRandomRecordsFilteredAndSorted) {
    // Category 5 is the Repair records, the ones randomStore() fills.
    const std::vector<FieldKind> kinds = columnKinds(5);
    for (const unsigned seed : {1U, 2U, 3U}) {
        for (const QString& filter : {QString(), QStringLiteral("бир"), QStringLiteral("ПЛИТА")}) {
            SCOPED_TRACE(seed);
            SCOPED_TRACE(filter.toStdString());
            const Objects store = randomStore(seed, 3000);
            CategoryTableModel model(store, 5);
            // Sorting must not change any figure, which is why the plain side can stay in store
            // order.
            model.sortBy(3, SortOrder::Descending);
            model.setFilter(filter);
            const std::vector<const Repair*> listed = plainListed(store, filter);
            // If the model and the plain reading list different numbers of rows, comparing their
            // sums would say little, so the test stops here.
            ASSERT_EQ(std::size_t(model.rowCount()), listed.size());
            for (int column = 0; column < model.columnCount(); ++column) {
                if (kinds[std::size_t(column)] == FieldKind::Integer)
                    expectTotals(columnTotals(OutputTable(store, model), column),
                                 plainTotals(listed, column));
            }
        }
    }
}

TEST(Totals, OfASelectionTakeOnlyItsRows) {
    const Objects store = randomStore(7, 500);
    const CategoryTableModel model(store, 5); // queue order: row i is record i
    // Both ends of a range are included: rows 10 to 19 and row 100 make eleven records in two
    // separate ranges.
    QItemSelection selection(model.index(10, 0), model.index(19, 0));
    selection.select(model.index(100, 0), model.index(100, 0));
    std::vector<const Repair*> chosen;
    for (int row = 10; row < 20; ++row)
        chosen.push_back(&store.rep[std::size_t(row)]);
    chosen.push_back(&store.rep[100]);
    expectTotals(columnTotals(OutputTable(store, model, selection), 0), plainTotals(chosen, 0));
}

TEST(Totals, ReadAsASpreadsheetsStatusBarInRussian) {
    const QChar space(0xA0); // Russian groups digits with a no-break space
    // The totals are given as count, sum, minimum and maximum. 1254300 / 40 = 31357.5 shows a
    // decimal comma, while 9 / 3 = 3 shows no decimals.
    const struct {
        ColumnTotals totals;
        QString text;
    } cases[] = {
        {{40, 1254300, 990, 89990},
         QStringLiteral("Сумма: 1_254_300 · Среднее: 31_357,5 · Мин: 990 · Макс: 89_990")
             .replace(u'_', space)},
        {{3, 9, 1, 5}, QStringLiteral("Сумма: 9 · Среднее: 3 · Мин: 1 · Макс: 5")},
        {{2, -250, -1000, 750},
         QStringLiteral("Сумма: -250 · Среднее: -125 · Мин: -1_000 · Макс: 750")
             .replace(u'_', space)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(totalsText(c.totals), c.text);
}

TEST(Summary, GroupsMatchAPlainGroupingInFirstSeenOrder) {
    for (const unsigned seed : {11U, 12U}) {
        SCOPED_TRACE(seed);
        const Objects store = randomStore(seed, 4000);
        CategoryTableModel model(store, 5);
        model.sortBy(0, SortOrder::Ascending);
        // The Cyrillic «а» stands in every name but «Холодильник», so the filter drops just the
        // refrigerators whose brand lacks it too, such as «Бош» or Haier.
        model.setFilter(QStringLiteral("а"));
        const std::vector<const Repair*> listed = plainListed(store, QStringLiteral("а"));
        // By «Марка» (4), summing «Цена» (0) or only counting.
        for (const int sumColumn : {0, -1}) {
            // Holds count and sum by brand. The map sorts by key and so loses the order of
            // appearance, which is checked separately below.
            std::map<QString, std::pair<std::int64_t, std::int64_t>> plain;
            for (const Repair* record : listed) {
                auto& group = plain[QString::fromStdString(record->mark)];
                ++group.first;
                // With -1 there is no column to sum, and each group's sum must then be 0.
                group.second += sumColumn >= 0 ? integerOf(*record, sumColumn) : 0;
            }
            const std::vector<SummaryGroup> groups =
                summarize(OutputTable(store, model), 4, sumColumn);
            ASSERT_EQ(groups.size(), plain.size());
            for (const SummaryGroup& group : groups) {
                // Looked up before plain[group.key] is used, because operator[] would add a
                // missing key and hide the mistake.
                ASSERT_TRUE(plain.count(group.key)) << group.key.toStdString();
                EXPECT_EQ(group.count, plain[group.key].first) << group.key.toStdString();
                EXPECT_EQ(group.sum, plain[group.key].second) << group.key.toStdString();
            }
            // The first group must be the brand in the model's first row, after its sorting and
            // filtering.
            EXPECT_EQ(groups.front().key, model.data(model.index(0, 4)).toString());
        }
    }
}

// Enough rows to be read in several runs on several threads: the runs'
// parts must add up to the same figures, the groups in first-seen order,
// and a cancel in any run must end the whole.
TEST(ManyRows, RunsInParallelAddUpAsOneAndCancelAsOne) {
    const Objects store = randomStore(21, 120000);
    // Neither sorted nor filtered, so the model's rows stand in store order and the plain loop
    // meets the names in the same order as the summary.
    const CategoryTableModel model(store, 5);
    const std::vector<const Repair*> listed = plainListed(store, QString());
    expectTotals(columnTotals(OutputTable(store, model), 7), plainTotals(listed, 7));

    std::vector<QString> firstSeen;
    std::map<QString, std::pair<std::int64_t, std::int64_t>> plain;
    for (const Repair* record : listed) {
        const QString key = QString::fromStdString(record->name);
        // Has to come before plain[key], which creates the entry and would make each name look
        // seen.
        if (!plain.count(key))
            firstSeen.push_back(key);
        auto& group = plain[key];
        ++group.first;
        group.second += integerOf(*record, 5);
    }
    const std::vector<SummaryGroup> groups = summarize(OutputTable(store, model), 3, 5);
    ASSERT_EQ(groups.size(), firstSeen.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        EXPECT_EQ(groups[i].key, firstSeen[i]);
        EXPECT_EQ(groups[i].count, plain[firstSeen[i]].first);
        EXPECT_EQ(groups[i].sum, plain[firstSeen[i]].second);
    }

    const ClipboardTexts texts = clipboardTexts(OutputTable(store, model));
    // The caption line and 120000 records, each ended by a newline; the HTML has as many rows.
    EXPECT_EQ(texts.text.count(u'\n'), 120001);
    EXPECT_EQ(texts.html.count(QStringLiteral("<tr>")), 120001);
    // The text ends with a newline, so the last section is empty and the last record is the one
    // before it.
    const QString lastLine = texts.text.section(u'\n', -2, -2);
    EXPECT_EQ(lastLine.section(u'\t', 0, 0), QString::number(store.rep[119999].cost));

    WorkControl control;
    // A progress callback that returns false asks for a cancel, which the functions report by
    // throwing WorkCancelled.
    control.progress = [](double) { return false; };
    EXPECT_THROW(clipboardTexts(OutputTable(store, model), &control), WorkCancelled);
    EXPECT_THROW(summarize(OutputTable(store, model), 3, 5, &control), WorkCancelled);
}

} // namespace
