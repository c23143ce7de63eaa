/*
 * Builds the main window and keeps what outlasts a single command: menus, panels, reused dialogs,
 * the log output and the shutdown. The constructor lays out the widgets and builds the menus, tree
 * and panels before FormCreate sets the starting state and connects the log. Menu actions call the
 * command methods, which get their dialogs from the getters here; a dialog is made at its first
 * use and then kept, so a command sets it up before showing it. Closing asks about unsaved
 * databases first, and the destructor takes things down in a fixed order.
 */
#include "Mainfm.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "Aboutbox.h"
#include "Createdbwiz.h"
#include "Editspeakerform.h"
#include "Identifyform.h"
#include "Info.h"
#include "Matching.h"
#include "Realtime.h"
#include "Recordform.h"
#include "Windowthread.h"

// ---------------------------------------------------------------------------
// Construction

TMainForm::TMainForm(QWidget *parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Speaker recognition demo"));
    resize(715, 534);
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        move(area.center() - rect().center());
    }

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
    GridPanel = new TSpeakerGrid(rightSide);
    FileViewPanel = new QWidget(rightSide);
    rightLayout->addWidget(GridPanel);
    rightLayout->addWidget(FileViewPanel);
    // A widget created with a splitter as its parent joins it by itself; adding it again moves it
    // to the end, so these calls fix the order that the indexes below rely on: 0 is the tree, 1
    // the right side.
    Splitter2->addWidget(TreeViewPanel);
    Splitter2->addWidget(rightSide);
    // Extra width goes to the right side while the tree keeps its size; 185 and 530 add up to the
    // window's starting width of 715.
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

    // These come before FormCreate, whose UpdateCommands call uses the actions made by BuildMenus
    // and would otherwise work on pointers not yet set.
    BuildMenus();
    BuildTree();
    BuildGridPanel();
    BuildFileView();

    SelectionKind = TSelection::Workspace;
    CurrentDatabase = CurrentFile = CurrentSound = -1;
    FormCreate();
}

// Actions whose state changes are kept in members so that UpdateCommands can enable them and set
// their tips. Menus and pop-ups call the same methods, so a command behaves alike from either
// place.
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

void TMainForm::BuildGridPanel() {
    GridHeaderControl = GridPanel->GridHeaderControl;
    GridHeaderIndent = GridPanel->GridHeaderIndent;
    SpeakerGrid = GridPanel->SpeakerGrid;
    connect(GridPanel, &TSpeakerGrid::MenuRequested, this, [this](const QPoint &globalPos) {
        // Brought up to date before the pop-up opens, since the speakers may have changed since
        // the last time; popup returns at once and the chosen action runs later from the event
        // loop.
        UpdateSpeakerPopup();
        SpeakerPopupMenu->popup(globalPos);
    });
    connect(GridPanel, &TSpeakerGrid::EditRequested, this, [this] { EditSpeaker(); });
}

TMainForm::~TMainForm() {
    // The order matters. The dialogs go after playback and before FormDestroy, because they may
    // still hold pointers to its databases. The log sink is removed last, so lines written while
    // the databases close still arrive; LogMemo exists until then, as Qt deletes child widgets
    // only after this body. The sink captures this window and must not outlast it.
    delete Playback;  // stops the player before the sounds go
    Playback = nullptr;
    ReleaseDialogs();
    FormDestroy();
    SetLogSink(nullptr);
}

void TMainForm::ReleaseDialogs() {
    // RealTimeForm was given the InfoForm pointer, so InfoForm goes after it. The dialogs also
    // have this window as their Qt parent; deleting one takes it out of the parent's child list,
    // so it is not deleted a second time.
    RealTimeForm.reset();
    MatchingForm.reset();
    IdentifyForm.reset();
    DataBaseWizardForm.reset();
    RecForm.reset();
    SpeakerForm.reset();
    InfoForm.reset();
}

// ---------------------------------------------------------------------------
// The dialogs, made on first use

TSpeakerForm *TMainForm::SpeakerDialog() {
    if (!SpeakerForm) SpeakerForm = std::make_unique<TSpeakerForm>(this);
    return SpeakerForm.get();
}

TRecForm *TMainForm::RecordDialog() {
    if (!RecForm) RecForm = std::make_unique<TRecForm>(&Recorder, this, &Log);
    return RecForm.get();
}

TDataBaseWizardForm *TMainForm::DatabaseWizard() {
    // Returning early keeps the connections below to one set: connecting again on a later call
    // would run the handlers twice and add a created database to the workspace twice.
    if (DataBaseWizardForm) return DataBaseWizardForm.get();
    DataBaseWizardForm = std::make_unique<TDataBaseWizardForm>(Tools(), this);
    // The wizard hands what it makes to this window, which also writes the
    // database when the wizard is done adding speakers.
    connect(DataBaseWizardForm.get(), &TDataBaseWizardForm::DatabaseCreated, this,
            [this](CSpeakerDatabase *database, const QString &) { AddDatabase(database); });
    connect(DataBaseWizardForm.get(), &TDataBaseWizardForm::SpeakerAdded, this, [this](const QString &name) {
        RefreshSpeakerGrid();
        ShowStatus(QStringLiteral("Added %1").arg(name));
    });
    // The result of the save can be ignored here, as SaveDatabaseFile reports a failure itself.
    connect(DataBaseWizardForm.get(), &TDataBaseWizardForm::SaveRequested, this,
            [this](CSpeakerDatabase *database) { SaveDatabaseFile(database); });
    return DataBaseWizardForm.get();
}

TMatchingForm *TMainForm::MatchingDialog() {
    if (!MatchingForm) MatchingForm = std::make_unique<TMatchingForm>(Tools(), this);
    return MatchingForm.get();
}

TInfoForm *TMainForm::InfoDialog() {
    if (!InfoForm) InfoForm = std::make_unique<TInfoForm>(this);
    return InfoForm.get();
}

TRealTimeForm *TMainForm::RealTimeDialog() {
    if (!RealTimeForm) RealTimeForm = std::make_unique<TRealTimeForm>(Tools(), InfoDialog(), this);
    return RealTimeForm.get();
}

TIdentifyForm *TMainForm::IdentifyDialog() {
    if (!IdentifyForm) IdentifyForm = std::make_unique<TIdentifyForm>(&Log, this);
    return IdentifyForm.get();
}

// ---------------------------------------------------------------------------
// Start-up, the log, the status bar and shutdown

void TMainForm::AppendLogLine(const std::string &line) {
    // Converted before the thread check so that the queued lambda owns its copy; line is a
    // reference that may be gone when the lambda runs.
    const QString text = QString::fromStdString(line);
    if (onWindowThread()) {
        LogMemo->appendPlainText(text);
        return;
    }
    // Queued: the window thread runs one thread's lines in their order.
    QPointer<TMainForm> self(this);
    // By the time this runs the window may have been destroyed; the guarded pointer is then null
    // and the line is dropped. Widgets such as LogMemo may be touched on the window thread only.
    runOnWindowThread([self, text] {
        if (!self.isNull()) self->LogMemo->appendPlainText(text);
    });
}

void TMainForm::FormCreate() {
    SelectionKind = TSelection::Workspace;
    CurrentDatabase = CurrentFile = CurrentSound = -1;
    GridPanel->setVisible(true);
    FileViewPanel->setVisible(false);
    LogMemo->setPlainText(QStringLiteral("kelvaro started"));
    GridPanel->SetGridRowCount(0);
    // Installed after setPlainText, which replaces the memo's whole content and would wipe lines
    // that had already arrived.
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
    // The lists are empty now, so the indexes go back to -1, meaning none, and no longer point
    // into them.
    CurrentDatabase = CurrentFile = CurrentSound = -1;
}

void TMainForm::closeEvent(QCloseEvent *event) {
    if (!ConfirmClose()) {
        // Ignoring the event keeps the window open. Some databases may have been saved or
        // discarded before the cancel, so the title and commands are refreshed.
        event->ignore();
        UpdateCommands();
        return;
    }
    // Closing hides the window and by default does not destroy it, so playback is stopped here and
    // not left to the destructor.
    Player.Stop();
    QMainWindow::closeEvent(event);
}

// close sends a close event, so Exit asks about unsaved changes just as the window's close button
// does.
void TMainForm::Exit1Click() { close(); }

// The text disappears after 10 seconds; SaveDatabaseFile calls showMessage without a time so that
// a failure stays visible.
void TMainForm::ShowStatus(const QString &text) { StatusBar1->showMessage(text, 10000); }

void TMainForm::ShowAbout() { ShowAboutBox(this); }
