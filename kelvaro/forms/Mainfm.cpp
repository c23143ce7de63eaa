#include "Mainfm.h"

#include <QAction>
#include <QCloseEvent>
#include <QKeySequence>
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "Aboutbox.h"
#include "Createdbwiz.h"
#include "Fileerrors.h"
#include "Identifier.h"
#include "Identifyform.h"
#include "Soundformats.h"
#include "Soundsave.h"
#include "Editspeakerform.h"
#include "Matching.h"
#include "Messages.h"
#include "Realtime.h"
#include "Recordform.h"
#include "Windowthread.h"

TMainForm *MainForm = nullptr;

// ---------------------------------------------------------------------------
// Pictures

namespace {

enum { imgWorkspace = 0, imgClosedFolder = 1, imgOpenFolder = 2, imgSound = 3, imgDatabase = 4 };

QPixmap blankPixmap() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

void drawDocument(QPainter &p, const QRect &r) {
    QPainterPath path;
    path.moveTo(r.left(), r.top());
    path.lineTo(r.right() - 3, r.top());
    path.lineTo(r.right(), r.top() + 3);
    path.lineTo(r.right(), r.bottom());
    path.lineTo(r.left(), r.bottom());
    path.closeSubpath();
    p.setPen(QColor(64, 64, 64));
    p.setBrush(Qt::white);
    p.drawPath(path);
}

QPixmap workspacePicture() {
    QPixmap pixmap = blankPixmap();
    QPainter p(&pixmap);
    drawDocument(p, QRect(5, 0, 10, 11));
    drawDocument(p, QRect(3, 2, 10, 11));
    drawDocument(p, QRect(1, 4, 10, 11));
    p.setPen(QColor(0, 0, 160));
    for (int y = 8; y <= 12; y += 2) p.drawLine(3, y, 8, y);
    return pixmap;
}

QPixmap folderPicture(bool open) {
    QPixmap pixmap = blankPixmap();
    QPainter p(&pixmap);
    p.setPen(QColor(128, 96, 0));
    p.setBrush(QColor(236, 200, 80));
    p.drawRect(0, 3, 6, 2);  // the tab
    p.drawRect(0, 4, 14, 10);
    if (open) {
        QPolygon front;
        front << QPoint(3, 7) << QPoint(15, 7) << QPoint(12, 14) << QPoint(0, 14);
        p.setBrush(QColor(255, 232, 140));
        p.drawPolygon(front);
    }
    return pixmap;
}

QPixmap soundPicture() {
    QPixmap pixmap = blankPixmap();
    QPainter p(&pixmap);
    drawDocument(p, QRect(1, 0, 13, 15));
    QPolygon speaker;
    speaker << QPoint(3, 6) << QPoint(5, 6) << QPoint(8, 3) << QPoint(8, 12) << QPoint(5, 9)
            << QPoint(3, 9);
    p.setPen(Qt::black);
    p.setBrush(Qt::black);
    p.drawPolygon(speaker);
    p.setBrush(Qt::NoBrush);
    p.setPen(QColor(0, 0, 200));
    p.drawArc(QRect(7, 5, 4, 5), -60 * 16, 120 * 16);
    p.drawArc(QRect(7, 3, 6, 9), -60 * 16, 120 * 16);
    return pixmap;
}

QPixmap databasePicture() {
    QPixmap pixmap = blankPixmap();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    auto person = [&p](int x, int y, const QColor &color) {
        p.setPen(color.darker(160));
        p.setBrush(color);
        p.drawEllipse(QRectF(x + 1.5, y, 4, 4));
        p.drawRoundedRect(QRectF(x, y + 4.5, 7, 6), 2, 2);
    };
    person(7, 2, QColor(60, 120, 220));
    person(1, 5, QColor(220, 80, 60));
    return pixmap;
}

QPixmap buttonGlyph(int which) {
    QPixmap pixmap = blankPixmap();
    QPainter p(&pixmap);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 96, 0));
    switch (which) {
    case 0:  // pause
        p.drawRect(3, 3, 3, 10);
        p.drawRect(10, 3, 3, 10);
        break;
    case 1:  // stop
        p.drawRect(3, 3, 10, 10);
        break;
    default: {  // play
        QPolygon play;
        play << QPoint(4, 2) << QPoint(13, 8) << QPoint(4, 14);
        p.drawPolygon(play);
    }
    }
    return pixmap;
}

TOpenDialog::Hook &openHook() {
    static TOpenDialog::Hook hook;
    return hook;
}

// The position of an entry under its branch: the index of its workspace
// record.
int nodeIndex(const QTreeWidgetItem *node) {
    return node->parent() ? node->parent()->indexOfChild(const_cast<QTreeWidgetItem *>(node)) : 0;
}

// Sample i of a 16-bit (little-endian signed) or 8-bit (unsigned) frame.
inline int frameSample(const SoundFrame *frame, uint32_t i, bool wide) {
    if (!wide) return frame->Data[i];
    const unsigned char *b = frame->Data + 2 * i;
    return static_cast<int16_t>(static_cast<uint16_t>(b[0] | (b[1] << 8)));
}

}  // namespace

QString LastPathComponent(const QString &path) {
    const QChar separator = QDir::separator();
    int at = path.lastIndexOf(separator);
    return at < 0 ? path : path.mid(at + 1);
}

// ---------------------------------------------------------------------------
// File-open dialog

void TOpenDialog::SetHook(Hook hook) { openHook() = std::move(hook); }

bool TOpenDialog::Execute(QWidget *parent) {
    QString chosen;
    if (openHook()) {
        chosen = openHook()(*this);
    } else {
        QFileDialog dialog(parent, Title, QDir::currentPath());
        dialog.setFileMode(SaveMode ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        dialog.setAcceptMode(SaveMode ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog.setNameFilters(Filter.split(QStringLiteral(";;")));
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            chosen = dialog.selectedFiles().first();
    }
    if (chosen.isEmpty()) return false;
    FileName = chosen;
    return true;
}

// ---------------------------------------------------------------------------
// Construction

TMainForm::TMainForm(QWidget *parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Speaker recognition demo"));
    resize(715, 534);
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        move(area.center() - rect().center());
    }

    TreeViewImageList = {QIcon(workspacePicture()), QIcon(folderPicture(false)),
                         QIcon(folderPicture(true)), QIcon(soundPicture()),
                         QIcon(databasePicture())};

    auto *central = new QWidget(this);
    auto *centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    centralLayout->setSpacing(0);
    Bevel1 = new QFrame(central);
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    centralLayout->addWidget(Bevel1);

    Splitter1 = new QSplitter(Qt::Vertical, central);
    Splitter1->setChildrenCollapsible(false);
    centralLayout->addWidget(Splitter1);

    Splitter2 = new QSplitter(Qt::Horizontal, Splitter1);
    Splitter2->setChildrenCollapsible(false);
    TreeViewPanel = new QWidget(Splitter2);
    auto *treeLayout = new QVBoxLayout(TreeViewPanel);
    treeLayout->setContentsMargins(0, 0, 0, 0);
    WspTreeView = new QTreeWidget(TreeViewPanel);
    treeLayout->addWidget(WspTreeView);

    auto *rightSide = new QWidget(Splitter2);
    auto *rightLayout = new QVBoxLayout(rightSide);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(0);
    GridPanel = new QWidget(rightSide);
    FileViewPanel = new QWidget(rightSide);
    rightLayout->addWidget(GridPanel);
    rightLayout->addWidget(FileViewPanel);
    Splitter2->addWidget(TreeViewPanel);
    Splitter2->addWidget(rightSide);
    Splitter2->setStretchFactor(0, 0);
    Splitter2->setStretchFactor(1, 1);
    Splitter2->setSizes({185, 530});

    LogPanel = new QWidget(Splitter1);
    auto *logLayout = new QVBoxLayout(LogPanel);
    logLayout->setContentsMargins(0, 0, 0, 0);
    LogMemo = new QPlainTextEdit(LogPanel);
    LogMemo->setReadOnly(true);
    LogMemo->setPlainText(QStringLiteral("LogMemo"));
    LogMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    LogMemo->setFocusPolicy(Qt::ClickFocus);
    LogMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    logLayout->addWidget(LogMemo);
    Splitter1->addWidget(Splitter2);
    Splitter1->addWidget(LogPanel);
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
    Splitter1->setSizes({400, 86});
    setCentralWidget(central);

    StatusBar1 = new QStatusBar(this);
    setStatusBar(StatusBar1);
    OpenFileDialog = std::make_unique<TOpenDialog>();

    BuildMenus();
    BuildTree();
    BuildGridPanel();
    BuildFileView();

    SelectionKind = TSelection::Workspace;
    CurrentDatabase = CurrentFile = CurrentSound = -1;
    MainForm = this;
    FormCreate();
}

void TMainForm::BuildMenus() {
    QMenuBar *MainMenu = menuBar();
    FileMenu = MainMenu->addMenu(QStringLiteral("&File"));
    Newdatabase1 = FileMenu->addAction(QStringLiteral("New database"), this,
                                       [this] { Newdatabase1Click(); });
    Newdatabase1->setShortcut(QKeySequence::New);
    Opendatabase1 = FileMenu->addAction(QStringLiteral("Open database"), this,
                                        [this] { LoadDatabase(); });
    Opendatabase1->setShortcut(QKeySequence::Open);
    // Sound files of every format the sound library reads, through the same
    // loader as the "Files" pop-up's "Load".
    Opensound1 = FileMenu->addAction(QStringLiteral("Open sound file..."), this,
                                     [this] { LoadSoundFile(); });
    Opensound1->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    RecentMenu = FileMenu->addMenu(QStringLiteral("Recent databases"));
    connect(RecentMenu, &QMenu::aboutToShow, this, [this] { RebuildRecentMenu(); });
    Savedatabase1 = FileMenu->addAction(QStringLiteral("Save database"), this,
                                        [this] { SaveDatabase(); });
    Savedatabase1->setShortcut(QKeySequence::Save);
    Closeentry1 = FileMenu->addAction(QStringLiteral("Close"), this,
                                      [this] { CloseSelectedEntry(); });
    FileMenu->addSeparator();
    Recordsound1 = FileMenu->addAction(QStringLiteral("Record sound"), this,
                                       [this] { StartRecord(); });
    Savesound1 = FileMenu->addAction(QStringLiteral("Save sound as WAV..."), this,
                                     [this] { SaveSoundAsWavFile(); });
    FileMenu->addSeparator();
    Exit1 = FileMenu->addAction(QStringLiteral("Exit"), this, [this] { Exit1Click(); });
    Exit1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    ActionMenu = MainMenu->addMenu(QStringLiteral("&Action"));
    Addspeaker1 = ActionMenu->addAction(QStringLiteral("Add speaker"), this,
                                        [this] { AddNew1Click(); });
    Matching3 = ActionMenu->addAction(QStringLiteral("Matching"), this,
                                      [this] { Matching3Click(); });
    RealTime1 = ActionMenu->addAction(QStringLiteral("Real-time matching"), this,
                                      [this] { RealTime1Click(); });
    Identify1 = ActionMenu->addAction(QStringLiteral("Identify speaker"), this,
                                      [this] { IdentifySpeaker(); });
    Identify1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));

    OptionsMenu = MainMenu->addMenu(QStringLiteral("&Options"));
    for (const char *item : {"Recording", "Feature extraction", "Matching", "Modeling"})
        OptionsMenu->addAction(QString::fromLatin1(item));
    OptionsMenu->menuAction()->setVisible(false);

    HelpMenu = MainMenu->addMenu(QStringLiteral("&Help"));
    About1 = HelpMenu->addAction(QStringLiteral("About"), this, [this] { ShowAbout(); });

    WorkspacePopupMenu = new QMenu(this);
    WorkspacePopupMenu->addAction(QStringLiteral("Load database"), this,
                                  [this] { LoadDatabase(); });
    WorkspacePopupMenu->addAction(QStringLiteral("Load sound file"), this,
                                  [this] { LoadSoundFile(); });
    WorkspacePopupMenu->addAction(QStringLiteral("Create new database"), this,
                                  [this] { Newdatabase1Click(); });
    WorkspacePopupMenu->addAction(QStringLiteral("Record new sound"), this,
                                  [this] { StartRecord(); });

    DatabasesPopupMenu = new QMenu(this);
    DatabasesPopupMenu->addAction(QStringLiteral("Load"), this, [this] { LoadDatabase(); });
    DatabasesPopupMenu->addAction(QStringLiteral("Create"), this,
                                  [this] { Newdatabase1Click(); });

    SFilePopupMenu = new QMenu(this);
    SFilePopupMenu->addAction(QStringLiteral("Load"), this, [this] { LoadSoundFile(); });

    EntryPopupMenu = new QMenu(this);
    EntryIdentify = EntryPopupMenu->addAction(QStringLiteral("Identify speaker"), this,
                                              [this] { IdentifySpeaker(); });
    EntryPopupMenu->addSeparator();
    EntrySaveWav = EntryPopupMenu->addAction(QStringLiteral("Save as WAV..."), this,
                                             [this] { SaveSoundAsWavFile(); });
    EntryClose = EntryPopupMenu->addAction(QStringLiteral("Close"), this,
                                           [this] { CloseSelectedEntry(); });

    SpeakerPopupMenu = new QMenu(this);
    Edit1 = SpeakerPopupMenu->addAction(QStringLiteral("Edit"), this, [this] { EditSpeaker(); });
    AddNew1 = SpeakerPopupMenu->addAction(QStringLiteral("Add New"), this,
                                          [this] { AddNew1Click(); });
    Remove1 = SpeakerPopupMenu->addAction(QStringLiteral("Remove"), this,
                                          [this] { Remove1Click(); });

    WspTreeViewPopupMenu = WorkspacePopupMenu;
}

void TMainForm::BuildTree() {
    WspTreeView->setHeaderHidden(true);
    WspTreeView->setColumnCount(1);
    WspTreeView->setIndentation(20);
    WspTreeView->setIconSize(QSize(16, 16));
    WspTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    WspTreeView->setSelectionMode(QAbstractItemView::SingleSelection);
    WspTreeView->setContextMenuPolicy(Qt::CustomContextMenu);

    WorkspaceNode = new QTreeWidgetItem(WspTreeView, QStringList(QStringLiteral("Workspace")));
    WorkspaceNode->setIcon(0, TreeViewImageList[imgWorkspace]);
    WorkspaceNode->setData(0, NodeKindRole, int(TSelection::Workspace));
    DatabasesNode = AddNode(WorkspaceNode, QStringLiteral("Databases"), TSelection::DatabasesBranch, imgClosedFolder);
    FilesNode = AddNode(WorkspaceNode, QStringLiteral("Files"), TSelection::FilesBranch, imgClosedFolder);
    SoundsNode = AddNode(WorkspaceNode, QStringLiteral("Sounds"), TSelection::SoundsBranch, imgClosedFolder);
    WspTreeView->expandAll();

    connect(WspTreeView, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *current, QTreeWidgetItem *) {
                if (current) WspTreeViewChange(current);
            });
    connect(WspTreeView, &QTreeWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { WspTreeViewContextPopup(pos); });
    // A branch shows the open folder while it is the selected node.
    connect(WspTreeView, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *current, QTreeWidgetItem *previous) {
                for (QTreeWidgetItem *branch : {DatabasesNode, FilesNode, SoundsNode}) {
                    if (branch == previous || branch == current)
                        branch->setIcon(0, TreeViewImageList[branch == current ? imgOpenFolder
                                                                               : imgClosedFolder]);
                }
            });
}

void TMainForm::BuildGridPanel() {
    auto *layout = new QVBoxLayout(GridPanel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    GridPanel->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(GridPanel, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        UpdateSpeakerPopup();
        SpeakerPopupMenu->popup(GridPanel->mapToGlobal(pos));
    });

    auto *headerModel = new QStandardItemModel(0, 3, GridPanel);
    headerModel->setHorizontalHeaderLabels(
        {QStringLiteral("ID"), QStringLiteral("Name"), QStringLiteral("Model path")});
    GridHeaderControl = new QHeaderView(Qt::Horizontal, GridPanel);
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
    GridHeaderIndent = new QWidget(GridPanel);
    GridHeaderIndent->setFixedWidth(0);
    headerRow->addWidget(GridHeaderIndent);
    headerRow->addWidget(GridHeaderControl);
    layout->addLayout(headerRow);

    SpeakerGrid = new QTableWidget(1, 3, GridPanel);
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
    const int widths[3] = {126, 131, 185};
    for (int c = 0; c < 3; ++c) {
        SpeakerGrid->setColumnWidth(c, widths[c]);
        GridHeaderControl->resizeSection(c, widths[c]);
    }
    layout->addWidget(SpeakerGrid);

    connect(SpeakerGrid, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        UpdateSpeakerPopup();
        SpeakerPopupMenu->popup(SpeakerGrid->viewport()->mapToGlobal(pos));
    });
    connect(SpeakerGrid, &QTableWidget::cellDoubleClicked, this,
            [this](int, int) { EditSpeaker(); });
    connect(GridHeaderControl, &QHeaderView::sectionResized, this,
            [this](int, int, int) { GridHeaderControlSectionResize(); });
    // The header starts where the grid's first column does (right of the row
    // numbers) and scrolls sideways with the grid.
    connect(SpeakerGrid->verticalHeader(), &QHeaderView::geometriesChanged, this, [this] { AlignGridHeader(); });
    connect(SpeakerGrid->horizontalScrollBar(), &QScrollBar::valueChanged, GridHeaderControl,
            &QHeaderView::setOffset);
    SpeakerGrid->installEventFilter(this);
    GridPanel->installEventFilter(this);
}

void TMainForm::BuildFileView() {
    auto *layout = new QVBoxLayout(FileViewPanel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    Splitter3 = new QSplitter(Qt::Vertical, FileViewPanel);
    Splitter3->setChildrenCollapsible(false);
    SigStatGroupBox = new QGroupBox(QStringLiteral("Signal statistics "), Splitter3);
    auto *stats = new QGridLayout(SigStatGroupBox);
    SampleRateLabel = new QLabel(QStringLiteral("8000 Hz"), SigStatGroupBox);
    SampleSizeLabel = new QLabel(QStringLiteral("16 bits"), SigStatGroupBox);
    SizeMsLabel = new QLabel(QStringLiteral("0 samples"), SigStatGroupBox);
    const struct {
        const char *caption;
        QLabel *value;
    } rows[] = {{"Sampling rate:", SampleRateLabel},
                {"Sample size:", SampleSizeLabel},
                {"Size", SizeMsLabel}};
    int row = 0;
    for (const auto &r : rows) {
        stats->addWidget(new QLabel(QString::fromLatin1(r.caption), SigStatGroupBox), row, 0);
        stats->addWidget(r.value, row, 1);
        ++row;
    }
    stats->setColumnStretch(1, 1);
    stats->setRowStretch(row, 1);
    SigStatGroupBox->setMinimumHeight(60);

    Panel1 = new QWidget(Splitter3);
    auto *panelLayout = new QVBoxLayout(Panel1);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->setSpacing(0);
    // The waveform view holds the paint box and its scroll bar, with the zoom
    // buttons and the time ruler.
    SignalView = new TWaveformView(Panel1);
    SignalPaintBox = SignalView->Canvas;
    SignalPaintBox->OnPaint = [this](QPainter &canvas, const QRect &clip) {
        SignalPaintBoxPaint(canvas, clip);
    };
    SignalScrollBar = SignalView->ScrollBar;
    SignalView->OnViewChanged = [this] {
        if (SelectionKind == TSelection::Sound && CurrentSound >= 0 && CurrentSound < static_cast<int>(Sounds.size()))
            Sounds[CurrentSound]->Offset = static_cast<int>(SignalView->Offset());
        else if (SelectionKind == TSelection::File && CurrentFile >= 0 && CurrentFile < static_cast<int>(Files.size()))
            Files[CurrentFile]->Offset = static_cast<int>(SignalView->Offset());
    };
    panelLayout->addWidget(SignalView);
    Splitter3->addWidget(SigStatGroupBox);
    Splitter3->addWidget(Panel1);
    Splitter3->setStretchFactor(0, 0);
    Splitter3->setStretchFactor(1, 1);
    Splitter3->setSizes({136, 200});
    layout->addWidget(Splitter3);

    GroupBox1 = new QGroupBox(FileViewPanel);
    GroupBox1->setFixedHeight(51);
    auto *buttons = new QHBoxLayout(GroupBox1);
    PauseBtn = new QPushButton(QIcon(buttonGlyph(0)), QString(), GroupBox1);
    StopBtn = new QPushButton(QIcon(buttonGlyph(1)), QString(), GroupBox1);
    PlayBtn = new QPushButton(QIcon(buttonGlyph(2)), QString(), GroupBox1);
    for (QPushButton *b : {PauseBtn, StopBtn, PlayBtn}) {
        b->setFixedSize(32, 26);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    layout->addWidget(GroupBox1);

    // The view moves itself on its scroll bar's steps (SignalScrollBarScroll).
    Playback = new CPlaybackControl(&Player, SignalView, PlayBtn, PauseBtn, StopBtn, this);
    Playback->OnError = [this](const QString &reason) {
        showError(QStringLiteral("Error opening playback device"), QStringLiteral("Can't play the sound"),
                  QStringLiteral("Reason: %1").arg(reason), this);
    };
    Playback->OnStatus = [this](const QString &text) { ShowStatus(text); };
}

TMainForm::~TMainForm() {
    delete Playback;  // stops the player before the sounds go
    Playback = nullptr;
    FormDestroy();
    SetLogSink(nullptr);
    if (MainForm == this) MainForm = nullptr;
}

QTreeWidgetItem *TMainForm::AddNode(QTreeWidgetItem *parent, const QString &text, TSelection kind, int image) {
    auto *node = new QTreeWidgetItem(parent, QStringList(text));
    node->setIcon(0, TreeViewImageList[image]);
    node->setData(0, NodeKindRole, int(kind));
    return node;
}

TSelection TMainForm::NodeKind(const QTreeWidgetItem *node) {
    return static_cast<TSelection>(node->data(0, NodeKindRole).toInt());
}

void TMainForm::AppendLogLine(const std::string &line) {
    const QString text = QString::fromStdString(line);
    if (onWindowThread()) {
        LogMemo->appendPlainText(text);
        return;
    }
    // Queued: the window thread runs one thread's lines in their order.
    QPointer<TMainForm> self(this);
    runOnWindowThread([self, text] {
        if (!self.isNull()) self->LogMemo->appendPlainText(text);
    });
}

bool TMainForm::eventFilter(QObject *watched, QEvent *event) {
    if (watched == SpeakerGrid && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            EditSpeaker();  // SpeakerGridKeyPress: Enter edits the row
            return true;
        }
    }
    if (watched == GridPanel && event->type() == QEvent::Resize) GridPanelResize();
    return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// Start-up and shutdown

void TMainForm::FormCreate() {
    SelectionKind = TSelection::Workspace;
    CurrentDatabase = CurrentFile = CurrentSound = -1;
    GridPanel->setVisible(true);
    FileViewPanel->setVisible(false);
    LogMemo->setPlainText(QStringLiteral("kelvaro started"));
    SetGridRowCount(0);
    SetLogSink([this](const std::string &line) { AppendLogLine(line); });
    InstallLibraryReports();
    UpdateCommands();
}

void TMainForm::FormDestroy() {
    Player.Stop();  // the player may be reading a sound
    // A changed database is written back as its wrapper closes it.
    Databases.clear();
    Files.clear();
    Sounds.clear();
    CurrentDatabase = CurrentFile = CurrentSound = -1;
}

void TMainForm::Exit1Click() { close(); }

// ---------------------------------------------------------------------------
// Workspace tree

void TMainForm::ShowGridView() {
    FileViewPanel->setVisible(false);
    GridPanel->setVisible(true);
}

void TMainForm::ShowFileView() {
    GridPanel->setVisible(false);
    FileViewPanel->setVisible(true);
}

void TMainForm::ShowNoView() {
    GridPanel->setVisible(false);
    FileViewPanel->setVisible(false);
}

void TMainForm::SetSignalLabels(long rate, long bits, long samples) {
    SampleRateLabel->setText(QStringLiteral("%1 Hz").arg(rate));
    SampleSizeLabel->setText(QStringLiteral("%1 bits").arg(bits));
    SizeMsLabel->setText(QStringLiteral("%1 samples").arg(samples));
}

void TMainForm::WspTreeViewChange(QTreeWidgetItem *node) {
    const TSelection kind = NodeKind(node);
    SelectionKind = kind;
    const int index = nodeIndex(node);
    switch (kind) {
    case TSelection::Database:
        ShowGridView();
        ShowDatabase(index);
        UpdateCommands();
        break;
    case TSelection::File:
        ShowFileView();
        CurrentFile = index;
        UpdateCommands();
        if (index < static_cast<int>(Files.size()) && Files[index]->Signal) {
            SFileBuffer *entry = Files[index].get();
            SetSignalLabels(entry->SoundFile->Rate(), entry->SoundFile->Bits(), entry->SoundFile->Length());
            entry->Offset = 0;
            Playback->SourceChanged();
            SignalView->SetSource(entry->Source, entry->Peak);
            Playback->UpdateButtons();
            RedrawSignal();
        }
        break;
    case TSelection::Sound: {
        ShowFileView();
        if (index >= static_cast<int>(Sounds.size())) return;
        CurrentSound = index;
        UpdateCommands();
        SBuffer *entry = Sounds[index].get();
        SetSignalLabels(entry->Recorder->WaveFormat.nSamplesPerSec,
                        entry->Recorder->WaveFormat.wBitsPerSample, entry->SampleCount);
        entry->Offset = 0;
        Playback->SourceChanged();
        SignalView->SetSource(entry->Source, entry->Peak);
            Playback->UpdateButtons();
        RedrawSignal();
        break;
    }
    default:  // the root or a branch: no entry, so no view
        // Before any entry was shown this is the empty grid of the start.
        if (CurrentDatabase < 0 && CurrentFile < 0 && CurrentSound < 0)
            ShowGridView();
        else
            ShowNoView();
        UpdateCommands();
        break;
    }
}

void TMainForm::WspTreeViewContextPopup(const QPoint &pos) {
    QTreeWidgetItem *node = WspTreeView->itemAt(pos);
    if (node) {
        WspTreeView->setCurrentItem(node);  // a right-click selects
    } else {
        node = WspTreeView->currentItem();
    }
    if (node) {
        switch (NodeKind(node)) {
        case TSelection::Workspace: WspTreeViewPopupMenu = WorkspacePopupMenu; break;
        case TSelection::DatabasesBranch: WspTreeViewPopupMenu = DatabasesPopupMenu; break;
        case TSelection::FilesBranch: WspTreeViewPopupMenu = SFilePopupMenu; break;
        case TSelection::Database:
        case TSelection::File:
        case TSelection::Sound:
            // An entry: Close, and for a sound or file Identify speaker and
            // Save as WAV.
            EntrySaveWav->setVisible(NodeKind(node) != TSelection::Database);
            EntryIdentify->setVisible(NodeKind(node) != TSelection::Database);
            WspTreeViewPopupMenu = EntryPopupMenu;
            break;
        default: WspTreeViewPopupMenu = nullptr; break;  // "Sounds"
        }
    }
    if (WspTreeViewPopupMenu)
        WspTreeViewPopupMenu->popup(WspTreeView->viewport()->mapToGlobal(pos));
}

void TMainForm::LoadDatabase() {
    OpenFileDialog->Filter =
        QStringLiteral("Speaker database files (*.db *.DB);;All files (*)");
    OpenFileDialog->Title = QStringLiteral("Open speaker database...");
    if (!OpenFileDialog->Execute(this)) return;
    OpenDatabaseFile(OpenFileDialog->FileName);
}

bool TMainForm::OpenDatabaseFile(const QString &path) {
    for (size_t i = 0; i < Databases.size(); ++i) {
        CSpeakerDatabase *db = Databases[i]->Database.get();
        if (db && db->FileName == path) {
            WspTreeView->setCurrentItem(DatabasesNode->child(static_cast<int>(i)));
            ShowDatabase(static_cast<int>(i));
            ShowStatus(QStringLiteral("%1 is already open").arg(LastPathComponent(path)));
            return true;
        }
    }

    auto entry = std::make_unique<SDatabase>();
    entry->Database = std::make_unique<CSpeakerDatabase>();
    if (!entry->Database->Open(path)) {
        const QString &problem = entry->Database->Problem;
        QString reason = problem.isEmpty() ? ReadFailureReason(path)
                                           : QStringLiteral("The file is not a speaker database: %1").arg(problem);
        if (reason.isEmpty()) reason = QStringLiteral("The file is not a speaker database");
        showError(QStringLiteral("Error opening database"), QStringLiteral("Can't open speaker database"),
                  FileErrorText(QString(), path, reason).trimmed(), this);
        if (!problem.isEmpty()) Log.AddMessage("Not a speaker database: " + path.toStdString());
        if (!QFile::exists(path)) RecentDatabases.Remove(path);
        return false;
    }
    Databases.push_back(std::move(entry));

    QTreeWidgetItem *node = AddNode(DatabasesNode, LastPathComponent(path), TSelection::Database, imgDatabase);
    DatabasesNode->setExpanded(true);
    WspTreeView->setCurrentItem(node);
    ShowDatabase(static_cast<int>(Databases.size()) - 1);
    RecentDatabases.Add(path);
    ShowStatus(QStringLiteral("Opened %1: %2 speakers").arg(LastPathComponent(path)).arg(Databases.back()->Database->Size()));
    UpdateCommands();
    return true;
}

void TMainForm::AddDatabase(CSpeakerDatabase *database) {
    if (!database) return;
    auto entry = std::make_unique<SDatabase>();
    entry->Database.reset(database);
    Databases.push_back(std::move(entry));
    // Named by its file, as an opened database is.
    QTreeWidgetItem *node = AddNode(DatabasesNode, LastPathComponent(database->FileName),
                                    TSelection::Database, imgDatabase);
    DatabasesNode->setExpanded(true);
    WspTreeView->setCurrentItem(node);
    ShowDatabase(static_cast<int>(Databases.size()) - 1);
    RecentDatabases.Add(database->FileName);
    ShowStatus(QStringLiteral("Created %1").arg(LastPathComponent(database->FileName)));
    UpdateCommands();
}

void TMainForm::LoadSoundFile() {
    // Every format the sound library reads; files at another rate are
    // converted to the workspace's 8000 Hz as they are opened (CSoundFile).
    OpenFileDialog->Filter = SoundFileFilter();
    OpenFileDialog->Title = QStringLiteral("Open sound file...");
    if (!OpenFileDialog->Execute(this)) return;
    const QString path = OpenFileDialog->FileName;

    auto owned = std::make_unique<SFileBuffer>();
    owned->SoundFile = std::make_unique<CSoundFile>();
    if (!owned->SoundFile->Open(path)) {
        QString reason = owned->SoundFile->Problem;
        if (reason.isEmpty()) reason = ReadFailureReason(path);
        if (reason.isEmpty()) reason = QStringLiteral("The file is not a sound file that can be read");
        showError(QStringLiteral("Error opening sound file"), QStringLiteral("Can't open sound file"),
                  FileErrorText(QString(), path, reason).trimmed(), this);
        return;
    }
    SFileBuffer *entry = owned.get();
    Files.push_back(std::move(owned));
    QTreeWidgetItem *node = AddNode(FilesNode, LastPathComponent(path), TSelection::File, imgSound);
    CSoundFile *file = entry->SoundFile.get();
    // The file's own format; a converted file says what it became.
    QString format = file->FormatText();
    if (file->Converted()) format += QStringLiteral("; converted to %1 Hz mono").arg(file->Rate());
    node->setToolTip(0, QDir::toNativeSeparators(path) + QLatin1Char('\n') + format);
    FilesNode->setExpanded(true);

    entry->Signal.reset(file->ReadFrames(Recorder.FrameSamples));
    CurrentFile = static_cast<int>(Files.size()) - 1;
    SetSignalLabels(file->Rate(), file->Bits(), file->Length());
    entry->Offset = 0;
    entry->Peak = GetSoundBufferPeak(entry->Signal.get(), file->Bits());
    entry->Source = std::make_shared<CSoundBufferSource>(entry->Signal.get(), file->Bits(), file->Rate(),
                                                         file->Length());
    SignalScrollBar->setValue(0);
    WspTreeView->setCurrentItem(node);
    ShowStatus(QStringLiteral("Loaded %1: %2 s (%3)").arg(LastPathComponent(path))
                   .arg(static_cast<double>(entry->Source->Count()) /
                            std::max(1L, entry->Source->Rate()), 0, 'f', 1)
                   .arg(format));
    UpdateCommands();
}

void TMainForm::StartRecord() {
    SoundBufferPtr signal(new SoundBuffer);
    if (RecForm) {
        // The dialog appends the recorded frames and returns when its
        // recording worker has ended.
        RecForm->PrepareRecording(signal.get());
        RecForm->exec();
        RecForm->PrepareRecording(nullptr);
    }
    AddRecordedSound(std::move(signal));
}

void TMainForm::AddRecordedSound(SoundBufferPtr signal) {
    if (!signal || signal->empty()) return;
    const WAVEFORMATEX &format = Recorder.WaveFormat;
    auto entry = std::make_unique<SBuffer>();
    entry->Recorder = &Recorder;
    entry->Offset = 0;
    entry->Peak = GetSoundBufferPeak(signal.get(), format.wBitsPerSample);
    long count = 0;
    for (const SoundFrame *frame : *signal)
        if (frame) count += format.wBitsPerSample > 8 ? frame->Size / 2 : frame->Size;
    entry->SampleCount = static_cast<int>(count);
    entry->Source = std::make_shared<CSoundBufferSource>(signal.get(), format.wBitsPerSample,
                                                         format.nSamplesPerSec, entry->SampleCount);
    entry->Signal = std::move(signal);
    SetSignalLabels(format.nSamplesPerSec, format.wBitsPerSample, entry->SampleCount);
    const int sampleCount = entry->SampleCount;
    Sounds.push_back(std::move(entry));
    CreateNewSound();
    RedrawSignal();
    SetSignalScrollRange(sampleCount);
    ShowStatus(QStringLiteral("Recorded Sound #%1: %2 s").arg(Sounds.size())
                   .arg(static_cast<double>(count) / format.nSamplesPerSec, 0, 'f', 1));
    UpdateCommands();
}

void TMainForm::CreateNewSound() {
    const QString name = QStringLiteral("Sound #%1").arg(Sounds.size());
    QTreeWidgetItem *node = AddNode(SoundsNode, name, TSelection::Sound, imgSound);
    SoundsNode->setExpanded(true);
    WspTreeView->setCurrentItem(node);
}

void TMainForm::Newdatabase1Click() {
    if (!DataBaseWizardForm) return;
    DataBaseWizardForm->PrepareWizard(nullptr);
    DataBaseWizardForm->exec();
}

void TMainForm::Matching3Click() {
    CSpeakerDatabase *db = CurrentWrapper();
    if (!db || db->Size() == 0 || !MatchingForm) return;
    MatchingForm->PrepareMatching(db);
    MatchingForm->exec();
}

void TMainForm::RealTime1Click() {
    CSpeakerDatabase *db = CurrentWrapper();
    if (!db || db->Size() == 0 || !RealTimeForm) return;
    RealTimeForm->PrepareRealTime(db);
    RealTimeForm->exec();
}

void TMainForm::SaveDatabase() {
    CSpeakerDatabase *db = CurrentWrapper();
    if (!db) {
        ShowStatus(QStringLiteral("Open or select a database to save"));
        return;
    }
    if (db->Size() == 0) {
        ShowStatus(QStringLiteral("%1 has no speakers to save").arg(LastPathComponent(db->FileName)));
        return;
    }
    SaveDatabaseFile(db);
}

bool TMainForm::SaveDatabaseFile(CSpeakerDatabase *db) {
    if (db == nullptr) return false;
    const QString name = LastPathComponent(db->FileName);
    const bool saved = db->Save();
    UpdateCommands();
    if (saved) {
        ShowStatus(QStringLiteral("Saved %1").arg(name));
        return true;
    }
    // The changes stay in memory and the database stays marked as changed;
    // the message stays in the status bar until the next one.
    StatusBar1->showMessage(QStringLiteral("Saving %1 failed: %2").arg(name, db->SaveProblem));
    Log.AddMessage("Can't save " + QFile::encodeName(db->FileName).toStdString() + ": " +
                   db->SaveProblem.toStdString());
    showError(QStringLiteral("Error saving database"), QStringLiteral("Can't save speaker database"),
              FileErrorText(QString(), db->FileName, db->SaveProblem).trimmed(), this);
    return false;
}

// ---------------------------------------------------------------------------
// Speaker grid

CSpeakerDatabase *TMainForm::CurrentWrapper() const {
    if (CurrentDatabase < 0 || CurrentDatabase >= static_cast<int>(Databases.size()))
        return nullptr;
    return Databases[CurrentDatabase]->Database.get();
}

void TMainForm::SetGridRowCount(int rows) {
    SpeakerGrid->setRowCount(std::max(rows, 1));
    // The blank row kept for no speakers is no record: it has no number.
    if (rows < 1) {
        SpeakerGrid->setVerticalHeaderItem(0, new QTableWidgetItem(QString()));
    } else {
        delete SpeakerGrid->takeVerticalHeaderItem(0);
    }
    AlignGridHeader();
}

void TMainForm::AlignGridHeader() {
    const QHeaderView *numbers = SpeakerGrid->verticalHeader();
    const int indent = SpeakerGrid->frameWidth() + (numbers->isVisible() ? numbers->width() : 0);
    if (GridHeaderIndent->width() == indent && GridHeaderIndent->minimumWidth() == indent) return;
    GridHeaderIndent->setFixedWidth(indent);
    GridPanelResize();
}

void TMainForm::SetGridText(int column, int row, const QString &text) {
    QTableWidgetItem *item = SpeakerGrid->item(row, column);
    if (item) item->setText(text);
    else SpeakerGrid->setItem(row, column, new QTableWidgetItem(text));
}

void TMainForm::ShowDatabase(int index) {
    if (index == CurrentDatabase) return;
    CurrentDatabase = index;
    CSpeakerDatabase *db = CurrentWrapper();
    if (!db) {
        SetGridRowCount(0);
        return;
    }
    const int n = db->Size();
    SetGridRowCount(n);
    if (n > 0) {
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

void TMainForm::RefreshSpeakerGrid() {
    const int i = CurrentDatabase;
    CurrentDatabase = -1;
    if (i != -1) ShowDatabase(i);
    UpdateCommands();
}

void TMainForm::GridPanelResize() {
    // The header spans the panel right of the row numbers.
    const int w = GridPanel->width() - GridHeaderIndent->minimumWidth();
    const double ratios[3] = {0.1, 0.3, 0.6};
    for (int c = 0; c < 3; ++c) GridHeaderControl->resizeSection(c, static_cast<int>(w * ratios[c]));
    GridHeaderControlSectionResize();
}

void TMainForm::GridHeaderControlSectionResize() {
    // A column is as wide as its section: the grid draws its lines inside
    // the columns, so the borders of both meet.
    for (int c = 0; c < 3; ++c) SpeakerGrid->setColumnWidth(c, GridHeaderControl->sectionSize(c));
}

void TMainForm::UpdateSpeakerPopup() {
    // The empty row shown for a database without speakers (or for none) is
    // no speaker: Edit and Remove would have nothing to work on.
    CSpeakerDatabase *db = CurrentWrapper();
    const bool speaker = db && db->Size() > 0;
    const QString why = db ? QStringLiteral("The database has no speakers")
                           : QStringLiteral("Open or select a speaker database first");
    for (QAction *action : {Edit1, Remove1}) {
        action->setEnabled(speaker);
        action->setToolTip(speaker ? action->text() : why);
        action->setStatusTip(speaker ? QString() : why);
    }
    SpeakerPopupMenu->setToolTipsVisible(true);
}

void TMainForm::EditSpeaker() {
    CSpeakerDatabase *db = CurrentWrapper();
    if (!db || db->Size() == 0 || !SpeakerForm) return;
    const int r = std::max(SpeakerGrid->currentRow(), 0);
    auto cell = [this, r](int c) {
        QTableWidgetItem *item = SpeakerGrid->item(r, c);
        return item ? item->text() : QString();
    };
    SpeakerForm->SpeakerID = cell(0).toInt();
    SpeakerForm->SpeakerName = cell(1);
    SpeakerForm->ModelPath = cell(2);
    SpeakerForm->TakenIDs.clear();
    for (int i = 1; i <= db->Size(); ++i)
        if (i != r + 1 && db->Select(i) == i) SpeakerForm->TakenIDs.append(db->GetID());
    SpeakerForm->ModelFolder = db->Folder();
    db->Select(r + 1);
    SpeakerForm->Profile = RecordProfile(db->GetExtra());
    SpeakerForm->exec();
    if (!SpeakerForm->Accepted) return;
    db->Select(r + 1);
    const QString extra = db->GetExtra();
    if (!db->SetSpeaker(SpeakerForm->SpeakerID, SpeakerForm->SpeakerName, SpeakerForm->ModelPath,
                        extra)) {
        showError(QStringLiteral("Can't edit speaker"),
                  QStringLiteral("The database refused the speaker's new values"), this);
        RefreshSpeakerGrid();
        return;
    }
    SetGridText(0, r, QString::number(SpeakerForm->SpeakerID));
    SetGridText(1, r, SpeakerForm->SpeakerName);
    SetGridText(2, r, SpeakerForm->ModelPath);
    UpdateCommands();
}

void TMainForm::AddNew1Click() { AddSpeaker(); }

void TMainForm::Remove1Click() { DeleteSpeaker(); }

void TMainForm::AddSpeaker() {
    if (!CurrentWrapper()) return;
    // A new speaker is enrolled with the database's profile; a database
    // that mixes profiles has none to follow.
    QString mixed;
    if (DatabaseProfile(*CurrentWrapper(), &mixed) < 0) {
        showError(QStringLiteral("Can't add speaker"), mixed + QStringLiteral(": a new speaker has no profile to follow"),
                  this);
        return;
    }
    if (DataBaseWizardForm) {
        DataBaseWizardForm->PrepareWizard(CurrentWrapper());
        DataBaseWizardForm->exec();
    }
    RefreshSpeakerGrid();
}

void TMainForm::DeleteSpeaker() {
    CSpeakerDatabase *db = CurrentWrapper();
    if (!db || db->Size() == 0) return;
    if (showMessage(QMessageBox::Information, QStringLiteral("Please confirm"),
                    QStringLiteral("Are you sure you want to delete this speaker ?"),
                    QMessageBox::Ok | QMessageBox::Cancel, this) != QMessageBox::Ok)
        return;
    db->Select(std::max(SpeakerGrid->currentRow(), 0) + 1);
    db->RemoveSpeaker();
    RefreshSpeakerGrid();
}

// ---------------------------------------------------------------------------
// Signal view

namespace {

struct SignalSource {
    SoundBuffer *Signal = nullptr;
    int Bits = 16;
    long Count = 0;
    int *Offset = nullptr;
    int Peak = 0;
};

}  // namespace

static bool currentSignal(const TMainForm &form, SignalSource &source) {
    if (form.SelectionKind == TSelection::Sound && form.CurrentSound >= 0 &&
        form.CurrentSound < static_cast<int>(form.Sounds.size())) {
        SBuffer *entry = form.Sounds[form.CurrentSound].get();
        source = {entry->Signal.get(), entry->Recorder->WaveFormat.wBitsPerSample, entry->SampleCount,
                  &entry->Offset, entry->Peak};
        return true;
    }
    if (form.SelectionKind == TSelection::File && form.CurrentFile >= 0 &&
        form.CurrentFile < static_cast<int>(form.Files.size())) {
        SFileBuffer *entry = form.Files[form.CurrentFile].get();
        source = {entry->Signal.get(), entry->SoundFile->Bits(), entry->SoundFile->Length(),
                  &entry->Offset, entry->Peak};
        return true;
    }
    return false;
}

void TMainForm::SignalPaintBoxPaint(QPainter &canvas, const QRect &clip) {
    SignalSource source;
    if (!currentSignal(*this, source)) return;
    SignalView->Paint(canvas, clip);
}

void TMainForm::RedrawSignal() { SignalPaintBox->repaint(); }

void TMainForm::SetSignalScrollRange(long) { SignalView->UpdateScrollRange(); }

void TMainForm::SignalScrollBarScroll(TScrollCode code, int position) {
    switch (code) {
    case scLineUp:
    case scLineDown:
    case scPageUp:
    case scPageDown:
    case scPosition: break;
    default: return;
    }
    if (!(SelectionKind == TSelection::Sound && !Sounds.empty() && CurrentSound >= 0) &&
        !(SelectionKind == TSelection::File && !Files.empty() && CurrentFile >= 0))
        return;
    SignalView->ScrollTo(position);  // the entry's Offset follows (OnViewChanged)
    RedrawSignal();
}

// ---------------------------------------------------------------------------
// Additions: status, commands, saving sounds, closing entries, the exit path

void TMainForm::ShowStatus(const QString &text) { StatusBar1->showMessage(text, 10000); }

void TMainForm::ShowAbout() { ShowAboutBox(this); }

void TMainForm::UpdateCommands() {
    CSpeakerDatabase *db = CurrentWrapper();
    const bool withSpeakers = db && db->Size() > 0;
    const QString needDatabase = QStringLiteral("Open or select a speaker database first");
    const QString needSpeakers = QStringLiteral("The database needs at least one speaker");
    const struct {
        QAction *action;
        bool enabled;
        QString why;
    } commands[] = {
        {Savedatabase1, withSpeakers, db ? needSpeakers : needDatabase},
        {Addspeaker1, db != nullptr, needDatabase},
        {Matching3, withSpeakers, db ? needSpeakers : needDatabase},
        {RealTime1, withSpeakers, db ? needSpeakers : needDatabase},
    };
    for (const auto &c : commands) {
        c.action->setEnabled(c.enabled);
        c.action->setStatusTip(c.enabled ? QString() : c.why);
        c.action->setToolTip(c.enabled ? c.action->text() : c.why);
    }
    AddNew1->setEnabled(db != nullptr);
    const bool sound = (SelectionKind == TSelection::Sound && CurrentSound >= 0) || (SelectionKind == TSelection::File && CurrentFile >= 0);
    Savesound1->setEnabled(sound);
    // Enabled with a sound selected; without a database with speakers the
    // command says what to do.
    Identify1->setEnabled(sound);
    const QTreeWidgetItem *dbNode = withSpeakers ? DatabasesNode->child(CurrentDatabase) : nullptr;
    const QString against = withSpeakers ? QStringLiteral("Identify the speaker against %1")
                                               .arg(dbNode ? dbNode->text(0) : LastPathComponent(db->FileName))
                                         : QString();
    Identify1->setStatusTip(sound ? against : QStringLiteral("Select a sound file or a recorded sound first"));
    Identify1->setToolTip(Identify1->statusTip().isEmpty() ? Identify1->text() : Identify1->statusTip());
    EntryIdentify->setStatusTip(against);
    Closeentry1->setEnabled(SelectionKind == TSelection::Database || SelectionKind == TSelection::File ||
                            SelectionKind == TSelection::Sound);
    FileMenu->setToolTipsVisible(true);
    ActionMenu->setToolTipsVisible(true);

    // The title names the database shown and every other one with unsaved
    // changes, and marks changes with " *".
    QString title = QStringLiteral("Speaker recognition demo");
    QStringList names;
    bool changed = false;
    for (size_t i = 0; i < Databases.size(); ++i) {
        CSpeakerDatabase *d = Databases[i]->Database.get();
        QTreeWidgetItem *node = DatabasesNode->child(static_cast<int>(i));
        if (!d || !node) continue;
        if (static_cast<int>(i) == CurrentDatabase || d->Modified) names << node->text(0);
        changed = changed || d->Modified;
    }
    if (!names.isEmpty()) title += QStringLiteral(" - ") + names.join(QStringLiteral(", "));
    if (changed) title += QStringLiteral(" *");
    setWindowTitle(title);
}

void TMainForm::RebuildRecentMenu() {
    RecentMenu->clear();
    const QStringList paths = RecentDatabases.List();
    if (paths.isEmpty()) {
        RecentMenu->addAction(QStringLiteral("(none)"))->setEnabled(false);
        return;
    }
    int n = 0;
    for (const QString &path : paths) {
        RecentMenu->addAction(QStringLiteral("&%1 %2").arg(++n).arg(path), this,
                              [this, path] { OpenDatabaseFile(path); });
    }
}

void TMainForm::SaveSoundAsWavFile() {
    std::shared_ptr<CSampleSource> source;
    QString name;
    if (SelectionKind == TSelection::Sound && CurrentSound >= 0 && CurrentSound < static_cast<int>(Sounds.size())) {
        source = Sounds[CurrentSound]->Source;
        name = SoundsNode->child(CurrentSound)->text(0);
    } else if (SelectionKind == TSelection::File && CurrentFile >= 0 && CurrentFile < static_cast<int>(Files.size())) {
        source = Files[CurrentFile]->Source;
        name = FilesNode->child(CurrentFile)->text(0);
    }
    if (!source) {
        ShowStatus(QStringLiteral("Select a recorded sound or a sound file to save"));
        return;
    }
    OpenFileDialog->Filter = QStringLiteral("Microsoft WAV (*.wav *.WAV);;All files (*)");
    OpenFileDialog->Title = QStringLiteral("Save sound as WAV...");
    OpenFileDialog->SaveMode = true;
    const bool chosen = OpenFileDialog->Execute(this);
    OpenFileDialog->SaveMode = false;
    if (!chosen) return;
    QString path = OpenFileDialog->FileName;
    if (!path.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive)) path += QStringLiteral(".wav");
    QString reason;
    if (!SaveSoundAsWav(*source, path, &reason)) {
        showError(QStringLiteral("Error saving sound file"), QStringLiteral("Can't save sound file"),
                  FileErrorText(QString(), path, reason).trimmed(), this);
        return;
    }
    ShowStatus(QStringLiteral("Saved %1 as %2").arg(name, path));
}

bool TMainForm::AskToSaveDatabase(int index) {
    CSpeakerDatabase *db = Databases[static_cast<size_t>(index)]->Database.get();
    if (!db || !db->Modified) return true;
    const QString name = LastPathComponent(db->FileName);
    const QMessageBox::StandardButton answer = showMessageWithDetails(
        QMessageBox::Warning, QStringLiteral("Unsaved changes"),
        QStringLiteral("The speaker database %1 has unsaved changes.").arg(name),
        QStringLiteral("Save them before closing?"),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    if (answer == QMessageBox::Cancel) return false;
    if (answer == QMessageBox::Discard) {
        db->Discard();
        ShowStatus(QStringLiteral("Discarded the changes to %1").arg(name));
        UpdateCommands();
        return true;
    }
    // Save, and any other answer: the changes are kept. A save that failed
    // keeps the window (or the entry) open, so the question comes again.
    return SaveDatabaseFile(db);
}

bool TMainForm::ConfirmClose() {
    for (size_t i = 0; i < Databases.size(); ++i)
        if (!AskToSaveDatabase(static_cast<int>(i))) return false;
    return true;
}

void TMainForm::closeEvent(QCloseEvent *event) {
    if (!ConfirmClose()) {
        event->ignore();
        UpdateCommands();
        return;
    }
    Player.Stop();
    QMainWindow::closeEvent(event);
}

bool TMainForm::CloseSelectedEntry() {
    QTreeWidgetItem *node = WspTreeView->currentItem();
    if (!node) return false;
    const TSelection kind = NodeKind(node);
    if (kind != TSelection::Database && kind != TSelection::File && kind != TSelection::Sound) return false;
    const int index = nodeIndex(node);
    QTreeWidgetItem *branch = node->parent();
    const QString name = node->text(0);
    if (kind == TSelection::Database) {
        if (index >= static_cast<int>(Databases.size()) || !AskToSaveDatabase(index)) return false;
        Databases.erase(Databases.begin() + index);  // the wrapper closes the database
        if (CurrentDatabase == index) {
            CurrentDatabase = -1;
            SetGridRowCount(0);
            for (int c = 0; c < 3; ++c) SetGridText(c, 0, QString());
        } else if (CurrentDatabase > index) {
            --CurrentDatabase;
        }
    } else {
        Playback->SourceChanged();  // the player may be reading this sound
        SignalView->SetSource(nullptr, 0);
        Playback->UpdateButtons();
        if (kind == TSelection::File) {
            if (index >= static_cast<int>(Files.size())) return false;
            Files.erase(Files.begin() + index);
            CurrentFile = -1;
        } else {
            if (index >= static_cast<int>(Sounds.size())) return false;
            Sounds.erase(Sounds.begin() + index);
            CurrentSound = -1;
        }
    }
    // The tree moves its selection; the view shown follows it.
    SelectionKind = TSelection::Workspace;
    WspTreeView->setCurrentItem(branch);
    delete node;
    WspTreeView->setCurrentItem(branch);
    WspTreeViewChange(branch);
    ShowStatus(QStringLiteral("Closed %1").arg(name));
    UpdateCommands();
    return true;
}

// ---------------------------------------------------------------------------
// Identifying the speaker of a sound file or a recorded sound

void TMainForm::IdentifySpeaker() {
    SIdentifySound sound;
    if (SelectionKind == TSelection::Sound && CurrentSound >= 0 && CurrentSound < static_cast<int>(Sounds.size())) {
        sound.Name = SoundsNode->child(CurrentSound)->text(0);
        sound.Source = Sounds[CurrentSound]->Source;
    } else if (SelectionKind == TSelection::File && CurrentFile >= 0 && CurrentFile < static_cast<int>(Files.size())) {
        sound.Name = FilesNode->child(CurrentFile)->text(0);
        sound.Source = Files[CurrentFile]->Source;
        sound.Path = Files[CurrentFile]->SoundFile->Path;
    }
    const QString caption = QStringLiteral("Identify speaker");
    if (!sound.Source) {
        showMessage(QMessageBox::Information, caption,
                    QStringLiteral("Select a sound file or a recorded sound in the workspace first."),
                    QMessageBox::Ok, this);
        return;
    }
    CSpeakerDatabase *db = CurrentWrapper();
    if (!db) {
        showMessageWithDetails(
            QMessageBox::Information, caption, QStringLiteral("Open a speaker database first."),
            QStringLiteral("The speaker of %1 is identified against the speaker database shown last. "
                           "Open one (File, Open database) or create one (File, New database), "
                           "then choose \"Identify speaker\" again.")
                .arg(sound.Name),
            QMessageBox::Ok, this);
        return;
    }
    const QTreeWidgetItem *dbNode = DatabasesNode->child(CurrentDatabase);
    const QString dbName = dbNode ? dbNode->text(0) : LastPathComponent(db->FileName);
    if (db->Size() == 0) {
        showMessageWithDetails(
            QMessageBox::Information, caption, QStringLiteral("The speaker database %1 has no speakers.").arg(dbName),
            QStringLiteral("Add speakers to it (Action, Add speaker) or show another database, "
                           "then choose \"Identify speaker\" again."),
            QMessageBox::Ok, this);
        return;
    }
    if (!IdentifyForm) IdentifyForm = new TIdentifyForm(&Log, this);
    IdentifyForm->Prepare(sound, db, dbName);
    IdentifyForm->Start();
    IdentifyForm->exec();
    const QString verdict = IdentifyForm->Succeeded ? VerdictText(IdentifyForm->Result) : QString();
    if (IdentifyForm->Succeeded)
        ShowStatus(verdict.isEmpty() ? QStringLiteral("Identified %1").arg(sound.Name)
                                     : QStringLiteral("%1: %2").arg(sound.Name, verdict));
}
