/*
 * Adapts a pw::TDataSet to QAbstractTableModel by registering as the dataset's observer, so its
 * events become model resets or row updates. columns_ holds pointers to the shown fields and is
 * rebuilt by invalidate whenever the dataset, the column list or the layout changes. Cells come
 * from ReadRecord through a one-row cache, except the row under edit, which comes from the active
 * record. Grid rows are 0-based and record numbers 1-based, hence the plus or minus one
 * throughout.
 */
#include "ui/dataset_table_model.h"

#include "platform/codepage.h"

namespace {

QString ToQString(const std::string& ansi) { return QString::fromStdString(pw::AnsiToUtf8(ansi)); }

}  // namespace

DataSetTableModel::DataSetTableModel(pw::TDataSet* dataSet, QObject* parent) : QAbstractTableModel(parent) {
    setDataSet(dataSet);
}

DataSetTableModel::~DataSetTableModel() {
    if (dataSet_) dataSet_->RemoveObserver(this);
}

void DataSetTableModel::setDataSet(pw::TDataSet* dataSet) {
    // Setting the same dataset again does nothing, so the observer is not removed and added again.
    if (dataSet == dataSet_) return;
    beginResetModel();
    if (dataSet_) dataSet_->RemoveObserver(this);
    dataSet_ = dataSet;
    if (dataSet_) dataSet_->AddObserver(this);
    invalidate();
    endResetModel();
}

void DataSetTableModel::setColumns(std::vector<std::string> fieldNames) {
    beginResetModel();
    columnNames_ = std::move(fieldNames);
    invalidate();
    endResetModel();
}

void DataSetTableModel::setGetText(const std::string& fieldName, GetTextFunction getText) {
    beginResetModel();
    // Keys are upper-cased so the lookup in data ignores letter case; a second function for the
    // same field replaces the first.
    getText_[pw::AnsiUpperCase(fieldName)] = std::move(getText);
    endResetModel();
}

void DataSetTableModel::resolveColumns() {
    columns_.clear();
    // A closed dataset gives no columns until invalidate runs again after it opens.
    if (!dataSet_ || !dataSet_->Active()) return;
    if (columnNames_.empty()) {
        for (int i = 0; i < dataSet_->FieldCount(); ++i) columns_.push_back(&dataSet_->Fields(i));
        return;
    }
    // Named columns keep the given order: names {"B","X","A"} on a dataset lacking X give two
    // columns, B then A.
    for (const std::string& name : columnNames_) {
        if (pw::TField* field = dataSet_->FindField(name)) columns_.push_back(field);
    }
}

pw::TField* DataSetTableModel::columnField(int column) const {
    if (column < 0 || static_cast<size_t>(column) >= columns_.size()) return nullptr;
    return columns_[static_cast<size_t>(column)];
}

void DataSetTableModel::invalidate() {
    // The row cache is dropped along with the columns, as field pointers and record contents may
    // both have changed.
    cachedRow_ = -1;
    cached_ = {};
    resolveColumns();
}

int DataSetTableModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || !dataSet_ || !dataSet_->Active()) return 0;
    return dataSet_->RecordCount();
}

int DataSetTableModel::columnCount(const QModelIndex& parent) const {
    if (parent.isValid() || !dataSet_ || !dataSet_->Active()) return 0;
    return static_cast<int>(columns_.size());
}

const pw::TRecordBuffer* DataSetTableModel::rowRecord(int row) const {
    if (!dataSet_ || !dataSet_->Active()) return nullptr;
    // The row being edited shows the edit copy.
    const auto state = dataSet_->State();
    // RecNo is 1-based, so row r is the edited record when RecNo is r+1; its unposted values show
    // instead of the stored ones.
    if (state == pw::TDataSetState::dsEdit && row == dataSet_->RecNo() - 1) return dataSet_->ActiveRecord();
    if (row != cachedRow_) {
        // Reset before reading, so a failed read leaves no row marked as cached.
        cachedRow_ = -1;
        if (!dataSet_->ReadRecord(row + 1, cached_)) return nullptr;
        cachedRow_ = row;
    }
    return &cached_;
}

QVariant DataSetTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
    const pw::TField& field = *columnField(index.column());
    if (role == Qt::TextAlignmentRole) {
        if (pw::IsStringType(field.DataType())) return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    }
    if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
    const pw::TRecordBuffer* record = rowRecord(index.row());
    // Values are indexed by the field's 1-based FieldNo, so a column's place in the grid does not
    // matter.
    const int def = field.FieldNo() - 1;
    if (!record || def < 0 || static_cast<size_t>(def) >= record->Values.size()) return {};
    const pw::TFieldValue& value = record->Values[static_cast<size_t>(def)];
    const auto getText = getText_.find(pw::AnsiUpperCase(field.FieldName()));
    // A registered text function overrides the default formatting.
    if (getText != getText_.end() && getText->second) return ToQString(getText->second(value));
    std::string text = pw::FieldValueToText(value, field.DataType());
    // String text longer than the field's declared size is cut to that size: with size 8,
    // "ABCDEFGHIJ" shows as "ABCDEFGH".
    if (pw::IsStringType(field.DataType()) && field.Size() > 0 && text.size() > static_cast<size_t>(field.Size()))
        text.resize(static_cast<size_t>(field.Size()));
    return ToQString(text);
}

QVariant DataSetTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    // Row headers are 1-based record numbers.
    if (orientation == Qt::Vertical) return section + 1;
    if (section < 0 || section >= columnCount()) return {};
    return ToQString(columnField(section)->DisplayLabel());
}

Qt::ItemFlags DataSetTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (editable_ && dataSet_ && dataSet_->CanModify()) f |= Qt::ItemIsEditable;
    return f;
}

bool DataSetTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) return false;
    if (index.row() >= rowCount() || index.column() >= columnCount()) return false;
    pw::TDataSet& ds = *dataSet_;
    try {
        // Edit and the field write act on the current record, hence the move first. An
        // EDatabaseError from any step cancels the pending edit and reports failure to the view.
        ds.SetRecNo(index.row() + 1);
        ds.Edit();
        columnField(index.column())->SetAsString(pw::Utf8ToAnsi(value.toString().toStdString()));
        ds.Post();
        return true;
    } catch (const pw::EDatabaseError&) {
        ds.Cancel();
        return false;
    }
}

int DataSetTableModel::currentRow() const {
    if (!dataSet_ || !dataSet_->Active() || dataSet_->IsEmpty()) return -1;
    return dataSet_->RecNo() - 1;
}

void DataSetTableModel::setCurrentRow(int row) {
    if (dataSet_ && dataSet_->Active()) dataSet_->SetRecNo(row + 1);
}

void DataSetTableModel::DataEvent(pw::TDataSet&, pw::TDataEvent event) {
    switch (event) {
    case pw::TDataEvent::deLayoutChange:
    case pw::TDataEvent::deDataSetChange:
        // Layout or whole-data changes reset the model, and the cursor row is announced again
        // since it may now point elsewhere.
        beginResetModel();
        invalidate();
        endResetModel();
        Q_EMIT currentRowChanged(currentRow());
        break;
    case pw::TDataEvent::deRecordChange:
    case pw::TDataEvent::deUpdateState: {
        // Only the current record changed: the caches are dropped and its row is repainted across
        // all columns.
        invalidate();
        const int row = currentRow();
        if (row >= 0 && columnCount() > 0) Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1));
        break;
    }
    case pw::TDataEvent::deDataSetScroll: Q_EMIT currentRowChanged(currentRow()); break;
    }
}

void DataSetTableModel::DataSetDestroyed(pw::TDataSet& dataSet) {
    // Notices about other datasets are ignored; for the attached one, the pointer is cleared
    // inside a reset so rows and columns drop to zero.
    if (&dataSet != dataSet_) return;
    beginResetModel();
    dataSet_ = nullptr;
    invalidate();
    endResetModel();
}
