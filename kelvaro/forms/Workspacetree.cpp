// The workspace: the tree of open databases, loaded sound files and recorded
// sounds, and what selecting one of them shows.
#include <algorithm>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTreeWidget>

#include "Fileerrors.h"
#include "Mainfm.h"
#include "Messages.h"

// ---------------------------------------------------------------------------
// Pictures

namespace {

// Indexes into TreeViewImageList, which BuildTree fills in this same order; a change to one needs
// the same change in the other.
enum { imgWorkspace = 0, imgClosedFolder = 1, imgOpenFolder = 2, imgSound = 3, imgDatabase = 4 };

// A new QPixmap has undefined contents, so it is made transparent before the pictures are drawn on
// it.
QPixmap blankPixmap() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// A page with its top right corner cut off by 3 pixels. It leaves its own pen and brush set in p,
// so callers choose theirs again afterwards.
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

// The pages are painted back to front, each covering part of the one before, and the text lines
// fall on the front page.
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
    // Drawn after the tab, so that the body covers the tab's lower edge.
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
    // Qt counts angles in sixteenths of a degree: from -60 degrees over 120 degrees gives an arc
    // bulging to the right, away from the speaker.
    p.drawArc(QRect(7, 5, 4, 5), -60 * 16, 120 * 16);
    p.drawArc(QRect(7, 3, 6, 9), -60 * 16, 120 * 16);
    return pixmap;
}

QPixmap databasePicture() {
    QPixmap pixmap = blankPixmap();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // A head above a rounded body, with (x, y) as the top left corner of the figure. The second
    // figure is painted over the first where they overlap.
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

// The position of an entry under its branch: the index of its workspace
// record.
int nodeIndex(const QTreeWidgetItem *node) {
    // Holds as long as tree and lists change together: new entries go to the end of both, and
    // closing removes the same index from both. The const_cast is there because indexOfChild takes
    // a non-const pointer; the node is not changed. The root, having no parent, gives 0.
    return node->parent() ? node->parent()->indexOfChild(const_cast<QTreeWidgetItem *>(node)) : 0;
}

}  // namespace

// Splits at the platform's own separator. A path without one comes back whole, and one that ends
// in it gives an empty name.
QString LastPathComponent(const QString &path) {
    const QChar separator = QDir::separator();
    int at = path.lastIndexOf(separator);
    return at < 0 ? path : path.mid(at + 1);
}

// ---------------------------------------------------------------------------
// The tree

void TMainForm::BuildTree() {
    TreeViewImageList = {QIcon(workspacePicture()), QIcon(folderPicture(false)),
                         QIcon(folderPicture(true)), QIcon(soundPicture()),
                         QIcon(databasePicture())};
    WspTreeView->setHeaderHidden(true);
    WspTreeView->setColumnCount(1);
    WspTreeView->setIndentation(20);
    WspTreeView->setIconSize(QSize(16, 16));
    WspTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    WspTreeView->setSelectionMode(QAbstractItemView::SingleSelection);
    WspTreeView->setContextMenuPolicy(Qt::CustomContextMenu);

    // The root is built by hand because AddNode needs a parent item. It must be given its kind
    // too, since NodeKind reads that from each selected node.
    WorkspaceNode = new QTreeWidgetItem(WspTreeView, QStringList(QStringLiteral("Workspace")));
    WorkspaceNode->setIcon(0, TreeViewImageList[imgWorkspace]);
    WorkspaceNode->setData(0, NodeKindRole, int(TSelection::Workspace));
    DatabasesNode = AddNode(WorkspaceNode, QStringLiteral("Databases"), TSelection::DatabasesBranch, imgClosedFolder);
    FilesNode = AddNode(WorkspaceNode, QStringLiteral("Files"), TSelection::FilesBranch, imgClosedFolder);
    SoundsNode = AddNode(WorkspaceNode, QStringLiteral("Sounds"), TSelection::SoundsBranch, imgClosedFolder);
    WspTreeView->expandAll();

    // Connected after the nodes are built, so filling the tree does not run the handlers.
    connect(WspTreeView, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *current, QTreeWidgetItem *) {
                // current is null when the tree has no current item, and WspTreeViewChange reads
                // its node without a check.
                if (current) WspTreeViewChange(current);
            });
    connect(WspTreeView, &QTreeWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { WspTreeViewContextPopup(pos); });
    // A branch shows the open folder while it is the selected node.
    connect(WspTreeView, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *current, QTreeWidgetItem *previous) {
                // The nodes are just compared as pointers, so null or an entry in current or
                // previous matches no branch and changes no icon.
                for (QTreeWidgetItem *branch : {DatabasesNode, FilesNode, SoundsNode}) {
                    if (branch == previous || branch == current)
                        branch->setIcon(0, TreeViewImageList[branch == current ? imgOpenFolder
                                                                               : imgClosedFolder]);
                }
            });
}

// Appends the node as the last child of parent, matching the push_back on the entry's list. The
// kind stored here decides later which view and which menu the node gets.
QTreeWidgetItem *TMainForm::AddNode(QTreeWidgetItem *parent, const QString &text, TSelection kind, int image) {
    auto *node = new QTreeWidgetItem(parent, QStringList(text));
    node->setIcon(0, TreeViewImageList[image]);
    node->setData(0, NodeKindRole, int(kind));
    return node;
}

// A node without the role would read as 0 and pass for whichever kind has that value, so each node
// must be created with its kind.
TSelection TMainForm::NodeKind(const QTreeWidgetItem *node) {
    return static_cast<TSelection>(node->data(0, NodeKindRole).toInt());
}

// The other panel is hidden first, so the two are not visible side by side in between.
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

// Runs on each change of the current node, including those made by code through setCurrentItem.
// The entry's record must therefore be in its list, at the node's index, before the node is
// selected. The current index is set before UpdateCommands is called.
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
        // A file whose signal has not been loaded is made current without being drawn.
        if (index < static_cast<int>(Files.size()) && Files[index]->Signal) {
            SFileBuffer *entry = Files[index].get();
            ShowSignal(entry->SoundFile->Rate(), entry->SoundFile->Bits(), entry->SoundFile->Length(), entry->Offset,
                       entry->Source, entry->Peak);
        }
        break;
    case TSelection::Sound: {
        ShowFileView();
        // Leaves CurrentSound and the commands as they were when the node has no record.
        if (index >= static_cast<int>(Sounds.size())) return;
        CurrentSound = index;
        UpdateCommands();
        SBuffer *entry = Sounds[index].get();
        ShowSignal(entry->Recorder->WaveFormat.nSamplesPerSec, entry->Recorder->WaveFormat.wBitsPerSample,
                   entry->SampleCount, entry->Offset, entry->Source, entry->Peak);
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
        // This runs WspTreeViewChange through the signal, so view and commands already belong to
        // the clicked node when its menu opens.
        WspTreeView->setCurrentItem(node);  // a right-click selects
    } else {
        // A click on the empty area gets the menu of the current node.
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
            // Databases, files and sounds share one menu, so the visibility has to be set on each
            // opening, whatever the last entry was.
            EntryIdentify->setVisible(NodeKind(node) != TSelection::Database);
            WspTreeViewPopupMenu = EntryPopupMenu;
            break;
        // Clears the menu of an earlier right-click, which would otherwise pop up below.
        default: WspTreeViewPopupMenu = nullptr; break;  // "Sounds"
        }
    }
    if (WspTreeViewPopupMenu)
        WspTreeViewPopupMenu->popup(WspTreeView->viewport()->mapToGlobal(pos));
}

// ---------------------------------------------------------------------------
// Entries: opening, adding and closing them

bool TMainForm::OpenDatabaseFile(const QString &path) {
    // Looks for the path among the open databases first and selects the one found instead of
    // loading it again. Paths are compared as text, so two spellings of one file count as two
    // databases.
    for (size_t i = 0; i < Databases.size(); ++i) {
        CSpeakerDatabase *db = Databases[i]->Database.get();
        if (db && db->FileName == path) {
            WspTreeView->setCurrentItem(DatabasesNode->child(static_cast<int>(i)));
            ShowDatabase(static_cast<int>(i));
            ShowStatus(QStringLiteral("%1 is already open").arg(LastPathComponent(path)));
            return true;
        }
    }

    // Until the file has opened, the entry belongs to this function alone; on failure it is freed
    // on return, with list and tree untouched.
    auto entry = std::make_unique<SDatabase>();
    entry->Database = std::make_unique<CSpeakerDatabase>();
    if (!entry->Database->Open(path)) {
        // The reason is taken from the first source that has one: the database's own finding, then
        // the read failure, then a general sentence.
        const QString &problem = entry->Database->Problem;
        QString reason = problem.isEmpty() ? ReadFailureReason(path)
                                           : QStringLiteral("The file is not a speaker database: %1").arg(problem);
        if (reason.isEmpty()) reason = QStringLiteral("The file is not a speaker database");
        showError(QStringLiteral("Error opening database"), QStringLiteral("Can't open speaker database"),
                  FileErrorText(QString(), path, reason).trimmed(), this);
        if (!problem.isEmpty()) Log.AddMessage("Not a speaker database: " + path.toStdString());
        // A file that is still there but could not be opened stays in the recent list; one that is
        // gone is dropped from it.
        if (!QFile::exists(path)) RecentDatabases.Remove(path);
        return false;
    }
    // Must come before the node is selected. With two databases open the new node is child 2, and
    // selecting it calls ShowDatabase(2). Without a third record CurrentWrapper would return null
    // and the grid would lose its rows, and the later ShowDatabase call would return early because
    // the index is already current.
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

// Takes ownership of database: the caller must not delete it afterwards. Null is ignored.
void TMainForm::AddDatabase(CSpeakerDatabase *database) {
    if (!database) return;
    auto entry = std::make_unique<SDatabase>();
    // The raw pointer stays usable below, because moving the entry into the list does not move the
    // database itself.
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

// Adds an entry for each successful call, with no search for a file already open. The node is
// selected after signal, peak and source are filled in, since selecting it is what draws them.
bool TMainForm::OpenSoundFile(const QString &path) {
    auto owned = std::make_unique<SFileBuffer>();
    owned->SoundFile = std::make_unique<CSoundFile>();
    if (!owned->SoundFile->Open(path)) {
        QString reason = owned->SoundFile->Problem;
        if (reason.isEmpty()) reason = ReadFailureReason(path);
        if (reason.isEmpty()) reason = QStringLiteral("The file is not a sound file that can be read");
        showError(QStringLiteral("Error opening sound file"), QStringLiteral("Can't open sound file"),
                  FileErrorText(QString(), path, reason).trimmed(), this);
        return false;
    }
    // Kept because owned is empty after the move; the record stays at the same address when the
    // list grows.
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
    // Built from the bare pointer to the frames, while Signal keeps owning them.
    entry->Source = std::make_shared<CSoundBufferSource>(entry->Signal.get(), file->Bits(), file->Rate(),
                                                         file->Length());
    SignalScrollBar->setValue(0);
    // Runs WspTreeViewChange, which passes the finished entry to ShowSignal.
    WspTreeView->setCurrentItem(node);
    // The length is samples divided by rate, so 40000 samples at 8000 Hz read as 5.0 s. The lower
    // limit of 1 avoids a division by zero.
    ShowStatus(QStringLiteral("Loaded %1: %2 s (%3)").arg(LastPathComponent(path))
                   .arg(static_cast<double>(entry->Source->Count()) /
                            std::max(1L, entry->Source->Rate()), 0, 'f', 1)
                   .arg(format));
    UpdateCommands();
    return true;
}

// Takes the recording over from the caller. A null or empty one adds no entry and shows no
// message.
void TMainForm::AddRecordedSound(SoundBufferPtr signal) {
    if (!signal || signal->empty()) return;
    const WAVEFORMATEX &format = Recorder.WaveFormat;
    auto entry = std::make_unique<SBuffer>();
    entry->Recorder = &Recorder;
    entry->Offset = 0;
    entry->Peak = GetSoundBufferPeak(signal.get(), format.wBitsPerSample);
    long count = 0;
    // Size is in bytes: a frame of 320 bytes counts as 160 samples at 16 bits and 320 at 8 bits.
    // Null frames are skipped.
    for (const SoundFrame *frame : *signal)
        if (frame) count += format.wBitsPerSample > 8 ? frame->Size / 2 : frame->Size;
    entry->SampleCount = static_cast<int>(count);
    entry->Source = std::make_shared<CSoundBufferSource>(signal.get(), format.wBitsPerSample,
                                                         format.nSamplesPerSec, entry->SampleCount);
    // Moved last, since peak, count and source are all taken from signal, which must not be used
    // after this. The buffer itself stays where it is, so the pointer given to Source still fits.
    entry->Signal = std::move(signal);
    SetSignalLabels(format.nSamplesPerSec, format.wBitsPerSample, entry->SampleCount);
    // Copied because entry is empty once it has been moved into the list.
    const int sampleCount = entry->SampleCount;
    Sounds.push_back(std::move(entry));
    // Needs the record in the list already: it numbers the sound by the list's size and selects
    // the new node.
    CreateNewSound();
    RedrawSignal();
    SetSignalScrollRange(sampleCount);
    ShowStatus(QStringLiteral("Recorded Sound #%1: %2 s").arg(Sounds.size())
                   .arg(static_cast<double>(count) / format.nSamplesPerSec, 0, 'f', 1));
    UpdateCommands();
}

// The number is the size of the list with the new sound in it, so the first recording is called
// Sound #1, the same number the status line shows.
void TMainForm::CreateNewSound() {
    const QString name = QStringLiteral("Sound #%1").arg(Sounds.size());
    QTreeWidgetItem *node = AddNode(SoundsNode, name, TSelection::Sound, imgSound);
    SoundsNode->setExpanded(true);
    WspTreeView->setCurrentItem(node);
}

// Removes the record first and the node second. Returns false, with the entry still open, when no
// entry is selected, the index has no record or the user's answer keeps the database open.
bool TMainForm::CloseSelectedEntry() {
    QTreeWidgetItem *node = WspTreeView->currentItem();
    if (!node) return false;
    const TSelection kind = NodeKind(node);
    if (kind != TSelection::Database && kind != TSelection::File && kind != TSelection::Sound) return false;
    // Index, branch and name are read now because the node is deleted further down.
    const int index = nodeIndex(node);
    QTreeWidgetItem *branch = node->parent();
    const QString name = node->text(0);
    if (kind == TSelection::Database) {
        // The index is checked first, so nothing is asked about a record that does not exist.
        if (index >= static_cast<int>(Databases.size()) || !AskToSaveDatabase(index)) return false;
        Databases.erase(Databases.begin() + index);  // the wrapper closes the database
        // Keeps CurrentDatabase on the same database after the list closes up: with number 2
        // shown, closing number 0 makes it number 1.
        if (CurrentDatabase == index) {
            CurrentDatabase = -1;
            GridPanel->Clear();
        } else if (CurrentDatabase > index) {
            --CurrentDatabase;
        }
    } else {
        // Player and view let go of the sound before its record, and the frames with it, is erased
        // below.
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
    // Selected before the node is deleted, so Qt has no reason to move the selection to a
    // neighbouring entry. At this point the tree still has one node more than the list has
    // records: the node at 1 would already belong to record 0 if the first entry was closed.
    WspTreeView->setCurrentItem(branch);
    // Deleting the item takes it out of the branch, which moves the later nodes down by one to
    // match the list again.
    delete node;
    WspTreeView->setCurrentItem(branch);
    // Called directly because setCurrentItem emits no signal when the branch is already current.
    WspTreeViewChange(branch);
    ShowStatus(QStringLiteral("Closed %1").arg(name));
    UpdateCommands();
    return true;
}

// ---------------------------------------------------------------------------
// The database shown in the grid

CSpeakerDatabase *TMainForm::CurrentWrapper() const {
    // CurrentDatabase is -1 when none is shown. The pointer returned belongs to Databases and is
    // valid until that entry is closed.
    if (CurrentDatabase < 0 || CurrentDatabase >= static_cast<int>(Databases.size()))
        return nullptr;
    return Databases[CurrentDatabase]->Database.get();
}

void TMainForm::ShowDatabase(int index) {
    // Selecting the shown database again does not refill the grid. After its speakers change,
    // RefreshSpeakerGrid has to be called instead.
    if (index == CurrentDatabase) return;
    CurrentDatabase = index;
    GridPanel->ShowSpeakers(CurrentWrapper());
}

void TMainForm::RefreshSpeakerGrid() {
    const int i = CurrentDatabase;
    // Resetting the index gets past the early return in ShowDatabase, which then fills the grid
    // anew. With no database shown, just the commands are updated.
    CurrentDatabase = -1;
    if (i != -1) ShowDatabase(i);
    UpdateCommands();
}
