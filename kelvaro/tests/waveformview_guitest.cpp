// The waveform view and the level meter, on the offscreen platform: the
// drawing at one sample per pixel against a plain rendering of the classic
// view, min/max columns at coarser zoom, fit-to-window, zoom buttons,
// Ctrl+wheel and wheel, scroll steps, the time ruler and the play cursor.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <QPushButton>

#include <chrono>
#include <thread>

#include <cmath>
#include <memory>
#include <vector>

#include "Levelbar.h"
#include "Playbackcontrol.h"
#include "support/ScriptedWaveOut.h"
#include "support/Wait.h"
#include "support/WorkflowSupport.h"
#include "Samplesource.h"
#include "Waveformview.h"

namespace {

// Centre line in dark green, trace in lime, play cursor in yellow, all on black. The tests compare
// exact pixel colours, so these have to match what the view paints.
const QColor kBlack(0, 0, 0), kGreen(0, 128, 0), kLime(0, 255, 0), kYellow(255, 255, 0);

// A source over samples held in a vector.
class VectorSource : public CSampleSource {
public:
    VectorSource(std::vector<int> s, int bits = 16, long rate = 8000)
        : s_(std::move(s)), bits_(bits), rate_(rate) {}
    long Count() const override { return static_cast<long>(s_.size()); }
    int Bits() const override { return bits_; }
    long Rate() const override { return rate_; }
    // Copies up to n samples from first on and returns how many were copied. It stops at the end
    // of the vector: with 100 samples, a read of 10 from 95 gives 5. A negative first gives 0.
    long Read(long first, int *out, long n) const override {
        long done = 0;
        for (; done < n && first + done < Count() && first + done >= 0; ++done)
            out[done] = s_[static_cast<size_t>(first + done)];
        return done;
    }

private:
    std::vector<int> s_;
    int bits_;
    long rate_;
};

// The classic one-sample-per-pixel view, written out plainly: points
// (x, H × 0.5 − y(x)) for x = 0 .. W while samples last, joined by lines.
QImage classicView(const std::vector<int> &s, long offset, int peak, int w, int h, bool wide) {
    // Same pixel format as in drawn(), so the two images can be compared with ==. A new QImage has
    // undefined contents, hence the fill before anything else is drawn.
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(0, 0, w, h, Qt::black);
    p.setPen(QPen(kGreen, 0));
    p.drawLine(0, h / 2, w - 1, h / 2);
    p.setPen(QPen(kLime, 0));
    QPolygon line;
    // Runs to k = w, one column past the right edge, so that the last visible segment heads for
    // the next sample instead of stopping at the border.
    for (long k = 0; k <= w && offset + k < static_cast<long>(s.size()); ++k) {
        // 8-bit samples are unsigned with silence at 128; 16-bit ones are already centred on 0.
        const int v = s[static_cast<size_t>(offset + k)] - (wide ? 0 : 128);
        // Two truncations in a row, and both matter for a pixel-exact match. With h = 201 and v =
        // peak, 99.5 becomes 99, and 100.5 - 99 = 1.5 becomes row 1. The - 1 keeps a full-scale
        // sample inside the image.
        const int y = static_cast<int>(static_cast<double>(v) / peak * (h * 0.5 - 1));
        line << QPoint(static_cast<int>(k), static_cast<int>(h * 0.5 - y));
    }
    // A polyline needs two points to draw a segment, so a lone last sample is drawn as a point.
    if (line.size() == 1) p.drawPoint(line[0]);
    else if (line.size() > 1) p.drawPolyline(line);
    return image;
}

// Renders the code under test into an image of its own, with the whole area as the part to
// repaint. The image starts undefined, so DrawWaveform has to paint the background too.
QImage drawn(const CSampleSource &source, long offset, int spp, int peak, int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    DrawWaveform(p, QSize(w, h), QRect(0, 0, w, h), source, offset, spp, peak);
    return image;
}

QColor at(const QImage &image, int x, int y) { return QColor(image.pixel(x, y)); }

// A test signal that stays within ±amplitude. The slow cosine changes the height of the fast sine
// along the way, so a view drawn from the wrong offset looks different.
std::vector<int> wiggle(long n, int amplitude) {
    std::vector<int> s(static_cast<size_t>(n));
    for (long i = 0; i < n; ++i)
        s[static_cast<size_t>(i)] = static_cast<int>(amplitude * std::sin(i * 0.37) * std::cos(i * 0.011));
    return s;
}

class ViewTest : public ::testing::Test {
protected:
    // The view has to be on screen before a test reads the canvas width or grabs an image, since
    // both depend on the finished layout.
    void SetUp() override {
        view = std::make_unique<TWaveformView>();
        view->resize(600, 260);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    void show(std::vector<int> samples, int peak) {
        source = std::make_shared<VectorSource>(std::move(samples));
        view->SetSource(source, peak);
    }
    // Sends one wheel event straight to the canvas. dy is in eighths of a degree, so 120 is one
    // notch of an ordinary mouse and a negative value turns down; x is the column under the mouse.
    void wheel(int dy, Qt::KeyboardModifiers modifiers, int x = 100) {
        const QPointF pos(x, 20);
        QWheelEvent event(pos, view->Canvas->mapToGlobal(pos), QPoint(), QPoint(0, dy),
                          Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->Canvas, &event);
    }
    QImage canvas() { return view->Canvas->grab().toImage(); }

    std::unique_ptr<TWaveformView> view;
    std::shared_ptr<VectorSource> source;
};

}  // namespace

TEST(WaveformDrawing, OneSamplePerPixelDrawsExactlyTheClassicView) {
    const std::vector<int> s = wiggle(3000, 1200);
    std::vector<int> bytes(700);
    // The bytes stay within 38 to 218. The 8-bit case below uses 218 as its peak while the samples
    // are measured from 128, so the trace reaches at most 90/218, about 41 %, of the half height.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = 128 + static_cast<int>(90 * std::sin(i * 0.2));
    const struct {
        const std::vector<int> *samples;
        bool wide;
        long offset;
        int peak, w, h;
    } cases[] = {
        {&s, true, 0, 1200, 518, 200},     // full view
        {&s, true, 2700, 1200, 518, 201},  // the signal ends inside the view
        {&s, true, 2999, 1000, 300, 120},  // a single point, peak below the largest sample
        {&bytes, false, 30, 218, 400, 150},  // 8-bit around 128
    };
    for (const auto &c : cases) {
        VectorSource source(*c.samples, c.wide ? 16 : 8);
        const QImage expected = classicView(*c.samples, c.offset, c.peak, c.w, c.h, c.wide);
        EXPECT_EQ(drawn(source, c.offset, 1, c.peak, c.w, c.h), expected)
            << "offset " << c.offset << " width " << c.w;
    }
    // Past the end, or a silent sound: only the centre line.
    VectorSource source(s);
    // Offset 3000 is one past the last sample, and a peak of 0 must not end in a division by zero.
    // At height 40 the centre line is row 20.
    for (const QImage &image : {drawn(source, 3000, 1, 1200, 100, 40), drawn(source, 0, 4, 0, 100, 40)}) {
        EXPECT_EQ(at(image, 50, 20), kGreen);
        EXPECT_EQ(at(image, 50, 19), kBlack);
    }
}

TEST(WaveformDrawing, CoarserZoomSpansEachColumnFromItsSmallestToItsLargestSample) {
    std::vector<int> s(1000, 0);
    s[505] = 1000;   // column 50 at 10 samples per pixel
    s[507] = -1000;
    s[733] = 500;    // column 73: up to half height only
    VectorSource source(s);
    const int w = 100, h = 101;
    const QImage image = drawn(source, 0, 10, 1000, w, h);
    // The row of a sample value, with the same truncations as classicView. At h = 101, 1000 gives
    // row 1, 500 row 26, 0 row 50, -500 row 74 and -1000 row 99.
    auto row = [h](int v) { return static_cast<int>(h * 0.5 - static_cast<int>(v / 1000.0 * (h * 0.5 - 1))); };
    // Column 50 covers samples 500 to 509 and so holds both extremes; it has to be lime without a
    // gap from row 1 to row 99.
    for (int y = row(1000); y <= row(-1000); ++y) EXPECT_EQ(at(image, 50, y), kLime) << y;
    EXPECT_EQ(at(image, 50, row(1000) - 1), kBlack);
    EXPECT_EQ(at(image, 73, row(500)), kLime);
    EXPECT_EQ(at(image, 73, row(500) - 1), kBlack);
    // Samples 730 to 739 are 0 apart from the 500, so their smallest is 0 and nothing may be drawn
    // below the centre. A column mirrored around the centre line would fail here.
    EXPECT_EQ(at(image, 73, row(-500)), kBlack);
    EXPECT_EQ(at(image, 20, h / 2), kLime);       // a silent stretch: a point on the centre line
    EXPECT_EQ(at(image, 20, h / 2 - 3), kBlack);
    EXPECT_EQ(at(image, 100 - 1, h / 2), kLime);  // the 1000 samples fill the 100 columns
}

TEST_F(ViewTest, ANewSoundIsFittedToTheWindowAndTheButtonsZoom) {
    const long n = 240000;
    show(wiggle(n, 3000), 3000);
    const int w = view->Canvas->width();
    // Rounded up, so that the whole sound fits: on a canvas 599 pixels wide, 400 samples per pixel
    // would cover only 239600 of the 240000 samples, and 401 cover them all.
    const int fit = static_cast<int>((n + w - 1) / w);
    EXPECT_EQ(view->SamplesPerPixel(), fit);
    EXPECT_EQ(view->ScrollBar->maximum(), 0);
    EXPECT_EQ(view->Offset(), 0);
    EXPECT_FALSE(view->ZoomOutButton->isEnabled());
    EXPECT_FALSE(view->ZoomFitButton->isEnabled());

    view->ZoomInButton->click();
    // Zooming in halves the samples per pixel, rounding down: 401 would become 200.
    EXPECT_EQ(view->SamplesPerPixel(), fit / 2);
    EXPECT_GT(view->ScrollBar->maximum(), 0);
    // Zooming keeps the middle of the view in the middle, to a scroll step.
    const long middle = n / 2;
    EXPECT_NEAR(view->Offset() + (w / 2) * view->SamplesPerPixel(), middle,
                TWaveformView::ScrollStep * view->SamplesPerPixel());

    view->ZoomOneButton->click();
    EXPECT_EQ(view->SamplesPerPixel(), 1);
    // The scroll bar counts steps of 30 pixels, rounded up so that the last position reaches the
    // end. A canvas of 599 pixels leaves 239401 samples, which take 7981 steps.
    EXPECT_EQ(view->ScrollBar->maximum(), (n - w + 29) / 30);
    EXPECT_FALSE(view->ZoomInButton->isEnabled());
    view->ZoomOutButton->click();
    EXPECT_EQ(view->SamplesPerPixel(), 2);
    view->ZoomFitButton->click();
    EXPECT_EQ(view->SamplesPerPixel(), fit);
    EXPECT_EQ(view->Offset(), 0);
    // Zooming out stops at the whole sound.
    view->ZoomOut();
    EXPECT_EQ(view->SamplesPerPixel(), fit);

    // A sound that fits is shown one sample per pixel.
    show(wiggle(100, 10), 10);
    EXPECT_EQ(view->SamplesPerPixel(), 1);
}

TEST_F(ViewTest, TheWheelScrollsAndCtrlWheelZoomsAroundTheMouse) {
    const long n = 100000;
    show(wiggle(n, 3000), 3000);
    view->SetSamplesPerPixel(8, 0);
    ASSERT_EQ(view->Offset(), 0);
    wheel(-120, Qt::NoModifier);  // one notch down: three steps on
    EXPECT_EQ(view->ScrollBar->value(), 3);
    EXPECT_EQ(view->Offset(), 3 * 30 * 8);
    wheel(120, Qt::NoModifier);
    EXPECT_EQ(view->Offset(), 0);
    wheel(120, Qt::NoModifier);  // never before the start
    EXPECT_EQ(view->Offset(), 0);

    view->ScrollTo(20);
    // Step 20 is offset 20 × 30 × 8 = 4800, so column 300 shows sample 7200. At 4 samples per
    // pixel the view should start at 7200 - 1200 = 6000. Offsets are whole scroll steps, so the
    // checks allow half a step plus one sample.
    const long under = view->Offset() + 300 * 8;  // the sample under column 300
    wheel(120, Qt::ControlModifier, 300);
    EXPECT_EQ(view->SamplesPerPixel(), 4);
    EXPECT_NEAR(view->Offset() + 300 * 4, under, 30 * 4 / 2 + 1);
    wheel(-120, Qt::ControlModifier, 300);
    EXPECT_EQ(view->SamplesPerPixel(), 8);
    EXPECT_NEAR(view->Offset() + 300 * 8, under, 30 * 8 / 2 + 1);
}

TEST_F(ViewTest, ScrollStepsFollowTheZoomAndTheLastPositionShowsTheEnd) {
    const long n = 50000;
    std::vector<int> s(static_cast<size_t>(n), 0);
    // Only the last sample is not silent, and it is a full-scale dip. Lime at the bottom of its
    // column therefore proves that the end of the sound is really on screen.
    s[n - 1] = -2000;
    show(s, 2000);
    for (int spp : {1, 3, 16}) {
        SCOPED_TRACE(spp);
        view->SetSamplesPerPixel(spp, 0);
        view->ScrollTo(0);
        view->ScrollBar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        EXPECT_EQ(view->Offset(), 30L * spp);
        // A page step moves on by one scroll step as well, from 30 to 60 pixels.
        view->ScrollBar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        EXPECT_EQ(view->Offset(), 60L * spp);
        view->ScrollTo(view->ScrollBar->maximum());
        const int last = view->ColumnOf(n - 1);
        ASSERT_GE(last, 0);
        const QImage image = canvas();
        EXPECT_EQ(at(image, last, static_cast<int>(image.height() * 0.5 + static_cast<int>(image.height() * 0.5 - 1))), kLime);
    }
}

TEST_F(ViewTest, TheRulerCountsSecondsAtEveryZoom) {
    show(wiggle(240000, 3000), 3000);
    const struct {
        int spp;
        // At 8000 Hz each tick lies 80 to 100 pixels from the next: 0.01 s is 80 samples at 1 per
        // pixel, 0.5 s is 4000 samples at 40 per pixel, which makes 100.
        double tick;
    } cases[] = {{1, 0.01}, {2, 0.02}, {5, 0.05}, {40, 0.5}, {480, 5.0}};
    for (const auto &c : cases) {
        view->SetSamplesPerPixel(c.spp, 0);
        EXPECT_DOUBLE_EQ(view->Ruler->TickSeconds(), c.tick) << c.spp;
    }
    // Labels are drawn: the ruler is not blank.
    view->SetSamplesPerPixel(40, 0);
    const QImage ruler = view->Ruler->grab().toImage();
    // A pixel near the top right corner serves as the background colour. Each column that differs
    // from it in the third row from the bottom counts as a mark.
    const QColor background = at(ruler, ruler.width() - 2, 1);
    int marks = 0;
    for (int x = 0; x < ruler.width(); ++x)
        if (at(ruler, x, ruler.height() - 3) != background) ++marks;
    EXPECT_GT(marks, 10);
}

TEST_F(ViewTest, ThePlayCursorIsDrawnAndFollowedAcrossPages) {
    show(wiggle(20000, 3000), 3000);
    view->SetSamplesPerPixel(1, 0);
    // Taken before a cursor is set, to compare with at the end.
    const QImage before = canvas();
    view->SetCursor(100);
    EXPECT_EQ(view->ColumnOf(100), 100);
    QImage image = canvas();
    EXPECT_EQ(at(image, 100, 2), kYellow);
    EXPECT_EQ(at(image, 100, image.height() - 3), kYellow);
    // A cursor past the right edge pages the view after it.
    const int w = view->Canvas->width();
    view->SetCursor(w + 500);
    EXPECT_GT(view->Offset(), 0);
    EXPECT_GE(view->ColumnOf(w + 500), 0);
    // Without a cursor the view is as before.
    view->SetCursor(-1);
    // Following the cursor has moved the view, so it goes back to the start first; otherwise the
    // images would differ by the scroll position and not by a leftover cursor.
    view->ScrollTo(0);
    EXPECT_EQ(canvas(), before);
}

TEST(LevelMeterWidget, FramesFromAWorkerMoveTheBar) {
    TLevelMeter meter;
    meter.resize(200, 20);
    meter.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&meter));
    EXPECT_EQ(meter.LevelText(), QStringLiteral("silent"));
    const QImage silent = meter.grab().toImage();

    SoundFrame *frame = NewSoundFrame(480);
    frame->Size = 480;
    for (int i = 0; i < 240; ++i) {
        // A period of 16 samples fits 15 times into the 240, so the RMS is that of whole periods.
        // The amplitude is a tenth of full scale, -20 dBFS, and the RMS of a sine lies 3 dB lower.
        const int16_t s = static_cast<int16_t>(3277 * std::sin(i * 2 * M_PI / 16));
        frame->Data[2 * i] = static_cast<unsigned char>(s & 0xff);
        frame->Data[2 * i + 1] = static_cast<unsigned char>((s >> 8) & 0xff);
    }
    std::thread worker([&] { meter.FeedFrame(frame); });
    // Joining ends the feed before the levels are read. Processing events then lets any update
    // queued for the GUI thread run.
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_NEAR(meter.PeakDb(), -20.0, 0.1);
    EXPECT_NEAR(meter.RmsDb(), -23.0, 0.1);
    // The text gives the peak, not the RMS, in whole decibels.
    EXPECT_EQ(meter.LevelText(), QStringLiteral("-20 dBFS"));
    const QImage loud = meter.grab().toImage();
    EXPECT_NE(loud, silent);
    // -23 dB of a -60..0 scale: the green bar reaches past 60 % of the bar.
    const int barWidth = loud.width() - (meter.fontMetrics().horizontalAdvance(QStringLiteral("-60 dBFS")) + 6);
    // The middle of the bar stands for -30 dB, which the RMS of -23 dB has passed.
    EXPECT_EQ(at(loud, barWidth / 2, loud.height() / 2), QColor(0, 200, 0));
    meter.Reset();
    EXPECT_EQ(meter.LevelText(), QStringLiteral("silent"));
    FreeSoundFrame(frame);
}

namespace {


}  // namespace

TEST_F(ViewTest, PlayPauseAndStopDriveThePlayerAndTheCursor) {
    auto script = std::make_shared<WaveOutScript>();
    ScopedWaveOutScript use(script);  // 80 samples every 10 ms
    show(wiggle(4000, 3000), 3000);   // half a second
    view->SetSamplesPerPixel(1, 0);
    CSoundPlayer player;
    QPushButton play, pause, stop;
    QStringList statuses, errors;
    {
        // The inner block ends this control before a second one takes over the same buttons below.
        // The player, the view and the two lists are declared outside it and outlive it.
        CPlaybackControl control(&player, view.get(), &play, &pause, &stop);
        control.OnStatus = [&](const QString &t) { statuses << t; };
        control.OnError = [&](const QString &t) { errors << t; };
        EXPECT_TRUE(play.isEnabled());
        EXPECT_FALSE(pause.isEnabled());
        EXPECT_FALSE(stop.isEnabled());

        play.click();
        EXPECT_EQ(player.State(), TPlayState::Playing);
        EXPECT_FALSE(play.isEnabled());
        EXPECT_TRUE(pause.isEnabled());
        // Sample 800 is about 100 ms into the half second, which leaves plenty to play after the
        // pause.
        ASSERT_TRUE(ktest::WaitFor("the cursor passes sample 800", [&] { return view->Cursor() > 800; },
                                   std::chrono::seconds(5)));

        pause.click();
        EXPECT_EQ(player.State(), TPlayState::Paused);
        const long held = view->Cursor();
        EXPECT_EQ(held, player.Position());
        // Had the sound kept running, 150 ms would have moved the cursor by about 1200 samples.
        wftest::Pump(150);  // let time pass: nothing moves
        EXPECT_EQ(view->Cursor(), held);
        EXPECT_TRUE(play.isEnabled());

        play.click();  // goes on from there
        EXPECT_EQ(player.State(), TPlayState::Playing);
        // Waits for both conditions, because the player may stop before the cursor is taken away.
        ASSERT_TRUE(ktest::WaitFor("the player stops and the cursor goes",
                                   [&] { return player.State() == TPlayState::Stopped && view->Cursor() < 0; }, std::chrono::seconds(5)));
        // The count covers both stretches of playing: the pause neither lost samples nor sent any
        // twice.
        EXPECT_EQ(script->Played().size(), 4000u);  // every sample once
        EXPECT_EQ(statuses, (QStringList{"Playing", "Paused", "Playing", "Finished playing"}));
        EXPECT_TRUE(play.isEnabled());
        EXPECT_FALSE(stop.isEnabled());

        // Stop in the middle hides the cursor.
        play.click();
        ASSERT_TRUE(ktest::WaitFor("the cursor passes sample 400", [&] { return view->Cursor() > 400; },
                                   std::chrono::seconds(5)));
        stop.click();
        EXPECT_EQ(player.State(), TPlayState::Stopped);
        // -1 is the position for no cursor, the same value that SetCursor takes to hide it.
        EXPECT_EQ(view->Cursor(), -1);
        EXPECT_EQ(statuses.last(), QStringLiteral("Stopped"));

        // A device that cannot open: its reason, and nothing plays.
        script->openError = -9996;
        script->openText = "Invalid output device";
        play.click();
        // The list holds just this one text, so the earlier rounds of playing reported no error.
        EXPECT_EQ(errors, QStringList{QStringLiteral("Invalid output device")});
        EXPECT_EQ(player.State(), TPlayState::Stopped);
        EXPECT_TRUE(play.isEnabled());
    }
    // Without a sound there is nothing to play.
    view->SetSource(nullptr, 0);
    // Created after the source was taken away, so the Play button has to be disabled from the
    // start.
    CPlaybackControl control(&player, view.get(), &play, &pause, &stop);
    EXPECT_FALSE(play.isEnabled());
}
