/*
 * Shows the speakers of a database in a table of ID, name and model path, under a header that is a
 * separate widget. The header's sections decide the column widths: dragging a section, resizing
 * the widget or a change in the row numbers' width sets the sections, and the columns are then
 * copied from them. The table keeps at least one row, left blank when there are no speakers.
 * Double clicks, Enter and context menus leave as signals for the owner to act on.
 */
#include "Speakergrid.h"

#include <algorithm>

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QVBoxLayout>

#include "Srdb.h"

TSpeakerGrid::TSpeakerGrid(QWidget *parent) : QWidget(parent) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { emit MenuRequested(mapToGlobal(pos)); });

    // The model has no rows; it exists only to give the header its three captions.
    auto *headerModel = new QStandardItemModel(0, 3, this);
    headerModel->setHorizontalHeaderLabels(
        {QStringLiteral("ID"), QStringLiteral("Name"), QStringLiteral("Model path")});
    GridHeaderControl = new QHeaderView(Qt::Horizontal, this);
    GridHeaderControl->setModel(headerModel);
    GridHeaderControl->setSectionsMovable(false);
    GridHeaderControl->setSectionsClickable(false);
    GridHeaderControl->setStretchLastSection(false);
    GridHeaderControl->setSectionResizeMode(QHeaderView::Interactive);
    GridHeaderControl->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    GridHeaderControl->setFixedHeight(std::max(17, GridHeaderControl->sizeHint().height()));
    // The header sits right of the grid's row numbers, over the columns.
    auto *headerRow = new QHBoxLayout;
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(0);
    GridHeaderIndent = new QWidget(this);
    GridHeaderIndent->setFixedWidth(0);
    headerRow->addWidget(GridHeaderIndent);
    headerRow->addWidget(GridHeaderControl);
    layout->addLayout(headerRow);

    SpeakerGrid = new QTableWidget(1, 3, this);
    SpeakerGrid->horizontalHeader()->hide();
    // Row numbers at the left: dragging the borders between them resizes
    // the rows; the columns are resized from the header above.
    SpeakerGrid->verticalHeader()->show();
    SpeakerGrid->verticalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    SpeakerGrid->verticalHeader()->setMinimumSectionSize(8);
    SpeakerGrid->verticalHeader()->setDefaultSectionSize(17);
    SpeakerGrid->setShowGrid(true);
    SpeakerGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    SpeakerGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    SpeakerGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    SpeakerGrid->setTabKeyNavigation(true);
    SpeakerGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    SpeakerGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    SpeakerGrid->setContextMenuPolicy(Qt::CustomContextMenu);
    SpeakerGrid->setWordWrap(false);
    // Columns and sections are both set here because the connection that copies one to the other
    // is made further down.
    const int widths[3] = {126, 131, 185};
    for (int c = 0; c < 3; ++c) {
        SpeakerGrid->setColumnWidth(c, widths[c]);
        GridHeaderControl->resizeSection(c, widths[c]);
    }
    layout->addWidget(SpeakerGrid);

    // A scroll area reports the menu position in its viewport's coordinates, so it is mapped from
    // the viewport and not from the grid.
    connect(SpeakerGrid, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { emit MenuRequested(SpeakerGrid->viewport()->mapToGlobal(pos)); });
    connect(SpeakerGrid, &QTableWidget::cellDoubleClicked, this, [this](int, int) { emit EditRequested(); });
    connect(GridHeaderControl, &QHeaderView::sectionResized, this,
            [this](int, int, int) { GridHeaderControlSectionResize(); });
    // The header starts where the grid's first column does (right of the row
    // numbers) and scrolls sideways with the grid.
    connect(SpeakerGrid->verticalHeader(), &QHeaderView::geometriesChanged, this, [this] { AlignGridHeader(); });
    connect(SpeakerGrid->horizontalScrollBar(), &QScrollBar::valueChanged, GridHeaderControl,
            &QHeaderView::setOffset);
    // Lets eventFilter see the Enter keys before the table handles them.
    SpeakerGrid->installEventFilter(this);
}

void TSpeakerGrid::ShowSpeakers(CSpeakerDatabase *db) {
    if (!db) {
        SetGridRowCount(0);
        return;
    }
    const int n = db->Size();
    SetGridRowCount(n);
    if (n > 0) {
        // The database counts its records from 1 and the grid its rows from 0, so record 1 fills
        // row 0. The walk moves the database's own selection, which is not put back afterwards.
        db->Select(1);
        for (int r = 0; r < n; ++r) {
            SetGridText(0, r, QString::number(db->GetID()));
            SetGridText(1, r, db->GetName());
            SetGridText(2, r, db->GetModelPath());
            db->SelectNext();
        }
    } else {
        for (int c = 0; c < 3; ++c) SetGridText(c, 0, QString());
    }
}

void TSpeakerGrid::Clear() {
    SetGridRowCount(0);
    for (int c = 0; c < 3; ++c) SetGridText(c, 0, QString());
}

// With 0 rows the table still has one, whose header is an empty item in place of the number 1.
// Taking that item away again brings back Qt's own numbering; deleting null is harmless when there
// was none. The header is aligned last, as longer numbers can widen their column.
void TSpeakerGrid::SetGridRowCount(int rows) {
    SpeakerGrid->setRowCount(std::max(rows, 1));
    // The blank row kept for no speakers is no record: it has no number.
    if (rows < 1) {
        SpeakerGrid->setVerticalHeaderItem(0, new QTableWidgetItem(QString()));
    } else {
        delete SpeakerGrid->takeVerticalHeaderItem(0);
    }
    AlignGridHeader();
}

// Takes the column first, unlike Qt's row and column order. The row must exist already, so the row
// count is set before any text. A new item belongs to the table.
void TSpeakerGrid::SetGridText(int column, int row, const QString &text) {
    QTableWidgetItem *item = SpeakerGrid->item(row, column);
    if (item) item->setText(text);
    else SpeakerGrid->setItem(row, column, new QTableWidgetItem(text));
}

QString TSpeakerGrid::GridText(int column, int row) const {
    const QTableWidgetItem *item = SpeakerGrid->item(row, column);
    return item ? item->text() : QString();
}

// Qt reports -1 when no cell is current; this gives 0 instead. Row 0 may be the blank one, so the
// result does not prove that a speaker is there.
int TSpeakerGrid::CurrentRow() const { return std::max(SpeakerGrid->currentRow(), 0); }

// The indent is the grid's frame plus its row numbers: a frame of 1 and numbers 20 wide give 21.
// An unchanged indent returns early, since GridPanelResize would replace widths the user has
// dragged with the fixed shares.
void TSpeakerGrid::AlignGridHeader() {
    const QHeaderView *numbers = SpeakerGrid->verticalHeader();
    const int indent = SpeakerGrid->frameWidth() + (numbers->isVisible() ? numbers->width() : 0);
    if (GridHeaderIndent->width() == indent && GridHeaderIndent->minimumWidth() == indent) return;
    GridHeaderIndent->setFixedWidth(indent);
    GridPanelResize();
}

// Shares out the width right of the row numbers as 10, 30 and 60 percent, cutting fractions: 445
// pixels give 44, 133 and 267. The indent's minimum width is used because it holds the new value
// even before the layout has run.
void TSpeakerGrid::GridPanelResize() {
    const int w = width() - GridHeaderIndent->minimumWidth();
    const double ratios[3] = {0.1, 0.3, 0.6};
    for (int c = 0; c < 3; ++c) GridHeaderControl->resizeSection(c, static_cast<int>(w * ratios[c]));
    // Called directly as well, because a section that keeps its size sends no signal and its
    // column would not be set.
    GridHeaderControlSectionResize();
}

void TSpeakerGrid::GridHeaderControlSectionResize() {
    // A column is as wide as its section: the grid draws its lines inside
    // the columns, so the borders of both meet.
    for (int c = 0; c < 3; ++c) SpeakerGrid->setColumnWidth(c, GridHeaderControl->sectionSize(c));
}

// Returning true keeps the key from the table; other events go on as usual. Return is the main key
// and Enter the one on the keypad.
bool TSpeakerGrid::eventFilter(QObject *watched, QEvent *event) {
    if (watched == SpeakerGrid && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            emit EditRequested();  // Enter edits the row
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// A new size brings back the fixed shares, so widths dragged by the user last only until then.
void TSpeakerGrid::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    GridPanelResize();
}
