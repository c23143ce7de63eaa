// Play, Pause and Stop for the waveform view: drives a CSoundPlayer with the
// view's sound and moves the view's play cursor as the sound plays.
//
// Play starts from the beginning (or from where Pause held it), Pause holds
// the sound and the cursor, Stop ends playback and hides the cursor. The
// buttons are enabled for what can be done now. Window thread; the player's
// notices are brought over to the window thread here.
#ifndef KELVARO_PLAYBACKCONTROL_H
#define KELVARO_PLAYBACKCONTROL_H

#include <functional>

#include <QObject>
#include <QPointer>
#include <QString>

#include "Soundplayer.h"
#include "Waveformview.h"

class QAbstractButton;

class CPlaybackControl : public QObject {
    Q_OBJECT
public:
    // All borrowed; the player and the view must outlive the control.
    CPlaybackControl(CSoundPlayer *player, TWaveformView *view, QAbstractButton *play,
                     QAbstractButton *pause, QAbstractButton *stop, QObject *parent = nullptr);
    ~CPlaybackControl() override;

    void Play();
    void Pause();
    void Stop();
    // The view shows another sound (or none): playback stops.
    void SourceChanged();
    void UpdateButtons();

    // A device failure, with the device's reason.
    std::function<void(const QString &reason)> OnError;
    // What happened, for the status bar ("Playing", "Paused", "Finished playing").
    std::function<void(const QString &text)> OnStatus;

private:
    void Status(const QString &text);
    void Finished();

    CSoundPlayer *player_;
    TWaveformView *view_;
    QPointer<QAbstractButton> play_, pause_, stop_;
    QPointer<CPlaybackControl> self_;
};

#endif
