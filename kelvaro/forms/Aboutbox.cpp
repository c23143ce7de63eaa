/*
 * Puts the About text together at the moment it is asked for and shows it through the shared
 * message presenter.
 */
#include "Aboutbox.h"

#include <portaudio.h>
#include <sndfile.h>

#include <QtGlobal>

#include "Messages.h"

#ifndef KELVARO_VERSION
// Used only when the build has not defined KELVARO_VERSION itself.
#define KELVARO_VERSION "0.1"
#endif

QString ProgramVersion() { return QStringLiteral(KELVARO_VERSION); }

QString AboutText() {
    QStringList lines;
    // The Qt, PortAudio and libsndfile lines ask the library itself for its version; the FFTW line
    // is fixed text. The empty string becomes a blank line in the join.
    lines << QStringLiteral("Speaker recognition demo")
          << QStringLiteral("kelvaro %1 with the tarvex recognition library").arg(ProgramVersion())
          << QString()
          << QStringLiteral("Libraries:")
          << QStringLiteral("Qt %1").arg(QString::fromLatin1(qVersion()))
          << QString::fromLatin1(Pa_GetVersionText())
          << QString::fromLatin1(sf_version_string())
          << QStringLiteral("FFTW 2 (MFCC and spectrum transforms)");
    return lines.join(QLatin1Char('\n'));
}

void ShowAboutBox(QWidget *parent) {
    showMessage(QMessageBox::Information, QStringLiteral("About Speaker recognition demo"),
                AboutText(), QMessageBox::Ok, parent);
}
