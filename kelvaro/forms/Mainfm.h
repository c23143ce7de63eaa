// The main window: the workspace tree of databases, sound files and recorded
// sounds, the speaker grid of the database shown, the signal view of the file
// or sound shown, and the log. Its sources: Mainfm.cpp builds and wires the
// window and makes its dialogs; Workspacetree.cpp the tree and its entries;
// Speakergrid.h the grid; Soundview.cpp the signal view and playback;
// Maincommands.cpp the commands, file dialogs and save paths.
#ifndef KELVARO_MAINFM_H
#define KELVARO_MAINFM_H

#include <functional>
#include <memory>
#include <vector>

#include <QIcon>
#include <QMainWindow>
#include <QString>

#include "Dialogkit.h"  // TPaintBox
#include "Logger.h"
#include "Playbackcontrol.h"
#include "Recentfiles.h"
#include "Samplesource.h"
#include "Soundplayer.h"
#include "Waveformview.h"
#include "Srdb.h"
#include "Srecorder.h"
#include "Srengine.h"
#include "Soundfile.h"
#include "Speakergrid.h"

class QAction;
class TDataBaseWizardForm;
class TIdentifyForm;
class TInfoForm;
class TMatchingForm;
class TRealTimeForm;
class TRecForm;
class TSpeakerForm;
class QFrame;
class QGroupBox;
class QHeaderView;
class QLabel;
class QMenu;
class QPainter;
class QPlainTextEdit;
class QPushButton;
class QScrollBar;
class QSplitter;
class QStatusBar;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;

// An open database of the workspace.
struct SDatabase {
    std::unique_ptr<CSpeakerDatabase> Database;
};

// A loaded sound file of the workspace.
struct SFileBuffer {
    std::unique_ptr<CSoundFile> SoundFile;
    SoundBufferPtr Signal;  // the whole signal in frames
    int Offset = 0;         // first sample shown in the signal view
    int Peak = 0;           // the signal's peak: the view's scale
    std::shared_ptr<CSampleSource> Source;  // reads Signal for the view and the player
};

// A recorded sound of the workspace.
struct SBuffer {
    SoundBufferPtr Signal;
    CFrameRecorder *Recorder = nullptr;  // borrowed; its WaveFormat is the sound's
    int Offset = 0;
    int Peak = 0;
    int SampleCount = 0;
    std::shared_ptr<CSampleSource> Source;  // reads Signal for the view and the player
};

// The file-open dialog. Filter (in Qt's form, "Name (*.a *.b);;...") and
// Title are set before each use; Execute runs it and leaves the chosen path in
// FileName.
class TOpenDialog {
public:
    QString Filter;
    QString Title;
    QString FileName;
    // Asks for a file to write (a save dialog) instead of one to read.
    bool SaveMode = false;

    // True when a file was chosen.
    bool Execute(QWidget *parent);

    // Replaces the dialog (tests): the hook gets the dialog (filter and title
    // set) and returns the chosen path, or an empty text for "cancelled".
    // An empty hook restores the real dialog.
    using Hook = std::function<QString(const TOpenDialog &)>;
    static void SetHook(Hook hook);
};

// What the node selected in the workspace tree is: the root, one of the three
// branches, or an entry under one of them. Every node carries its kind as
// item data (NodeKindRole).
enum class TSelection {
    Workspace = 1,
    DatabasesBranch,
    FilesBranch,
    SoundsBranch,
    Database,  // an open database
    File,      // a loaded sound file
    Sound      // a recorded sound
};

// The event kinds of the signal view's scroll bar.
enum TScrollCode {
    scLineUp,
    scLineDown,
    scPageUp,
    scPageDown,
    scPosition,  // thumb released at its new position
    scTrack,     // thumb being dragged
    scTop,
    scBottom,
    scEndScroll
};

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainForm(QWidget *parent = nullptr);
    ~TMainForm() override;

    // Controls.
    QFrame *Bevel1;
    QSplitter *Splitter1;  // between the workspace and the log
    QSplitter *Splitter2;  // between the tree and the right side
    QWidget *TreeViewPanel;
    QTreeWidget *WspTreeView;
    TSpeakerGrid *GridPanel;
    QHeaderView *GridHeaderControl;  // GridPanel's
    QWidget *GridHeaderIndent;       // GridPanel's
    QTableWidget *SpeakerGrid;       // GridPanel's
    QWidget *FileViewPanel;
    QSplitter *Splitter3;
    QGroupBox *SigStatGroupBox;
    QLabel *SampleRateLabel;
    QLabel *SampleSizeLabel;
    QLabel *SizeMsLabel;
    QWidget *Panel1;
    TPaintBox *SignalPaintBox;
    QScrollBar *SignalScrollBar;
    QGroupBox *GroupBox1;
    QPushButton *PauseBtn;
    QPushButton *StopBtn;
    QPushButton *PlayBtn;
    QWidget *LogPanel;
    QPlainTextEdit *LogMemo;
    QStatusBar *StatusBar1;
    std::unique_ptr<TOpenDialog> OpenFileDialog;
    std::vector<QIcon> TreeViewImageList;

    // Menus.
    QMenu *FileMenu, *ActionMenu, *OptionsMenu, *HelpMenu;
    QAction *Newdatabase1, *Opendatabase1, *Savedatabase1, *Recordsound1, *Exit1;
    QAction *Addspeaker1, *Matching3, *RealTime1;
    QMenu *WorkspacePopupMenu;
    QMenu *DatabasesPopupMenu;
    QMenu *SFilePopupMenu;
    QMenu *SpeakerPopupMenu;
    QAction *Edit1, *AddNew1, *Remove1;
    // The menu the tree shows on a right-click (set by WspTreeViewContextPopup).
    QMenu *WspTreeViewPopupMenu;

    // The workspace.
    TSelection SelectionKind;  // the kind of the node selected
    int CurrentDatabase;  // index in Databases shown in the grid; -1 none
    int CurrentFile;      // index in Files last selected; -1 none
    int CurrentSound;     // index in Sounds last selected; -1 none
    CSREngine Engine;
    CFrameRecorder Recorder;
    std::vector<std::unique_ptr<SDatabase>> Databases;
    std::vector<std::unique_ptr<SFileBuffer>> Files;
    std::vector<std::unique_ptr<SBuffer>> Sounds;
    CCustomLogger Log;
    // What the recognition dialogs borrow: Engine, Recorder and Log.
    SDialogTools Tools() { return SDialogTools{&Engine, &Recorder, &Log}; }

    // The tree's fixed nodes.
    QTreeWidgetItem *WorkspaceNode;
    QTreeWidgetItem *DatabasesNode;
    QTreeWidgetItem *FilesNode;
    QTreeWidgetItem *SoundsNode;

    // Handlers.
    void FormCreate();
    void FormDestroy();
    void WspTreeViewChange(QTreeWidgetItem *node);
    // A context-menu request at pos (tree viewport coordinates).
    void WspTreeViewContextPopup(const QPoint &pos);
    void LoadDatabase();
    void LoadSoundFile();
    void StartRecord();
    void Newdatabase1Click();
    void Matching3Click();
    void RealTime1Click();
    void SaveDatabase();
    void Exit1Click();

    // Adds the entry for the sound just appended to Sounds and selects it.
    void CreateNewSound();
    // Takes a database the create-database wizard made (null: nothing) and
    // shows it under its file's name, as an opened database.
    void AddDatabase(CSpeakerDatabase *database);
    // Makes a recorded sound a workspace entry (null or empty: released,
    // nothing added).
    void AddRecordedSound(SoundBufferPtr signal);

    // Speaker grid.
    void ShowDatabase(int index);
    void RefreshSpeakerGrid();
    void EditSpeaker();
    void AddNew1Click();
    void Remove1Click();
    void AddSpeaker();
    void DeleteSpeaker();
    // The wrapper shown in the grid, or null.
    CSpeakerDatabase *CurrentWrapper() const;

    // The item-data role that holds a tree node's TSelection.
    static constexpr int NodeKindRole = Qt::UserRole;
    static TSelection NodeKind(const QTreeWidgetItem *node);

    // Signal view.
    void SignalPaintBoxPaint(QPainter &canvas, const QRect &clip);
    void SignalScrollBarScroll(TScrollCode code, int position);
    // Sets the scroll range for a signal of n samples.
    void SetSignalScrollRange(long n);
    // Redraws the signal view at once.
    void RedrawSignal();

    // Samples per scroll step of the signal view.
    static constexpr int ScrollStep = 30;

    // Additions to the classic window.
    TWaveformView *SignalView;        // holds SignalPaintBox and SignalScrollBar
    CSoundPlayer Player;
    CPlaybackControl *Playback;
    QAction *Savesound1, *About1, *Closeentry1;
    QAction *Opensound1;  // "Open sound file...": LoadSoundFile
    QMenu *RecentMenu;
    QMenu *EntryPopupMenu;            // a database, file or sound entry: Save as WAV, Close
    QAction *EntrySaveWav, *EntryClose;
    // "Identify speaker": the selected file or sound against the database
    // shown last (CurrentDatabase), in IdentifyForm (made on first use).
    QAction *Identify1, *EntryIdentify;
    void IdentifySpeaker();
    CRecentFiles RecentDatabases;

    // Opens the database at path, or selects it when it is already open;
    // true when it is open afterwards.
    bool OpenDatabaseFile(const QString &path);
    // Loads the sound file at path as a new entry and shows it; false (a box
    // says why) when it cannot be read.
    bool OpenSoundFile(const QString &path);
    // The one way a database of the workspace is written: "Save database"
    // (Ctrl+S), the question about unsaved changes, and the create-database
    // wizard when it closes after adding speakers. True when the file was
    // written (the status bar says so). Otherwise a box names the file and
    // the system's reason, the status bar says the save failed, and the
    // database stays marked as changed (" *" in the title).
    bool SaveDatabaseFile(CSpeakerDatabase *db);
    // Saves the selected sound or file as a WAV file the user names.
    void SaveSoundAsWavFile();
    // Closes the selected database, file or sound entry (a changed database
    // asks first). False when the user cancelled.
    bool CloseSelectedEntry();
    void ShowAbout();
    // A line in the status bar.
    void ShowStatus(const QString &text);
    // Enables the commands for what is open and selected; marks the title.
    void UpdateCommands();
    // The exit path: asks about every changed database (Save, Discard or
    // Cancel). True when the window may close.
    bool ConfirmClose();
    // Asks about one changed database; false on Cancel.
    bool AskToSaveDatabase(int index);
    void RebuildRecentMenu();

    // The dialogs. Each is made on its first use, given what it borrows from
    // this window (the recorder, the engine, the log, the notice form), and
    // kept until the window goes, so that it keeps its state between uses.
    // Window thread only.
    TSpeakerForm *SpeakerDialog();
    TRecForm *RecordDialog();
    // Its signals come to this window: a new database joins the workspace,
    // an added speaker refreshes the grid, a save request goes through
    // SaveDatabaseFile.
    TDataBaseWizardForm *DatabaseWizard();
    TMatchingForm *MatchingDialog();
    TInfoForm *InfoDialog();
    TRealTimeForm *RealTimeDialog();
    TIdentifyForm *IdentifyDialog();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void BuildMenus();
    void BuildTree();
    void BuildGridPanel();
    void BuildFileView();
    // Releases the dialogs, the recognition dialogs first: what they hold
    // goes before the workspace's databases are written back.
    void ReleaseDialogs();
    void SetSignalLabels(long rate, long bits, long samples);
    // Shows a file's or a recorded sound's signal from its start, with its
    // labels, in the signal view and the player.
    void ShowSignal(long rate, long bits, long samples, int &offset, const std::shared_ptr<CSampleSource> &source,
                    int peak);
    void ShowFileView();
    void ShowGridView();
    void ShowNoView();  // a folder is selected: neither the grid nor the sound view
    void UpdateSpeakerPopup();  // Edit and Remove only where a speaker is
    // A new tree node of the kind under `parent`.
    QTreeWidgetItem *AddNode(QTreeWidgetItem *parent, const QString &text, TSelection kind, int image);
    // The main window's log sink: appends a line to LogMemo on the window
    // thread.
    void AppendLogLine(const std::string &line);

    std::unique_ptr<TSpeakerForm> SpeakerForm;
    std::unique_ptr<TRecForm> RecForm;
    std::unique_ptr<TDataBaseWizardForm> DataBaseWizardForm;
    std::unique_ptr<TMatchingForm> MatchingForm;
    std::unique_ptr<TInfoForm> InfoForm;
    std::unique_ptr<TRealTimeForm> RealTimeForm;
    std::unique_ptr<TIdentifyForm> IdentifyForm;
};

// The last component of a path (by the platform's separator), or the whole
// text when it has none.
QString LastPathComponent(const QString &path);

#endif
