// The sound view: the statistics of the file or sound shown, its waveform
// (scrolled and zoomed in the waveform view) and the playback buttons.
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include "Mainfm.h"
#include "Messages.h"

namespace {

// Draws a 16 by 16 icon on a transparent ground: 0 is pause, 1 is stop and any other number is
// play. The two pause bars span the same 10 by 10 area as the stop square.
QPixmap buttonGlyph(int which) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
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

// What the selected entry offers for display. The pointers are borrowed from the entry, and Offset
// points at the entry's own field, so a write through it changes the entry. They hold only while
// the entry exists.
struct SignalSource {
    SoundBuffer *Signal = nullptr;
    int Bits = 16;
    long Count = 0;
    int *Offset = nullptr;
    int Peak = 0;
};

// Fills source from the selected sound or file. It returns false and leaves source as it was when
// neither kind is selected or the index lies outside its list. A sound's format comes from its
// recorder, a file's from its sound file, so these must be set in the entry.
bool currentSignal(const TMainForm &form, SignalSource &source) {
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

}  // namespace

// Builds the panel from top to bottom. FileViewPanel must exist already, and the playback control
// comes last because it is given the waveform view and the three buttons.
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
    // After the loop row is 3, one past the last caption; this empty row takes the spare height
    // and keeps the captions together at the top.
    stats->setRowStretch(row, 1);
    SigStatGroupBox->setMinimumHeight(60);

    Panel1 = new QWidget(Splitter3);
    auto *panelLayout = new QVBoxLayout(Panel1);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->setSpacing(0);
    // The waveform view holds the paint box and its scroll bar, with the zoom
    // buttons and the time ruler.
    SignalView = new TWaveformView(Panel1);
    // The canvas and the scroll bar belong to the view; these members are only shortcuts to them.
    SignalPaintBox = SignalView->Canvas;
    SignalPaintBox->OnPaint = [this](QPainter &canvas, const QRect &clip) {
        SignalPaintBoxPaint(canvas, clip);
    };
    SignalScrollBar = SignalView->ScrollBar;
    // Saves the view's position in the selected entry, so each sound or file has its own offset.
    // The index checks leave everything alone when the selection names no existing entry.
    SignalView->OnViewChanged = [this] {
        if (SelectionKind == TSelection::Sound && CurrentSound >= 0 && CurrentSound < static_cast<int>(Sounds.size()))
            Sounds[CurrentSound]->Offset = static_cast<int>(SignalView->Offset());
        else if (SelectionKind == TSelection::File && CurrentFile >= 0 && CurrentFile < static_cast<int>(Files.size()))
            Files[CurrentFile]->Offset = static_cast<int>(SignalView->Offset());
    };
    panelLayout->addWidget(SignalView);
    Splitter3->addWidget(SigStatGroupBox);
    Splitter3->addWidget(Panel1);
    // With stretch 0 against 1, extra height goes to the waveform and the statistics keep theirs.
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

// The size label shows a count of samples, not a time: 8000, 16 and 24000 give "8000 Hz", "16
// bits" and "24000 samples".
void TMainForm::SetSignalLabels(long rate, long bits, long samples) {
    SampleRateLabel->setText(QStringLiteral("%1 Hz").arg(rate));
    SampleSizeLabel->setText(QStringLiteral("%1 bits").arg(bits));
    SizeMsLabel->setText(QStringLiteral("%1 samples").arg(samples));
}

// Switches the view and the playback to another signal. offset is a reference, so setting it to 0
// puts the caller's own variable back at the start. Playback hears of the change before the view
// gets the new source, and its buttons are updated once the source is in place.
void TMainForm::ShowSignal(long rate, long bits, long samples, int &offset,
                           const std::shared_ptr<CSampleSource> &source, int peak) {
    SetSignalLabels(rate, bits, samples);
    offset = 0;
    Playback->SourceChanged();
    SignalView->SetSource(source, peak);
    Playback->UpdateButtons();
    RedrawSignal();
}

// The lookup serves only as a test that something is selected; the view paints from the source it
// was given in ShowSignal. With no selection nothing is drawn here.
void TMainForm::SignalPaintBoxPaint(QPainter &canvas, const QRect &clip) {
    SignalSource source;
    if (!currentSignal(*this, source)) return;
    SignalView->Paint(canvas, clip);
}

// repaint() paints before it returns, where update() would wait for the event loop.
void TMainForm::RedrawSignal() { SignalPaintBox->repaint(); }

// The argument is ignored: the view works out the range itself.
void TMainForm::SetSignalScrollRange(long) { SignalView->UpdateScrollRange(); }

// Acts on line and page steps and on a final position; other codes return without moving the view.
// The position is also ignored when no sound or file is selected.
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
