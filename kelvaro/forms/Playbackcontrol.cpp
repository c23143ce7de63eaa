/*
 * Turns button clicks into calls on the player and keeps the view's cursor, the status text and
 * the enabled buttons in step with the player's state. It keeps no play state of its own: an
 * action asks the player where it stands, calls it and then refreshes the buttons. Position and
 * end notices arrive on the device's thread and are posted to the window thread, where the state
 * is looked at again because it may have changed on the way.
 */
#include "Playbackcontrol.h"

#include <QAbstractButton>

#include "Windowthread.h"

CPlaybackControl::CPlaybackControl(CSoundPlayer *player, TWaveformView *view,
                                   QAbstractButton *play, QAbstractButton *pause,
                                   QAbstractButton *stop, QObject *parent)
    : QObject(parent), player_(player), view_(view), play_(play), pause_(pause), stop_(stop),
      self_(this) {
    if (play_) connect(play_, &QAbstractButton::clicked, this, [this] { Play(); });
    if (pause_) connect(pause_, &QAbstractButton::clicked, this, [this] { Pause(); });
    if (stop_) connect(stop_, &QAbstractButton::clicked, this, [this] { Stop(); });
    if (play_) play_->setToolTip(QStringLiteral("Play"));
    if (pause_) pause_->setToolTip(QStringLiteral("Pause"));
    if (stop_) stop_->setToolTip(QStringLiteral("Stop"));

    // The notices come on the device's thread.
    QPointer<CPlaybackControl> guard = self_;
    // A position posted before Pause or Stop can run after it; the state check drops it, so that
    // it cannot move a cursor already held or hidden. The guard is tested on the window thread
    // because the control may be gone by then.
    player_->OnPosition = [guard](long position) {
        runOnWindowThread([guard, position] {
            if (guard && guard->player_->State() == TPlayState::Playing)
                guard->view_->SetCursor(position);
        });
    };
    player_->OnFinished = [guard] {
        runOnWindowThread([guard] {
            if (guard) guard->Finished();
        });
    };
    UpdateButtons();
}

CPlaybackControl::~CPlaybackControl() {
    // The player is borrowed and lives on, so playback is stopped first and the callbacks that
    // lead back to this control are then emptied.
    player_->Stop();
    player_->OnPosition = nullptr;
    player_->OnFinished = nullptr;
}

void CPlaybackControl::Status(const QString &text) {
    if (OnStatus) OnStatus(text);
}

void CPlaybackControl::Play() {
    if (player_->State() == TPlayState::Playing) return;
    if (player_->State() == TPlayState::Paused) {
        if (!player_->Resume()) {
            if (OnError) OnError(QString::fromStdString(player_->ErrorText));
        } else {
            Status(QStringLiteral("Playing"));
        }
        UpdateButtons();
        return;
    }
    if (!view_->Source() || view_->Source()->Count() == 0) return;
    if (!player_->Play(view_->Source(), 0)) {
        if (OnError) OnError(QString::fromStdString(player_->ErrorText));
    } else {
        view_->SetCursor(0);
        Status(QStringLiteral("Playing"));
    }
    UpdateButtons();
}

void CPlaybackControl::Pause() {
    if (player_->State() != TPlayState::Playing) return;
    player_->Pause();
    // The cursor and the status text follow only if the player really reached Paused.
    if (player_->State() == TPlayState::Paused) {
        view_->SetCursor(player_->Position(), false);
        Status(QStringLiteral("Paused"));
    }
    UpdateButtons();
}

void CPlaybackControl::Stop() {
    // True for a paused sound as well; stopping an already stopped player reports nothing.
    const bool wasPlaying = player_->State() != TPlayState::Stopped;
    player_->Stop();
    view_->SetCursor(-1);
    if (wasPlaying) Status(QStringLiteral("Stopped"));
    UpdateButtons();
}

void CPlaybackControl::SourceChanged() {
    player_->Stop();
    UpdateButtons();
}

void CPlaybackControl::Finished() {
    if (player_->State() != TPlayState::Stopped) return;  // a new playback began meanwhile
    player_->Stop();  // closes the device
    view_->SetCursor(-1);
    Status(QStringLiteral("Finished playing"));
    UpdateButtons();
}

void CPlaybackControl::UpdateButtons() {
    const TPlayState state = player_->State();
    const bool sound = view_->Source() && view_->Source()->Count() > 0;
    // Play stays enabled while paused, since it then resumes: a paused sound has Play and Stop
    // enabled and Pause disabled.
    if (play_) play_->setEnabled(sound && state != TPlayState::Playing);
    if (pause_) pause_->setEnabled(state == TPlayState::Playing);
    if (stop_) stop_->setEnabled(state != TPlayState::Stopped);
}
