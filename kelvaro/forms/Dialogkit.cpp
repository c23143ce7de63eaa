/*
 * Makes the widgets, pictures and messages that several dialogs use, and keeps their progress
 * displays in range. The two reporting functions may run off the window thread, so they write to
 * the log directly and queue the message box. The rest work on widgets or pixmaps at once. Widgets
 * are created as children of the parent passed in, which deletes them with itself.
 */
#include "Dialogkit.h"

#include <algorithm>

#include <QDialog>
#include <QFont>
#include <QLabel>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QtMath>

#include "Logger.h"
#include "Messages.h"

void TPaintBox::paintEvent(QPaintEvent *event) {
    QPainter painter(this);
    // An empty std::function throws when called, so a box without a handler just stays unpainted.
    // The handler gets the rectangle that needs repainting and must not keep the painter, which
    // ends with this call.
    if (OnPaint) OnPaint(painter, event->rect());
}

bool ReportRecordStart(const SRecordStart &start, CLogger *log) {
    if (!start.Started) {
        if (log != nullptr) log->AddMessage("Error opening recording device: " + start.DeviceError);
        // The queued lambda runs later and holds its own copy of the text, because `start` is only
        // a reference and may be gone by then.
        const QString text = QString::fromStdString(start.DeviceError);
        runOnWindowThread([text] { showError(QStringLiteral("Error opening recording device"), text); });
    }
    return start.Started;
}

// The returned callback keeps the bare log pointer, so the log must outlive every copy of it.
std::function<void(const std::string &)> ReportRecordStall(CLogger *log) {
    return [log](const std::string &reason) {
        if (log != nullptr) log->AddMessage("Recording error: " + reason);
        const QString text = QString::fromStdString(reason);
        runOnWindowThread([text] { showError(QStringLiteral("Recording error"), text); });
    };
}

void ShowRecordStarted(QLabel *sizeLabel, QProgressBar *bar, int maximum) {
    sizeLabel->setVisible(true);
    bar->setMaximum(maximum);
    bar->setValue(0);
    bar->setMinimum(0);
}

// The bar counts calls, not frames: it moves by one however large `frames` is, so it matches the
// label only when called once per frame.
void ShowRecordedLength(QLabel *sizeLabel, QProgressBar *bar, long frames, int frameLengthMs) {
    sizeLabel->setText(FormatSeconds(frames, frameLengthMs));
    StepIt(bar);
}

QLabel *MakeLabel(QWidget *parent, const QString &text, int x, int y, int w, int h) {
    auto *label = new QLabel(text, parent);
    label->setGeometry(x, y, w, h);
    if (h > 17) {
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    return label;
}

QProgressBar *MakeBar(QWidget *parent, int y) {
    auto *bar = new QProgressBar(parent);
    bar->setGeometry(12, y, 294, 18);
    bar->setTextVisible(false);
    bar->setRange(0, 100);
    bar->setValue(0);
    return bar;
}

// QProgressBar ignores a value outside its range, so without the limit a step from 99 by 5 would
// leave a 0..100 bar at 99 instead of filling it.
void StepIt(QProgressBar *bar, int by) { bar->setValue(std::min(bar->value() + by, bar->maximum())); }

QPixmap MakeLogoPixmap() {
    QPixmap pixmap(100, 320);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 320);
    sky.setColorAt(0.0, QColor(16, 40, 92));
    sky.setColorAt(1.0, QColor(20, 120, 140));
    p.fillRect(pixmap.rect(), sky);

    // A short stretch of speech: a waveform with a swelling envelope.
    QPainterPath wave;
    for (int y = 40; y <= 280; ++y) {
        double t = (y - 40) / 240.0;
        // The first sine is 0 at both ends (t = 0 and t = 1), so the wave starts and ends on the
        // centre line x = 50. The second factor stays between 0.2 and 1.0, which keeps x within
        // 20..80.
        double envelope = 30.0 * qSin(t * M_PI) * (0.6 + 0.4 * qSin(t * 9.0));
        double x = 50.0 + envelope * qSin(y * 0.55);
        // A painter path begins at (0, 0), so the first point must be a move or a stray line would
        // run in from the corner.
        if (y == 40) wave.moveTo(x, y); else wave.lineTo(x, y);
    }
    p.setPen(QPen(QColor(170, 240, 220), 1.6));
    p.drawPath(wave);

    QFont font = p.font();
    font.setBold(true);
    font.setPointSize(11);
    p.setFont(font);
    p.setPen(QColor(235, 245, 255));
    p.drawText(QRect(0, 290, 100, 24), Qt::AlignCenter, QStringLiteral("kelvaro"));
    return pixmap;
}

QPixmap MakeGlyph(TGlyph glyph) {
    QPixmap pixmap(16, 16);
    // A new pixmap holds undefined pixels, so it is cleared before the shape is drawn.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    switch (glyph) {
    case TGlyph::Record:
        p.setBrush(QColor(200, 30, 30));
        p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
        break;
    case TGlyph::Stop:
        p.setBrush(QColor(30, 30, 30));
        p.drawRect(QRectF(3, 3, 10, 10));
        break;
    case TGlyph::Pause:
        p.setBrush(QColor(30, 30, 30));
        p.drawRect(QRectF(3, 3, 3.5, 10));
        p.drawRect(QRectF(9.5, 3, 3.5, 10));
        break;
    }
    return pixmap;
}

QString FormatSeconds(long frames, int frameLengthMs) {
    // For example, 250 frames of 10 ms give 2500 * 0.001, shown as "2.5 s".
    return QString::asprintf("%.1f s", frames * frameLengthMs * 0.001);
}

QPushButton *MakeBitmapButton(QWidget *parent, TGlyph glyph, int x, int y, const QString &tip) {
    auto *button = new QPushButton(parent);
    button->setIcon(QIcon(MakeGlyph(glyph)));
    if (!tip.isEmpty()) button->setToolTip(tip);
    button->setGeometry(x, y, 49, 25);
    // Push buttons inside a QDialog are auto-default unless told otherwise.
    button->setAutoDefault(false);
    return button;
}

QLabel *MakeWizardFrame(QDialog *dialog, const QString &title) {
    dialog->setWindowTitle(title);
    dialog->setMinimumSize(442, 373);
    dialog->resize(442, 373);
    dialog->setSizeGripEnabled(true);
    auto *logo = new QLabel(dialog);
    logo->setGeometry(8, 8, 100, 320);
    logo->setPixmap(MakeLogoPixmap());
    return logo;
}
