// The grid model over a dataset: rows and columns, text conversion, the row
// under edit, following the dataset's changes, and edits through the grid.

#include "ui/dataset_table_model.h"

#include <gtest/gtest.h>


#include "support/memory_dataset.h"

namespace {

using pwtest::TMemoryDataSet;

// Counts the emissions of one signal.
struct Counter {
    // The number of emissions seen so far.
    int count = 0;
    // The int argument of the latest emission, when the handler records it.
    int last = 0;
};

// Reads a cell's display text.
QString Cell(const DataSetTableModel& m, int row, int col) { return m.data(m.index(row, col)).toString(); }

TEST(DataSetTableModel, ShowsRowsAndFieldsOfAnOpenDataSet) {
    TMemoryDataSet ds;
    ds.AddRow("caf\xe9", 3, 2.5);  // 1252 text shown as Unicode
    ds.AddRow("b", -1, 1e20);
    DataSetTableModel model(&ds);
    // While the dataset is closed, the model shows no rows and no columns. Opening the dataset
    // resets the model exactly once.
    EXPECT_EQ(model.rowCount(), 0);  // closed
    EXPECT_EQ(model.columnCount(), 0);

    Counter resets;
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets.count; });
    ds.Open();
    EXPECT_EQ(resets.count, 1);
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.columnCount(), 3);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "Name");
    // The vertical header numbers rows from 1: row index 1 shows 2.
    EXPECT_EQ(model.headerData(1, Qt::Vertical).toInt(), 2);
    EXPECT_EQ(Cell(model, 0, 0), QString::fromUtf8("caf\u00e9"));
    EXPECT_EQ(Cell(model, 0, 2), "2.5");
    EXPECT_EQ(Cell(model, 1, 1), "-1");
    // A large double is shown in exponent form, so 1e20 reads as "1E20".
    EXPECT_EQ(Cell(model, 1, 2), "1E20");
    // A row past the end gives an invalid value rather than failing.
    EXPECT_FALSE(model.data(model.index(5, 0)).isValid());
    const auto align = model.data(model.index(0, 1), Qt::TextAlignmentRole).value<Qt::Alignment>();
    EXPECT_TRUE(align & Qt::AlignRight);
    // Cells are read-only until setEditable(true) is called.
    EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);

    ds.Close();
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(DataSetTableModel, ReadingRowsLeavesTheCursorAndShowsTheEditCopy) {
    TMemoryDataSet ds;
    for (int i = 0; i < 5; ++i) ds.AddRow("r" + std::to_string(i), i, 0);
    ds.Open();
    DataSetTableModel model(&ds);
    ds.SetRecNo(2);
    EXPECT_EQ(Cell(model, 4, 0), "r4");
    EXPECT_EQ(ds.RecNo(), 2);
    // Record numbers count from 1 and rows from 0, so record 2 is row 1. Reading row 4 left the
    // dataset's cursor where it was.
    EXPECT_EQ(model.currentRow(), 1);

    Counter changed;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++changed.count; });
    ds.Edit();
    ds.FieldByName("Name").SetAsString("typing");
    EXPECT_GE(changed.count, 1);
    // While in Edit state, the current row shows the unposted value. Other rows keep their stored
    // text, and Cancel brings row 1 back.
    EXPECT_EQ(Cell(model, 1, 0), "typing");
    EXPECT_EQ(Cell(model, 0, 0), "r0");
    ds.Cancel();
    EXPECT_EQ(Cell(model, 1, 0), "r1");
}

TEST(DataSetTableModel, FollowsInsertsDeletesAndScrolling) {
    TMemoryDataSet ds;
    ds.AddRow("a", 1, 0);
    ds.Open();
    DataSetTableModel model(&ds);
    Counter rows;
    QObject::connect(&model, &DataSetTableModel::currentRowChanged, [&](int row) {
        ++rows.count;
        rows.last = row;
    });
    ds.Append();
    ds.FieldByName("Name").SetAsString("b");
    ds.Post();
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(Cell(model, 1, 0), "b");
    ds.First();
    ds.Last();
    // Moving the dataset to its last record reports row 1 through currentRowChanged.
    EXPECT_EQ(rows.last, 1);
    ds.First();
    EXPECT_EQ(rows.last, 0);
    // Deleting at the first record removes "a", so "b" becomes row 0.
    ds.Delete();
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(Cell(model, 0, 0), "b");
    model.setCurrentRow(0);
    // Selecting row 0 in the model moves the dataset to record 1.
    EXPECT_EQ(ds.RecNo(), 1);
}

TEST(DataSetTableModel, EditsThroughTheGridPostOrFailCleanly) {
    TMemoryDataSet ds;
    ds.AddRow("a", 1, 0);
    ds.AddRow("b", 2, 0);
    ds.Open();
    DataSetTableModel model(&ds);
    model.setEditable(true);
    ASSERT_TRUE(model.flags(model.index(1, 1)) & Qt::ItemIsEditable);
    EXPECT_TRUE(model.setData(model.index(1, 1), "42"));
    EXPECT_EQ(std::get<std::int32_t>(ds.rows[1].values[1]), 42);
    // Text that does not convert to the field's type is refused. The dataset returns to browse
    // state and the cell keeps 42.
    EXPECT_FALSE(model.setData(model.index(1, 1), "not a number"));
    EXPECT_EQ(ds.State(), pw::TDataSetState::dsBrowse);
    EXPECT_EQ(Cell(model, 1, 1), "42");
    EXPECT_TRUE(model.setData(model.index(0, 0), QString::fromUtf8("\u00e9t\u00e9")));
    // Unicode text is stored back as single bytes, so é becomes \xe9.
    EXPECT_EQ(std::get<std::string>(ds.rows[0].values[0]), "\xe9t\xe9");

    TMemoryDataSet ro;
    ro.readOnly = true;
    ro.AddRow("a", 1, 0);
    ro.Open();
    DataSetTableModel view(&ro);
    view.setEditable(true);
    // A read-only dataset blocks editing even when the model is set editable.
    EXPECT_FALSE(view.flags(view.index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_FALSE(view.setData(view.index(0, 0), "x"));
}

TEST(DataSetTableModel, ShowsChosenColumnsWithTheirOwnText) {
    TMemoryDataSet ds;
    ds.AddRow("a", 7, 2.5);
    ds.AddRow("b", 8, 0);
    DataSetTableModel model(&ds);
    // Names are matched without regard to case, and the header uses the field's own name: "amount"
    // shows as "Amount". "Missing" matches no field and is dropped, which leaves 2 columns.
    model.setColumns({"amount", "Missing", "Name"});
    // The text function is keyed "AMOUNT" yet applies to the Amount column. A zero value shows
    // "none"; other values get a "~" prefix, so 2.5 shows as "~2.5".
    model.setGetText("AMOUNT", [](const pw::TFieldValue& v) {
        return std::get<double>(v) == 0 ? std::string("none") : "~" + pw::FieldValueToText(v, pw::TFieldType::ftFloat);
    });
    ds.Open();
    ASSERT_EQ(model.columnCount(), 2);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "Amount");
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "Name");
    EXPECT_EQ(Cell(model, 0, 0), "~2.5");
    EXPECT_EQ(Cell(model, 1, 0), "none");
    EXPECT_EQ(Cell(model, 1, 1), "b");

    // Reopening makes new fields: the columns follow them.
    ds.Close();
    EXPECT_EQ(model.columnCount(), 0);
    ds.Open();
    EXPECT_EQ(Cell(model, 0, 1), "a");

    // Edits through a chosen column reach the right field.
    model.setEditable(true);
    ASSERT_TRUE(model.setData(model.index(1, 1), "z"));
    EXPECT_EQ(Cell(model, 1, 1), "z");
    EXPECT_EQ(Cell(model, 1, 0), "none");

    // An empty column list shows every field again.
    model.setColumns({});
    EXPECT_EQ(model.columnCount(), 3);
}

TEST(DataSetTableModel, ForgetsADataSetThatIsDestroyed) {
    DataSetTableModel model;
    {
        TMemoryDataSet ds;
        ds.AddRow("a", 1, 0);
        ds.Open();
        model.setDataSet(&ds);
        EXPECT_EQ(model.rowCount(), 1);
    }
    // Destroying the dataset clears the model's pointer, so the model shows no rows instead of
    // reading a dataset that no longer exists.
    EXPECT_EQ(model.dataSet(), nullptr);
    EXPECT_EQ(model.rowCount(), 0);
}

}  // namespace
