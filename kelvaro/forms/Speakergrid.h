// The main window's speaker grid: the speakers of a database, one row each
// (ID, name, model path), under a header that sits right of the row numbers
// and shares the panel's width out among the columns.
#ifndef KELVARO_SPEAKERGRID_H
#define KELVARO_SPEAKERGRID_H

#include <QWidget>

class CSpeakerDatabase;
class QHeaderView;
class QPoint;
class QTableWidget;

class TSpeakerGrid : public QWidget {
    Q_OBJECT
public:
    explicit TSpeakerGrid(QWidget *parent = nullptr);

    QHeaderView *GridHeaderControl;
    QWidget *GridHeaderIndent;  // left of the header: as wide as the grid's row numbers
    QTableWidget *SpeakerGrid;

    // Shows the speakers of db in its order; a database without speakers
    // shows one blank row. Null: only the rows go (the texts of the first
    // row stay).
    void ShowSpeakers(CSpeakerDatabase *db);
    // Leaves the one blank row of no database.
    void Clear();
    // Rows for `rows` speakers; none keeps one blank row, which has no number.
    void SetGridRowCount(int rows);
    void SetGridText(int column, int row, const QString &text);
    // The text of a cell; empty where there is none.
    QString GridText(int column, int row) const;
    // The row of the current cell; the first when there is none.
    int CurrentRow() const;

    // The header spans the panel right of the row numbers: 10%, 30% and 60%
    // of it for the three columns.
    void GridPanelResize();
    // Each column as wide as its header section.
    void GridHeaderControlSectionResize();

signals:
    // Enter on a row, or a double-click on a cell.
    void EditRequested();
    // A right-click on the grid or the panel, at globalPos (screen).
    void MenuRequested(const QPoint &globalPos);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Moves the header right by the width of the grid's row numbers.
    void AlignGridHeader();
};

#endif
