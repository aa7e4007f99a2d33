#pragma once
// DataSetTableModel: shows any dataset (platform/dataset.h) in a Qt item view
// as a grid, one row per record in the dataset's browsing order and one
// column per field. It reads rows without moving the dataset's cursor, shows
// the edit copy on the row being edited, and follows the dataset's changes
// through its observer interface. Text is the system's 1252 bytes, converted
// for display only. Editing through the grid is off unless asked for.

#include <QAbstractTableModel>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/dataset.h"

class DataSetTableModel : public QAbstractTableModel, public pw::TDataSetObserver {
    Q_OBJECT

public:
    explicit DataSetTableModel(pw::TDataSet* dataSet = nullptr, QObject* parent = nullptr);
    ~DataSetTableModel() override;

    pw::TDataSet* dataSet() const { return dataSet_; }
    void setDataSet(pw::TDataSet* dataSet);
    // Cells of modifiable datasets become editable: an edit moves the cursor
    // to the row, posts the new text and reports a refused value as failure.
    void setEditable(bool editable) { editable_ = editable; }
    // The columns: these fields by name, in this order (names the dataset
    // lacks are left out); empty shows every field.
    void setColumns(std::vector<std::string> fieldNames);
    // The display text of one field's values (by field name, letter case ignored).
    using GetTextFunction = std::function<std::string(const pw::TFieldValue& value)>;
    void setGetText(const std::string& fieldName, GetTextFunction getText);
    // The dataset's field shown in a column (nullptr when none).
    pw::TField* columnField(int column) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // The row of the dataset's cursor (-1 when closed or empty); moving it
    // moves the dataset's cursor.
    int currentRow() const;
    void setCurrentRow(int row);

    void DataEvent(pw::TDataSet& dataSet, pw::TDataEvent event) override;
    void DataSetDestroyed(pw::TDataSet& dataSet) override;

Q_SIGNALS:
    void currentRowChanged(int row);

private:
    // The values of a row, from the dataset (cached for the last row read).
    const pw::TRecordBuffer* rowRecord(int row) const;
    void invalidate();
    // Maps the columns to the dataset's current fields (they change on opening).
    void resolveColumns();

    pw::TDataSet* dataSet_ = nullptr;
    bool editable_ = false;
    std::vector<std::string> columnNames_;
    std::vector<pw::TField*> columns_;
    std::map<std::string, GetTextFunction> getText_;  // keyed by upper-case field name
    mutable int cachedRow_ = -1;
    mutable pw::TRecordBuffer cached_;
};
